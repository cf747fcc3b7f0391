/*
 * Lists, validates and reads user themes stored as files in one folder. The name rule is shared:
 * listing drops files whose stem breaks it, and reading refuses such a name before any path is
 * built from it. Listing collects names, warns about unusable entries and sorts by a lower-case
 * key, while reading checks the file by path, opens it, checks it again and then loads it. The
 * commands at the end apply these steps to the configured folder, and failures leave as
 * exceptions.
 */
#include "src/themes/themes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <gio/gio.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "host/command_error.h"
#include "src/fs_guard/fs_guard.h"
#include "src/settings/settings.h"

namespace themes {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxNameCharacters = 64;
constexpr std::string_view kExtension = ".css";

[[noreturn]] void fail(const char* text) { throw host::CommandError(text); }
[[noreturn]] void fail_system(int code) { throw fs_guard::SystemError(code); }

bool is_number(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_name_character(UChar32 c) {
  // The ASCII test must come first, because the cast keeps only the low byte: U+2028 would turn
  // into 0x28, an opening parenthesis, and pass.
  if (c < 0x80 && std::string_view(" ()+-._").find(static_cast<char>(c)) != std::string_view::npos) return true;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_number(c);
}

std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

void create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) fail_system(error.value());
}

void warn_of(const WarningSink& warn, const std::string& text) {
  if (warn) warn(text);
}

}  // namespace

bool is_theme_name(std::string_view name) {
  if (name.empty() || !fs_guard::is_valid_utf8(name)) return false;
  std::size_t count = 0;
  UChar32 previous = 0;
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_name_character(c)) return false;
    if (count == 0 && (c == ' ' || c == '.')) return false;
    if (c == '.' && previous == '.') return false;
    // Counts code points, so 64 two-byte letters still pass although they take 128 bytes.
    if (++count > kMaxNameCharacters) return false;
    previous = c;
  }
  // The loop ran at least once because the name is not empty, so c holds the last character here.
  if (c == ' ' || c == '.') return false;
  return !fs_guard::is_reserved_name(name);
}

fs::path theme_folder() { return settings::config_folder() / "themes"; }

std::vector<std::string> theme_names(const fs::path& folder, const WarningSink& warn) {
  // The unique_ptr closes the directory on every way out, including the throws below.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) fail_system(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) fail_system(errno);
      break;
    }
    const std::string file(entry->d_name);
    if (file == "." || file == "..") continue;
    if (!fs_guard::is_valid_utf8(file)) continue;
    // The size test drops a file called just ".css", whose name would be empty. The suffix is
    // compared case-sensitively, so "Theme.CSS" is passed over without a warning.
    if (file.size() <= kExtension.size() || !file.ends_with(kExtension)) continue;
    std::string name = file.substr(0, file.size() - kExtension.size());
    if (!is_theme_name(name)) continue;
    struct stat status {};
    // The entry is looked up relative to the open directory, and a link is examined itself rather
    // than its target, so links fail the regular-file test.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      warn_of(warn, "could not read an entry of " + folder.string() + ": " + fs_guard::system_error_text(errno));
      continue;
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > kMaxThemeBytes) {
      warn_of(warn, "theme " + file + " skipped: not a regular file or larger than 1 MB");
      continue;
    }
    names.push_back(std::move(name));
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // The key is built from the name before the pair's constructor moves it; std::move alone changes
  // nothing.
  for (auto& name : names) keyed.emplace_back(lower_case(name), std::move(name));
  // std::string compares as unsigned bytes: the order of the UTF-8 forms.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, name] : keyed) sorted.push_back(std::move(name));
  return sorted;
}

std::string read_theme_file(const fs::path& folder, std::string_view name) {
  if (!is_theme_name(name)) fail(kNotThemeName);
  const fs::path file = folder / (std::string(name) + std::string(kExtension));

  auto check = [](const struct stat& status) {
    if (!S_ISREG(status.st_mode)) fail(kNotRegularFile);
    if (static_cast<std::size_t>(status.st_size) > kMaxThemeBytes) fail(kTooLarge);
  };
  struct stat status {};
  // Checking the path before opening refuses a FIFO or device without touching it.
  if (::lstat(file.c_str(), &status) != 0) fail_system(errno);
  check(status);

  // Neither a link swapped in since nor a FIFO may be followed or block the read.
  fs_guard::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) fail(kNotRegularFile);
    fail_system(errno);
  }
  // The path may name another file by now, so the checks are repeated on the opened descriptor,
  // which is what gets read.
  if (::fstat(fd.get(), &status) != 0) fail_system(errno);
  check(status);

  // One byte more than the limit is requested, so a file that grew after the size check fills
  // 1048577 bytes and is refused instead of being cut short.
  std::string bytes(kMaxThemeBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_system(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  if (bytes.size() > kMaxThemeBytes) fail(kTooLarge);
  if (!fs_guard::is_valid_utf8(bytes)) fail(kNotUtf8);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  return bytes;
}

std::vector<std::string> list_themes(const WarningSink& warn) {
  const fs::path folder = theme_folder();
  create_folder(folder);
  return theme_names(folder, warn);
}

std::string read_theme(std::string_view name) { return read_theme_file(theme_folder(), name); }

void open_theme_folder() {
  const fs::path folder = theme_folder();
  create_folder(folder);
  if (!fs_guard::is_valid_utf8(folder.string())) fail(kFolderNotUnicode);
  GError* error = nullptr;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri != nullptr) {
    g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  if (error != nullptr) {
    // The message belongs to the GError, so it is copied before the error is freed.
    std::string text = error->message;
    g_error_free(error);
    throw host::CommandError(text);
  }
}

}  // namespace themes
