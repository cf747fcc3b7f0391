/*
 * Opens document windows and routes files and folders to them. A path is recorded in WindowState
 * under the window's label before the window is built; the page then fetches it through
 * window_start_path, which also marks the page as listening or declining. Paths of a later start
 * are sent to a listening page or wait for its next request. WindowState guards its start,
 * open-path and focus data with separate mutexes, while g_window_open_lock spans the whole
 * find-or-build step in open_window and open_second_start_paths.
 */
#include "src/windows/windows.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "host/command_error.h"
#include "host/log.h"
#include "host/runtime.h"
#include "src/fs_guard/fs_guard.h"

namespace windows {
namespace {

// Makes choosing or building a document window, by open_window and by a later start, one step at
// a time, so that one file is never opened in two new windows. It guards no data; a std::mutex is
// never left broken by a failing holder.
std::mutex g_window_open_lock;

void warn(const std::string& text) { host::log_warn(kLogTarget, text); }

std::string error_text(const std::exception& error) { return error.what(); }

// The address is the same for every document window and carries no path, so the page learns what
// to open from window_start_path.
host::WindowOptions document_window_options(const std::string& label) {
  host::WindowOptions options;
  options.label = label;
  options.url = "/index.html";
  options.title = "Scribbet";
  options.width = 1100;
  options.height = 750;
  options.resizable = true;
  options.zoomHotkeys = false;
  return options;
}

WindowState& state_of(host::App& app) { return app.state<WindowState>(); }

}  // namespace

bool is_document_label(std::string_view label) {
  if (label == "main") return true;
  // substr clamps its length, so a label shorter than four characters simply fails to match; past
  // this line substr(4) cannot throw.
  if (label.substr(0, 4) != "doc-") return false;
  const std::string_view digits = label.substr(4);
  // all_of accepts an empty range, so a bare "doc-" has to be refused here. Twenty digits hold the
  // largest 64-bit number that new_document_label can produce, 18446744073709551615.
  if (digits.empty() || digits.size() > 20) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void to_json(nlohmann::json& j, const StartPath& start) {
  j = nlohmann::json::object();
  j["path"] = start.path;
  j["folder"] = start.folder;
}

void to_json(nlohmann::json& j, const WindowStart& start) {
  j = nlohmann::json::object();
  // The key is present even without a start path, as null.
  j["start"] = start.start ? nlohmann::json(*start.start) : nlohmann::json(nullptr);
  j["pending"] = nlohmann::json(start.pending);
}

// ---- WindowState ---------------------------------------------------------------------------

void WindowState::note_focused(const std::string& label) {
  // Focusing another kind of window, such as "preferences", leaves the last document window
  // remembered.
  if (!is_document_label(label)) return;
  std::lock_guard guard(focusMutex_);
  lastFocused_ = label;
}

std::optional<std::string> WindowState::last_focused() const {
  std::lock_guard guard(focusMutex_);
  return lastFocused_;
}

std::string WindowState::new_document_label(const std::optional<std::string>& path) {
  // fetch_add answers the old value, so the first label is doc-1. The atomic step gives concurrent
  // callers different numbers without a lock, and a number whose window fails to build is not
  // reused.
  const std::uint64_t number = nextWindow_.fetch_add(1) + 1;
  std::string label = "doc-" + std::to_string(number);
  if (path) set_start_path(label, *path, false);
  return label;
}

void WindowState::set_start_path(const std::string& label, const std::string& path, bool folder) {
  std::lock_guard guard(startMutex_);
  // Replacing an entry also resets its delivered mark, so the new path can be taken once more.
  startPaths_[label] = StartEntry{path, folder, false};
}

std::optional<StartPath> WindowState::take_start_path(const std::string& label) {
  std::lock_guard guard(startMutex_);
  auto it = startPaths_.find(label);
  if (it == startPaths_.end() || it->second.delivered) return std::nullopt;
  // The entry is marked rather than erased, so window_with_path can still find the file after the
  // page has fetched it.
  it->second.delivered = true;
  return StartPath{it->second.path, it->second.folder};
}

void WindowState::forget_start_path(const std::string& label) {
  std::lock_guard guard(startMutex_);
  startPaths_.erase(label);
}

void WindowState::forget_delivered_start_path(const std::string& label) {
  std::lock_guard guard(startMutex_);
  auto it = startPaths_.find(label);
  // An undelivered entry has to stay, or the page's first request would find no start path.
  if (it != startPaths_.end() && it->second.delivered) startPaths_.erase(it);
}

std::vector<documents::WindowDocument> WindowState::file_start_entries(std::optional<std::string_view> excluded) const {
  std::vector<documents::WindowDocument> entries;
  std::lock_guard guard(startMutex_);
  for (const auto& [label, entry] : startPaths_) {
    // Folder entries are left out, so a folder never makes a window count as showing a file.
    if (entry.folder || (excluded && label == *excluded)) continue;
    entries.push_back({label, entry.path});
  }
  return entries;
}

std::vector<StartPath> WindowState::listen_for_open_paths(const std::string& label) {
  std::lock_guard guard(openMutex_);
  // Marking the page and emptying its queue happen under one lock. A concurrent deliver_open_paths
  // therefore either queues before this and is answered here, or finds the mark and sends; no path
  // falls between the two.
  listening_.insert(label);
  declined_.erase(label);
  std::vector<StartPath> waiting;
  if (auto it = pending_.find(label); it != pending_.end()) {
    waiting = std::move(it->second);
    pending_.erase(it);
  }
  return waiting;
}

std::vector<StartPath> WindowState::decline_open_paths(const std::string& label) {
  std::lock_guard guard(openMutex_);
  listening_.erase(label);
  // The mark steers choose_target away from this window. It does not close the queue: paths
  // delivered to the label later still wait.
  declined_.insert(label);
  std::vector<StartPath> waiting;
  if (auto it = pending_.find(label); it != pending_.end()) {
    waiting = std::move(it->second);
    pending_.erase(it);
  }
  return waiting;
}

bool WindowState::declines_open_paths(const std::string& label) const {
  std::lock_guard guard(openMutex_);
  return declined_.count(label) > 0;
}

void WindowState::note_page_load(const std::string& label) {
  std::lock_guard guard(openMutex_);
  listening_.erase(label);
  declined_.erase(label);
}

void WindowState::forget_open_paths(const std::string& label) {
  std::size_t dropped = 0;
  {
    // The lock covers only the table changes; the count is carried out so that the warning is
    // logged after its release.
    std::lock_guard guard(openMutex_);
    listening_.erase(label);
    declined_.erase(label);
    if (auto it = pending_.find(label); it != pending_.end()) {
      dropped = it->second.size();
      pending_.erase(it);
    }
  }
  if (dropped > 0) {
    warn("window " + label + " closed before it opened " + std::to_string(dropped) + " file(s)");
  }
}

// ---- Window operations ---------------------------------------------------------------------

void create_document_window(host::App& app, const std::string& label) {
  host::call_on_main([&] {
    // Standard exceptions are turned into host::CommandError here, so callers handle one error
    // type whatever the framework threw.
    try {
      app.create_window(document_window_options(label));
    } catch (const std::exception& error) {
      throw host::CommandError(error_text(error));
    }
  });
}

std::optional<std::string> window_with_path(host::App& app, const std::string& path,
                                            std::optional<std::string_view> excluded) {
  // Documents already shown are asked for first; the start entries then cover windows that were
  // given the file but do not show it yet.
  if (auto shown = app.state<documents::DocumentState>().window_showing(path, excluded)) return shown;
  // Copied out under the lock and compared after it, since the path keys read the disk.
  const auto entries = state_of(app).file_start_entries(excluded);
  // Without entries there is nothing to compare, and the disk reads for the path keys are saved.
  if (entries.empty()) return std::nullopt;
  if (auto match = documents::find_same_path(entries, documents::path_keys(path))) return match->label;
  return std::nullopt;
}

bool restore_and_focus(host::App& app, const std::string& label) {
  return host::call_on_main([&] {
    // The label may come from an earlier lookup and its window may have closed since. Checking and
    // presenting in one main-thread call keeps other main-thread work from coming between them.
    if (!app.window(label)) return false;
    app.present_window(label);
    return true;
  });
}

void open_in_window(host::App& app, const StartPath& start) {
  // Only files are matched against existing windows; a folder gets a new window each time. A
  // window that already has the file is left as it is, not brought to the front.
  if (!start.folder && window_with_path(app, start.path, std::nullopt)) return;
  WindowState& state = state_of(app);
  const std::string label = state.new_document_label(std::nullopt);
  // The entry must exist before the window does, because the page may ask for it as soon as it
  // loads. It is set separately since new_document_label can record only files.
  state.set_start_path(label, start.path, start.folder);
  try {
    create_document_window(app, label);
  } catch (...) {
    // A leftover entry would make window_with_path name a window that was never built, and later
    // attempts to open the file here would return without doing anything.
    state.forget_start_path(label);
    throw;
  }
}

std::vector<std::string> document_window_labels(host::App& app) {
  std::vector<std::string> labels = host::call_on_main([&] { return app.window_labels(); });
  std::erase_if(labels, [](const std::string& label) { return !is_document_label(label); });
  return labels;
}

bool is_last_document_window(host::App& app, const std::string& label) {
  if (!is_document_label(label)) return false;
  // Other kinds of window do not count: with doc-3 and "preferences" open, doc-3 is the last one.
  // The answer is also true when no document window is open at all.
  for (const auto& other : document_window_labels(app)) {
    if (other != label) return false;
  }
  return true;
}

std::string open_automation_window(host::App& app) {
  const std::string label = state_of(app).new_document_label(std::nullopt);
  create_document_window(app, label);
  return label;
}

// ---- Commands ------------------------------------------------------------------------------

std::string open_window(host::App& app, const std::optional<std::string>& given) {
  const std::optional<std::string> path = fs_guard::absolute_document_path(given);
  // Held until the new window is built and its entry recorded, so a second call for the same file
  // waits and then finds the first one's window.
  std::lock_guard open(g_window_open_lock);
  if (path) {
    if (auto shown = window_with_path(app, *path, std::nullopt)) {
      // False means the window closed after the lookup; control then falls through and a new
      // window is built.
      if (restore_and_focus(app, *shown)) return *shown;
    }
  }
  WindowState& state = state_of(app);
  const std::string label = state.new_document_label(path);
  try {
    create_document_window(app, label);
  } catch (...) {
    state.forget_start_path(label);
    throw;
  }
  return label;
}

bool focus_window_with(host::App& app, const std::string& caller, const std::string& given) {
  const std::string path = *fs_guard::absolute_document_path(given);
  // The caller is excluded, so a page asking about its own file is not answered with itself.
  const auto shown = window_with_path(app, path, caller);
  return shown && restore_and_focus(app, *shown);
}

void close_all_windows(host::App& app) {
  std::optional<std::string> first_failure;
  for (const auto& label : document_window_labels(app)) {
    // One failure does not keep the remaining windows from being asked; the first error is kept
    // and thrown after the loop.
    try {
      host::call_on_main([&] { app.request_close(label); });
    } catch (const std::exception& error) {
      warn("could not ask window " + label + " to close: " + error_text(error));
      if (!first_failure) first_failure = error_text(error);
    }
  }
  if (first_failure) throw host::CommandError(*first_failure);
}

WindowStart window_start_path(host::App& app, const std::string& caller, std::optional<bool> listening) {
  WindowState& state = state_of(app);
  WindowStart answer;
  // Only the first request gets the start path. After a reload the page receives null here, but
  // still gets the paths that waited meanwhile.
  answer.start = state.take_start_path(caller);
  // An omitted flag counts as listening.
  if (listening.value_or(true)) {
    answer.pending = state.listen_for_open_paths(caller);
  } else {
    warn("window " + caller + " does not listen for files from a second start");
    // A declining page still receives what had queued up before, so those paths are not left
    // behind.
    answer.pending = state.decline_open_paths(caller);
  }
  return answer;
}

// ---- Start and later starts ------------------------------------------------------------------

void open_start_windows(host::App& app, const std::vector<StartPath>& paths) {
  WindowState& state = state_of(app);
  if (!paths.empty()) state.set_start_path("main", paths.front().path, paths.front().folder);
  // Failing to build "main" ends the start with an exception, whereas a further window that fails
  // is only logged. For a.md, /n and a.md again, "main" gets the file, a new window gets the
  // folder, and the third path is skipped because the entry of "main" already matches it.
  app.create_window(document_window_options("main"));
  for (std::size_t i = 1; i < paths.size(); ++i) {
    try {
      open_in_window(app, paths[i]);
    } catch (const std::exception& error) {
      warn("could not open a window for " + paths[i].path + ": " + error_text(error));
    }
  }
}

std::optional<std::string> choose_target(std::vector<std::string> labels, const std::optional<std::string>& lastFocused,
                                         const WindowState& state) {
  // Byte order: "doc-10" comes before "doc-2", and "main" after every "doc-" label.
  std::sort(labels.begin(), labels.end());
  // The remembered window may have closed, so it must still be among the labels. With main, doc-2
  // and doc-10 open and doc-7 remembered, the loop below picks doc-10.
  if (lastFocused && std::find(labels.begin(), labels.end(), *lastFocused) != labels.end() &&
      !state.declines_open_paths(*lastFocused)) {
    return lastFocused;
  }
  for (const auto& label : labels) {
    if (!state.declines_open_paths(label)) return label;
  }
  return std::nullopt;
}

std::optional<std::string> open_second_start_paths(host::App& app, const std::vector<StartPath>& paths,
                                                   bool hasPathArgument) {
  // open_in_window is called while this is held and must not lock it itself: a std::mutex cannot
  // be taken twice by one thread.
  std::lock_guard open(g_window_open_lock);
  WindowState& state = state_of(app);
  // The flag is separate from `paths` being empty: when an argument was given but yielded no
  // paths, a chosen window is still brought to the front and no empty one is opened.
  if (!hasPathArgument) {
    create_document_window(app, state.new_document_label(std::nullopt));
    return std::nullopt;
  }
  const auto target = choose_target(document_window_labels(app), state.last_focused(), state);
  if (!target) {
    for (const auto& start : paths) open_in_window(app, start);
    return std::nullopt;
  }
  host::call_on_main([&] {
    host::Window* window = app.window(*target);
    if (!window) return;
    // Failing to focus is only logged, so the paths still go out below.
    try {
      app.present_window(*target);
    } catch (const std::exception& error) {
      warn("could not focus window " + *target + ": " + error_text(error));
    }
  });
  if (!paths.empty()) {
    // The emit runs under openMutex_, so the page's listening mark cannot change between the check
    // and the send. For the same reason the callback must not call WindowState's open-path
    // methods.
    state.deliver_open_paths(*target, paths, [&] { app.emit_to(*target, kOpenPathsEvent, nlohmann::json(paths)); });
  }
  return target;
}

}  // namespace windows
