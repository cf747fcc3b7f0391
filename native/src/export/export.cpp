/*
 * Turns HTML into a PDF file or a print job by way of a hidden window. A command runs on its own
 * task: it writes the page to a temporary file, has the main thread open a window on it, and waits
 * for the load to be answered. It then hands the window to the host's printing code and waits
 * again on a fresh channel. Window calls hop to the main thread, while checks, file work and
 * waiting stay on the calling task. Cleanup hangs on owning objects, so an exception at any step
 * still removes the temporary files and closes the window.
 */
#include "src/export/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <glib.h>

#include "host/print.h"
#include "host/single_instance.h"
#include "src/files/files.h"
#include "src/fs_guard/fs_guard.h"

namespace exports {
namespace {

using host::CommandError;
using Result = std::optional<std::string>;  // none: success; else the error text

// Diagnostic records go to the program's log facade, which has no sink: nothing is written.
void warn(std::string_view /*target*/, const std::string& /*text*/) {}
constexpr std::string_view kLog = "app_lib::export";
constexpr std::string_view kLogPlatform = "app_lib::export::platform";

// The two waits run one after the other, so an export can hold its task for up to 60 s of loading
// plus 300 s of printing.
constexpr auto kLoadLimit = std::chrono::seconds(60);
constexpr auto kPrintLimit = std::chrono::seconds(300);

// Atomic because several tasks may take numbers at once; a repeated number would make two exports
// share a file name or a window label.
std::atomic<std::uint64_t> g_exportCounter{1};

// ---- Answer channels: one answer from the main thread to the waiting task ----

struct AnswerState {
  std::mutex mutex;
  std::condition_variable arrived;
  // Two levels of optional: an empty outer one means no answer yet, while an outer one holding an
  // empty Result means success.
  std::optional<Result> result;
  bool sendersGone = false;
  // Cleared under the mutex when the wait ends, so a late send learns that its answer will not be
  // read.
  bool waiting = true;
};

// The sending end; when it is dropped without having answered, the waiter hears that.
class Sender {
 public:
  explicit Sender(std::shared_ptr<AnswerState> state) : state_(std::move(state)) {}
  // Senders are shared, so this runs when the last handler holding one is destroyed. It also runs
  // after a normal answer, which is harmless because the waiter looks at the result first.
  ~Sender() {
    std::lock_guard lock(state_->mutex);
    state_->sendersGone = true;
    state_->arrived.notify_all();
  }
  // False when nobody waits any more.
  bool send(Result result) {
    std::lock_guard lock(state_->mutex);
    // The first answer wins: a later one is dropped and reported as false, just like one that
    // comes after the wait has ended.
    if (!state_->waiting || state_->result) return false;
    state_->result = std::move(result);
    state_->arrived.notify_all();
    return true;
  }

