// The two Pandoc runs of an export and the checks around them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/command_error.h"
#include "src/files/files.h"
#include "src/fs_guard/fs_guard.h"
#include "src/pandoc/log.h"
#include "src/pandoc/pandoc.h"
#include "src/pandoc/process.h"
#include "src/pandoc_ast/pandoc_ast.h"

namespace pandoc {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// One row ties together the enum value, the name used on both sides and the file extension, given
// without its dot. Name and extension differ for LaTeX: "latex" and "tex".
struct FormatRow {
  Format format;
  std::string_view name;  // as the page sends it, and Pandoc's output format
  std::string_view extension;
};

constexpr FormatRow kFormats[] = {
    {Format::Docx, "docx", "docx"},
    {Format::Odt, "odt", "odt"},
    {Format::Epub, "epub", "epub"},
    {Format::Latex, "latex", "tex"},
};

// A value without a row falls back to the first one, DOCX, so a new format needs its own row or it
// will be exported under the wrong name.
const FormatRow& row(Format format) {
  for (const auto& r : kFormats) {
    if (r.format == format) return r;
  }
  return kFormats[0];
}

// Together with the process id this makes the temporary names of exports differ; it is atomic so
// that exports on several threads never draw the same number.
std::atomic<std::uint64_t> g_counter{1};

// Deliberately not derived from json::exception, so that read_tree can tell its own depth limit
// from a syntax error.
struct TooDeep {};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The JSON library prefixes its messages with "[json.exception.parse_error.101] "; the page gets
// the description only.
std::string reader_text(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("] ");
    // Skips the bracket and the space after it: "[json.exception.parse_error.101] parse error"
    // becomes "parse error". Text without such a prefix is left as it is.
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// Removes the export's temporary output file and its empty working folder, whatever happened.
class TempFiles {
 public:
  TempFiles(std::string output, std::string folder) : output_(std::move(output)), folder_(std::move(folder)) {}
  // A copy would delete the files a second time, and possibly while the export still needs them.
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() {
    // A missing file is normal here: an export that failed early never wrote its output.
    if (::unlink(output_.c_str()) != 0 && errno != ENOENT) {
      log_warn("could not remove Pandoc temp file " + output_ + ": " + files::system_error_text(errno));
    }
    // The overload with an error code is used because a destructor must not throw, least of all
    // while another error is on its way up.
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (ec) log_warn("could not remove Pandoc temp file " + folder_ + ": " + ec.message());
  }

 private:
  std::string output_;
  std::string folder_;
};

// The exit is checked before the messages are logged, so stderr text reaches the log at this point
// only for a run that passed; out is already filled if the check throws.
void run_checked(const Command& command, std::string_view input, const Job& job, std::size_t cap, PandocOutput& out) {
  out = run_pandoc(command, input, job.limit, cap);
  check_exit(out);
  if (!out.errors.empty()) log_info("pandoc: " + trimmed_text(out.errors));
}

std::string read_whole_file(const std::string& path) {
  // O_NOFOLLOW makes the open fail if the output's name has become a link, instead of reading
  // whatever it points to.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw host::CommandError(files::system_error_text(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Saved first, as close may change errno and the message would then name the wrong error.
    const int e = errno;
    ::close(fd);
    throw host::CommandError(files::system_error_text(e));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  for (const auto& r : kFormats) {
    if (r.name == name) return r.format;
  }
  return std::nullopt;
}

std::string_view output_format(Format format) { return row(format).name; }
std::string_view extension(Format format) { return row(format).extension; }

void strip_metadata(json& tree) {
  if (!tree.is_object()) return;
  auto meta = tree.find("meta");
  // A tree of an unexpected shape is left untouched here rather than reported.
  if (meta == tree.end() || !meta->is_object()) return;
  for (const char* name : {"cover-image", "css", "stylesheet"}) {
    if (meta->erase(name) > 0) pandoc_ast::log_warn(std::string("pandoc export: metadata ") + name + " not used");
  }
}

json read_tree(std::string_view text) {
  const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
    // The outermost container is reported at depth 0, so with a limit of N exactly N nested levels
    // pass and the next one throws. The check runs as a container opens, before its contents are
    // read.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kTreeNestingLimit) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), limit);
  } catch (const TooDeep&) {
    throw host::CommandError(kTooDeep);
  } catch (const json::exception& e) {
    throw host::CommandError("Pandoc's document tree could not be read: " + reader_text(e));
  }
}

void pandoc_convert(const Job& job, std::string_view markdown) {
  // Only LaTeX output keeps raw TeX from the document; the other formats switch that Markdown
  // extension off in the first run.
  const bool latex = job.format == Format::Latex;
  PandocOutput first;
  run_checked({job.program, {"--sandbox", latex ? "--from=markdown" : "--from=markdown-raw_tex", "--to=json"}, job.workdir},
              markdown, job, job.treeCap, first);
  // Output that just reaches the cap counts as too large, since it cannot be told apart from
  // output that was cut off there.
  if (first.output.size() >= job.treeCap) throw host::CommandError(kTooLarge);

  json tree = read_tree(first.output);
  first.output.clear();
  // clear keeps the buffer, so this asks for the memory back before the tree is rewritten and
  // turned into text again.
  first.output.shrink_to_fit();
  if (latex) {
    // A link keeps only an address the HTML export keeps; the rest of the tree stays as written.
    pandoc_ast::drop_unsafe_links(tree);
  } else {
    strip_metadata(tree);
    pandoc_ast::prepare_tree(tree, job.documentFolder);
  }
  // Invalid UTF-8 in a string is replaced; with the default handler dump would throw.
  const std::string text = tree.dump(-1, ' ', false, json::error_handler_t::replace);
  tree = nullptr;

  // LaTeX output reads nothing from outside and keeps Pandoc's sandbox. DOCX, ODT and EPUB need
  // Pandoc's data files, which its sandbox cannot reach; there the rewritten tree refers to nothing
  // outside it, and Pandoc runs in an empty folder that is also its only resource path.
  Command second{job.program, {}, job.workdir};
  if (latex) {
    second.args = {"--sandbox", "--from=json", "--to=latex", "--standalone", "--output=" + job.outputPath};
  } else {
    second.args = {"--from=json", "--to=" + std::string(output_format(job.format)), "--standalone",
                   "--resource-path=" + job.emptyDir, "--output=" + job.outputPath};
    second.workdir = job.emptyDir;
  }
  PandocOutput out;
  // The result goes to the file named by --output, so nothing is expected on standard output and
  // the cap is 0.
  run_checked(second, text, job, 0, out);
}

std::string check_export_path(const std::string& path, Format format) {
  if (!fs_guard::is_local_absolute(path)) throw host::CommandError(kExportNotLocal);
  const auto parts = fs_guard::components(path);
  if (parts.empty() || parts.back() == "/" || parts.back() == ".." || !fs_guard::is_valid_utf8(parts.back())) {
    throw host::CommandError(kExportNoName);
  }
  const std::string& name = parts.back();
  const auto dot = name.rfind('.');
  // A dot at the front marks a hidden name, not an extension: ".docx" is refused, while
  // "report.v2.DOCX" yields "DOCX" and passes, as case is ignored.
  const std::string_view ext = dot == std::string::npos || dot == 0 ? "" : std::string_view(name).substr(dot + 1);
  if (dot == std::string::npos || dot == 0 || !ascii_iequal(ext, extension(format)) || !fs_guard::is_valid_file_name(name)) {
    throw host::CommandError("The export file name must end with ." + std::string(extension(format)));
  }
  auto folder_parts = parts;
  folder_parts.pop_back();
  const std::string folder = fs_guard::join_components(folder_parts);
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as the place to save in.
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw host::CommandError(kExportNoFolder);
  return path;
}

// Answers nothing instead of failing when there is no usable folder, so an unsaved or odd document
// path does not stop an export.
std::optional<std::string> document_folder(const std::optional<std::string>& document) {
  if (!document) return std::nullopt;
  auto parts = fs_guard::components(*document);
  if (parts.size() < 2) return std::nullopt;
  parts.pop_back();
  const std::string folder = fs_guard::join_components(parts);
  if (!fs_guard::is_valid_utf8(folder)) return std::nullopt;
  try {
    return fs_guard::existing_local_folder(folder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A JSON null means that no program was found, which is not treated as an error here, unlike in
// pandoc_export_worker.
json find_pandoc_worker(const std::optional<std::string>& configured) {
  const auto path = locate_pandoc(configured);
  if (!path) return nullptr;
  const std::string version = pandoc_version(*path);
  return json{{"path", *path}, {"version", version}};
}

void pandoc_export_worker(const std::optional<std::string>& configured, const std::string& work_folder,
                          const std::optional<std::string>& document_folder, Format format,
                          const std::string& target, std::string_view markdown) {
  const auto program = locate_pandoc(configured);
  if (!program) throw host::CommandError(kNotFound);
  pandoc_version(*program);

  const std::string stem = work_folder + "/pandoc-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter.fetch_add(1));
  // The output lies beside the stem folder, not in it, because that folder has to stay empty to
  // serve as the resource path.
  const std::string output = stem + "." + std::string(extension(format));
  TempFiles temp(output, stem);
  if (::mkdir(stem.c_str(), 0700) != 0) throw host::CommandError(files::system_error_text(errno));

  Job job;
  job.program = *program;
  job.workdir = work_folder;
  job.outputPath = output;
  job.emptyDir = stem;
  job.documentFolder = document_folder;
  job.format = format;
  pandoc_convert(job, markdown);
  // The target is touched only after both runs have succeeded, so a failed conversion leaves an
  // existing file as it was.
  files::atomic_write(target, read_whole_file(output));
}

}  // namespace pandoc
