// Finding the Pandoc program and checking its version.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host/command_error.h"
#include "src/fs_guard/fs_guard.h"
#include "src/pandoc/log.h"
#include "src/pandoc/pandoc.h"
#include "src/pandoc/process.h"

namespace pandoc {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The last name of a path ("" for "/" or a path ending in "..").
std::string file_name(std::string_view path) {
  const auto parts = fs_guard::components(path);
  // A path such as "/opt/pandoc/.." has no usable last name, so it gives "" and can never match
  // kProgramName.
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return "";
  return parts.back();
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<unsigned long> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Ten digits are enough for 4294967295. The length check also keeps the 64-bit sum below from
  // overflowing, since ten nines still fit in it.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned long>(value);
}

// Any white space in the Unicode sense: ASCII's, NEL, NBSP and the spaces of U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (is_space(static_cast<char>(c))) return true;
      continue;
    }
    // Gives 0 past the end of the text, so a sequence cut short matches none of the patterns below
    // and nothing is read out of bounds.
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == 0xC2 && (next(1) == 0x85 || next(1) == 0xA0)) return true;
    if (c == 0xE1 && next(1) == 0x9A && next(2) == 0x80) return true;
    if (c == 0xE2 && next(1) == 0x80 && ((next(2) >= 0x80 && next(2) <= 0x8A) || next(2) == 0xA8 || next(2) == 0xA9 || next(2) == 0xAF)) return true;
    if (c == 0xE2 && next(1) == 0x81 && next(2) == 0x9F) return true;
    if (c == 0xE3 && next(1) == 0x80 && next(2) == 0x80) return true;
  }
  return false;
}

}  // namespace

std::string trimmed_text(std::string_view bytes) { return trim(fs_guard::utf8_lossy(bytes)); }

std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    // Each round takes the text before the next colon; the last entry has none, so substr runs to
    // the end and the loop stops. "/a::b:/c" yields "/a" and "/c".
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      if (!part.empty() && part.front() == '/') folders.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') folders.push_back(std::string(home) + "/.local/bin");
  folders.emplace_back("/usr/local/bin");
  folders.emplace_back("/usr/bin");
  return folders;
}

// The name is tested twice, on the text as given and on the path after symbolic links are
// resolved. A link named pandoc that leads to a file named pandoc-3.1 is therefore refused, while
// a link to another file named pandoc passes and its target is returned.
std::string check_pandoc_program(const std::string& text) {
  if (!fs_guard::is_local_absolute(text)) throw host::CommandError(kPathNotLocal);
  if (!fs_guard::is_valid_utf8(text) || file_name(text) != kProgramName) throw host::CommandError(kPathNotProgram);
  // With a null buffer realpath allocates the result, so free must release it, even when
  // to_local_path throws.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) throw host::CommandError("Pandoc was not found at " + text);
  const std::string canonical = fs_guard::to_local_path(resolved.get());
  struct stat st {};
  if (file_name(canonical) != kProgramName || ::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(canonical.c_str(), X_OK) != 0) {
    throw host::CommandError(text + " is not the Pandoc program");
  }
  return canonical;
}

std::optional<std::string> locate_pandoc(const std::optional<std::string>& configured,
                                         const std::vector<std::string>& folders) {
  if (configured) {
    const std::string trimmed = trim(*configured);
    // A configured path that fails its check throws from here, so the folders are not tried as a
    // fallback. Blank text falls through to the search.
    if (!trimmed.empty()) return check_pandoc_program(trimmed);
  }
  for (const auto& folder : folders) {
    if (!fs_guard::is_valid_utf8(folder) || !fs_guard::is_local_absolute(folder)) continue;
    const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + kProgramName;
    // A failed check only rules out this folder. The version is not looked at here, so an old
    // Pandoc in an earlier folder is returned ahead of a newer one in a later folder.
    try {
      return check_pandoc_program(candidate);
    } catch (const host::CommandError&) {
    }
  }
  return std::nullopt;
}

std::string pandoc_version(const std::string& program) {
  // The empty input closes the child's standard input at once. Output past the cap is lost, which
  // does not matter while the first line fits in it.
  const PandocOutput result = run_pandoc({program, {"--version"}, std::nullopt}, "", kVersionLimit, kVersionCap);
  check_exit(result);
  const std::string text = fs_guard::utf8_lossy(result.output);
  const std::string line = trim(std::string_view(text).substr(0, text.find('\n')));
  const std::string not_pandoc = program + " is not the Pandoc program";
  if (line.size() < 7 || line.compare(0, 7, "pandoc ") != 0) throw host::CommandError(not_pandoc);
  const std::string version = trim(std::string_view(line).substr(7));
  // trim removes only ASCII white space at the ends, so "2.17 beta" or a trailing no-break space
  // is caught here.
  if (version.empty() || has_white_space(version)) throw host::CommandError(not_pandoc);

  const auto first_dot = version.find('.');
  const auto major = read_number(std::string_view(version).substr(0, first_dot));
  bool accepted = false;
  if (first_dot == std::string::npos) {
    // Without a dot there is no minor number to compare, so "3" passes and "2" does not.
    accepted = major && *major >= 3;
  } else {
    const auto rest = std::string_view(version).substr(first_dot + 1);
    const auto minor = read_number(rest.substr(0, rest.find('.')));
    accepted = major && minor && (*major > 2 || (*major == 2 && *minor >= 15));
  }
  if (!accepted) {
    throw host::CommandError("Pandoc " + version + " is too old for this export: version 2.15 or newer is needed");
  }
  return version;
}

}  // namespace pandoc