 private:
  std::shared_ptr<AnswerState> state_;
};

// Returns the sent answer if there is one, even when the senders are gone too. Without one, a true
// predicate means the senders vanished (kClosedEarly) and a false one means the limit passed
// (kTimedOut).
Result wait_for_export(const std::shared_ptr<AnswerState>& state, std::chrono::seconds limit) {
  std::unique_lock lock(state->mutex);
  const bool answered = state->arrived.wait_for(lock, limit, [&] { return state->result || state->sendersGone; });
  state->waiting = false;
  if (state->result) return *state->result;
  return answered ? kClosedEarly : kTimedOut;
}

// Runs `fn` on the main thread and waits for its value; its exception is rethrown here.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
  using T = decltype(fn());
  // The value goes through set_value(fn()), which needs a non-void result; that is why callers
  // with nothing to report return true.
  auto promise = std::make_shared<std::promise<T>>();
  host::run_on_main([promise, fn = std::move(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return promise->get_future().get();
}

// ---- Export windows ----

// Who hears that an export window's page was lost: the wait under way, for the page's load and
// then for its printing. Main thread only.
struct PageWatch {
  // Weak so that the watch does not keep a sender alive: a strong reference would hold back the
  // "senders gone" signal and turn an early close into a full timeout.
  std::weak_ptr<Sender> waiting;
};

// Owns an export window and closes it when dropped, unless `keep` took it out.
class ExportWindow {
 public:
  ExportWindow(host::App& app, std::string label, std::shared_ptr<PageWatch> watch)
      : app_(&app), label_(std::move(label)), watch_(std::move(watch)) {}
  ExportWindow(const ExportWindow&) = delete;
  ExportWindow& operator=(const ExportWindow&) = delete;
  ~ExportWindow() { close(); }
  bool holds() const { return label_.has_value(); }
  const std::string& label() const { return *label_; }
  const std::shared_ptr<PageWatch>& watch() const { return watch_; }
  // Gives up ownership, so the destructor leaves the window open. Like label(), it may be called
  // only while holds() is true.
  std::string keep() {
    std::string label = *label_;
    label_.reset();
    return label;
  }
  void close() {
    if (!label_) return;
    host::App* app = app_;
    std::string label = *label_;
    // Emptied before the hop to the main thread, so a second close, such as the destructor after
    // an explicit call, does nothing.
    label_.reset();
    on_main([app, label] {
      app->destroy_window(label);
      return true;
    });
  }

 private:
  host::App* app_;
  std::optional<std::string> label_;
  std::shared_ptr<PageWatch> watch_;
};

// Print windows still open because their dialog shows or their job runs.
std::mutex g_printMutex;
// Keyed by window label; only the presence of a key counts, not its value. Guarded by
// g_printMutex.
std::map<std::string, bool> g_printWindows;

// Opens a hidden window on the page file and returns once it has loaded. Throws CommandError when
// the path has no URL, the page fails or is lost, or the wait ends without an answer.
std::unique_ptr<ExportWindow> load_export_page(host::App& app, const std::string& pagePath) {
  gchar* uri = g_filename_to_uri(pagePath.c_str(), nullptr, nullptr);
  if (!uri) throw CommandError(kNoFileUrl);
  const std::string url = uri;
  g_free(uri);
  const std::string label = "export-" + std::to_string(take_export_number());
  auto state = std::make_shared<AnswerState>();
  auto sender = std::make_shared<Sender>(state);
  // The watch starts out pointing at the load's sender; export_pdf points it at the print's sender
  // later.
  auto watch = std::make_shared<PageWatch>(PageWatch{sender});
  host::WindowOptions options;
  options.label = label;
  options.title = "Export";
  options.url = url;  // the navigation filter allows this one page and nothing else
  options.visible = false;
  options.focused = false;
  options.skipTaskbar = true;
  options.javascript = false;
  // A failed load is answered before the Finished that follows it, which then changes nothing.
  options.onLoad = [sender](host::LoadPhase phase) {
    if (phase == host::LoadPhase::Failed) {
      sender->send(std::string(kPageNotLoaded));
    } else if (phase == host::LoadPhase::Finished && !sender->send(std::nullopt)) {
      warn(kLogPlatform, "export page loaded after the wait ended");
    }
  };
  // A lost page is answered at once: it is not loaded again, and nobody is told of a window never shown.
  options.onPageLost = [watch](const std::string& why) {
    if (auto waiting = watch->waiting.lock()) waiting->send(page_lost_text(why));
  };
  on_main([&app, options]() {
    app.create_window(options);
    return true;
  });
  sender.reset();  // the window's load handler holds the only sender now
  // Owned before the wait begins, so the throw below also closes the window.
  auto window = std::make_unique<ExportWindow>(app, label, watch);
  if (Result error = wait_for_export(state, kLoadLimit)) throw CommandError(*error);
  return window;
}

}  // namespace

std::string page_lost_text(const std::string& why) { return "The export page was lost: its web process " + why; }

namespace {

void remove_quietly(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    warn(kLog, "could not remove export temp file " + path + ": " + files::system_error_text(errno));
  }
}

}  // namespace

// ---- Checks ----

std::optional<PdfPage> read_pdf_page(const json& value) {
  static const char* const keys[] = {"widthMm", "heightMm", "marginTopMm", "marginRightMm", "marginBottomMm", "marginLeftMm"};
  double numbers[6];
  if (value.is_array()) {
    if (value.size() != 6) return std::nullopt;
    for (int i = 0; i < 6; ++i) {
      if (!value[i].is_number()) return std::nullopt;
      numbers[i] = value[i].get<double>();
    }
  } else if (value.is_object()) {
    // Exactly six entries, together with all six keys found below, rules out any extra key.
    if (value.size() != 6) return std::nullopt;
    for (int i = 0; i < 6; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end() || !it->is_number()) return std::nullopt;
      numbers[i] = it->get<double>();
    }
  } else {
    return std::nullopt;
  }
  // The order of the key list, of an array's elements and of PdfPage's fields must stay the same,
  // since the values are matched by position alone.
  return PdfPage{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

void check_pdf_page(const PdfPage& p) {
  // Both bounds are inclusive, and a NaN fails the comparisons, so it is rejected as out of range.
  auto within = [](double v, double low, double high) { return v >= low && v <= high; };
  if (!within(p.widthMm, 50, 1000) || !within(p.heightMm, 50, 1000)) throw CommandError(kPaperOutOfRange);
  for (double margin : {p.marginTopMm, p.marginRightMm, p.marginBottomMm, p.marginLeftMm}) {
    if (!within(margin, 0, 100)) throw CommandError(kMarginOutOfRange);
  }
  // At least 10 mm must remain each way: a 210 mm wide page with side margins of 100 and 100
  // leaves 10 and passes, a 209 mm one leaves 9 and is refused.
  if (p.widthMm - p.marginLeftMm - p.marginRightMm < 10 || p.heightMm - p.marginTopMm - p.marginBottomMm < 10) {
    throw CommandError(kNoRoom);
  }
}

std::string check_pdf_path(const std::string& path) {
  if (!fs_guard::is_local_absolute(path)) throw CommandError(kPathNotLocal);
  std::vector<std::string> parts = fs_guard::components(path);
  if (parts.size() < 2 || parts.back() == "..") throw CommandError(kPathNoName);
  const std::string& name = parts.back();
  const auto dot = name.rfind('.');
  // The dot may not come first, so ".pdf" alone is refused. For "a.pdf" the size is 5 and the dot
  // is at 1, leaving 5 - 1 - 1 = 3 letters, compared without regard to case.
  const bool pdfExtension = dot != std::string::npos && dot > 0 && name.size() - dot - 1 == 3 &&
                            g_ascii_strcasecmp(name.c_str() + dot + 1, "pdf") == 0;
  if (!pdfExtension || !fs_guard::is_valid_file_name(name)) throw CommandError(kNotPdfName);
  std::vector<std::string> folderParts(parts.begin(), parts.end() - 1);
  struct stat status {};
  if (::stat(fs_guard::join_components(folderParts).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw CommandError(kNoFolder);
  }
  return fs_guard::join_components(parts);
}

// ---- Work folder and temporary files ----

std::string export_work_folder(const std::string& identifier) {
  static std::mutex mutex;
  static std::string fallback;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  try {
    // A variable that is unset, relative or not a directory leads to the fallback; a failure
    // inside a usable runtime folder is thrown instead.
    if (runtime && runtime[0] == '/' && g_file_test(runtime, G_FILE_TEST_IS_DIR)) {
      const std::string app = std::string(runtime) + "/" + identifier;
      host::single_instance::ensure_private_dir(app);
      host::single_instance::ensure_private_dir(app + "/export");
      return app + "/export";
    }
    std::lock_guard lock(mutex);
    // The remembered folder is checked again on each use, since it may have changed since the last
    // export.
    if (!fallback.empty()) {
      host::single_instance::ensure_private_dir(fallback);
      return fallback;
    }
    std::string pattern = std::string(g_get_tmp_dir()) + "/" + identifier + "-export-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw fs_guard::SystemError(errno);
    host::single_instance::ensure_private_dir(pattern);
    // Remembered only after the check passed; a throw before this leaves it empty and the next
    // call starts afresh.
    fallback = pattern;
    return fallback;
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

std::uint64_t take_export_number() { return g_exportCounter.fetch_add(1); }

// The process id keeps processes sharing the folder apart: process 4321 with number 7 gets
// export-4321-7.html and export-4321-7.pdf.
TempPaths export_temp_paths(const std::string& folder, std::uint64_t number) {
  const std::string stem = folder + "/export-" + std::to_string(::getpid()) + "-" + std::to_string(number);
  return {stem + ".html", stem + ".pdf"};
}

ExportTempFile::~ExportTempFile() {
  // A moved-from object has an empty path and removes nothing.
  if (!path_.empty()) remove_quietly(path_);
}

ExportTempFile write_export_page(std::string path, const std::string& text) {
  // O_EXCL makes an existing name an error, O_NOFOLLOW refuses a symbolic link, and mode 0600
  // keeps the document readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw CommandError(files::system_error_text(errno));
  // Taken only after the open succeeded, so a failure on an existing name does not delete a file
  // this call did not create.
  ExportTempFile guard(std::move(path));
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text: if 4096 of 10000 bytes go out, the next round offers
    // the remaining 5904.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw CommandError(files::system_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface only at close, so its result decides too; the guard then removes the
  // file.
  if (::close(fd) != 0) throw CommandError(files::system_error_text(errno));
  return guard;
}

void finish_pdf(const std::string& pdfPath, const std::string& target) {
  std::ifstream in(pdfPath, std::ios::binary);
  if (!in) throw CommandError(files::system_error_text(errno ? errno : ENOENT));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string pdf = bytes.str();
  // Checked before the target is touched, so an empty or foreign file leaves an existing target as
  // it was.
  if (pdf.size() < 5 || pdf.compare(0, 5, "%PDF-") != 0) throw CommandError(kNotAPdf);
  files::atomic_write(target, pdf);
}

// ---- Commands ----

void export_pdf(host::App& app, const std::string& html, const std::string& path, const json& pageJson,
                const std::optional<std::string>& sheet) {
  const std::string target = check_pdf_path(path);
  const std::optional<PdfPage> page = read_pdf_page(pageJson);
  if (!page) throw CommandError("Argument page of command export_pdf must be a page of six numbers");
  check_pdf_page(*page);
  const std::string folder = export_work_folder(app.context().identifier);
  const TempPaths paths = export_temp_paths(folder, take_export_number());
  // Guards the name before the file exists, so a partly printed PDF is removed on every way out;
  // when none was made, the removal finds nothing and stays silent.
  ExportTempFile pdfFile(paths.pdf);
  ExportTempFile pageFile = write_export_page(paths.page, html);
  std::unique_ptr<ExportWindow> window = load_export_page(app, paths.page);
  if (!window->holds()) throw CommandError(kWindowGone);

  auto state = std::make_shared<AnswerState>();
  const host::PaperMm paper{page->widthMm,      page->heightMm,       page->marginTopMm,
                            page->marginRightMm, page->marginBottomMm, page->marginLeftMm};
  const std::string label = window->label();
  const std::string pdfPath = paths.pdf;
  const std::optional<host::Rgb> colour = sheet ? host::parse_css_rgb(*sheet) : std::nullopt;
  on_main([&app, label, paper, pdfPath, colour, watch = window->watch(), sender = std::make_shared<Sender>(state)]() {
    host::Window* w = app.window(label);
    if (!w) throw CommandError(kWindowGone);
    // From here on a lost page answers the print wait instead of the finished load wait.
    watch->waiting = sender;
    host::print_to_pdf(*w, paper, pdfPath, colour, [sender, pdfPath](Result error) {
      if (!sender->send(error)) {
        warn(kLogPlatform, error ? "export failed after the wait ended: " + *error : "PDF printed after the wait ended");
        // The task has stopped waiting and its own guard may already have run, so a PDF finished
        // this late has to be removed here.
        remove_quietly(pdfPath);
      }
    });
    return true;
  });
  Result printed = wait_for_export(state, kPrintLimit);
  // The window is closed whatever the outcome, before the error is thrown or the PDF is read.
  window.reset();
  if (printed) throw CommandError(*printed);
  finish_pdf(paths.pdf, target);
}

void print_document(host::App& app, const std::string& caller, const std::string& html,
                    const std::optional<std::string>& sheet) {
  const std::string folder = export_work_folder(app.context().identifier);
  const TempPaths paths = export_temp_paths(folder, take_export_number());
  // Declared outside the block so that the window outlives the page file, which is needed only for
  // loading.
  std::unique_ptr<ExportWindow> window;
  {
    ExportTempFile pageFile = write_export_page(paths.page, html);
    window = load_export_page(app, paths.page);
  }  // the page has loaded: its file goes
  auto state = std::make_shared<AnswerState>();
  const std::string label = window->label();
  const std::optional<host::Rgb> colour = sheet ? host::parse_css_rgb(*sheet) : std::nullopt;
  on_main([&app, label, caller, colour, sender = std::make_shared<Sender>(state)]() {
    host::Window* w = app.window(label);
    if (!w) throw CommandError(kWindowGone);
    {
      std::lock_guard lock(g_printMutex);
      // Entered before the dialog starts, so the end handler finds the entry to erase; the other
      // order could leave a stale one behind.
      g_printWindows[label] = true;
    }
    // The window lives until its dialog was cancelled or its job finished: WebKit prints from it.
    host::show_print_dialog(
        *w, caller, colour,
        [sender](Result error) {
          if (!sender->send(error)) warn(kLogPlatform, "print dialog shown after the wait ended");
        },
        [&app, label] {
          {
            std::lock_guard lock(g_printMutex);
            // The entry goes before the window does; the destruction itself is queued through
            // run_on_main rather than done inside this handler.
            g_printWindows.erase(label);
          }
          host::run_on_main([&app, label] { app.destroy_window(label); });
        });
    return true;
  });
  // The wait covers the first handler's answer, not the whole job. On an error the window is still
  // owned here and closes with the throw.
  if (Result error = wait_for_export(state, kPrintLimit)) throw CommandError(*error);
  // From now on the end handler above is what destroys the window.
  window->keep();
}

void close_export_windows(host::App& app) {
  for (const std::string& label : app.window_labels()) {
    // The prefix "export-" has 7 characters, and rfind with position 0 matches only at the start
    // of the label, so other windows are passed over.
    if (label.size() < 7 || label.rfind("export-", 0) != 0) continue;
    {
      std::lock_guard lock(g_printMutex);
      // The lock ends with this block, so it is not held while a window is destroyed.
      if (g_printWindows.count(label)) continue;
    }
    app.destroy_window(label);
  }
}

}  // namespace exports
