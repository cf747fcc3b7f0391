/*
 * Reads image and media files under size and content limits, and places new images in folders that
 * a window may use. A write enters through write_image or copy_image, which check the request
 * before they ask for the folder list; place_image then finds the folder and a free name, and
 * fill_new_file stores the bytes. The folder list and the target both go through
 * check_image_folder, so two resolved paths are compared and not two spellings. Refusals leave as
 * CommandError, failed system calls as SystemError with their errno. Nothing is remembered between
 * calls.
 */
#include "src/media/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/command_error.h"
#include "host/paths.h"
#include "src/documents/documents.h"
#include "src/fs_guard/fs_guard.h"
#include "src/settings/settings.h"

namespace media {

using fs_guard::SystemError;
using host::CommandError;

namespace {

// Both lists must stay in lower case, because they are searched with the result of
// lowercase_extension.
constexpr std::array<std::string_view, 9> kImageExtensions = {"png", "jpg", "jpeg", "gif", "bmp", "svg", "ico", "webp", "avif"};
constexpr std::array<std::string_view, 8> kMediaExtensions = {"mp4", "ogv", "ogg", "mp3", "wav", "m4a", "webm", "flac"};
// How many leading bytes are searched for an SVG tag, and how far looks_like_markup goes past
// white space.
constexpr std::size_t kContentProbe = 4096;

void warn_to(const WarningSink& warn, const std::string& text) {
  // Calling an empty std::function would throw, so a missing sink is passed over here once for all
  // callers.
  if (warn) warn(text);
}

std::string last_name(std::string_view path) {
  // A path that ends in "/" gives an empty name, which then has no extension.
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The position of the "." that starts the name's extension; npos without one.
std::size_t extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot in front does not start an extension: ".png" has none, while "a." has one that is empty.
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// The file name without its extension.
std::string file_stem(std::string_view name) {
  const auto dot = extension_dot(name);
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool one_of(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string size_text(std::size_t limit) {
  // Whole mebibytes: 52428800 / 1048576 gives "50 MB".
  return "The file is larger than " + std::to_string(limit / 1048576) + " MB";
}

// Used twice by read_limited, on the path and again on the opened file. The type is tested first,
// so a folder or device is reported as not regular whatever its size says.
void check_status(const struct stat& status, std::size_t limit) {
  if (!S_ISREG(status.st_mode)) throw CommandError(kNotRegular);
  if (static_cast<std::uint64_t>(status.st_size) > limit) throw CommandError(size_text(limit));
}

// substr clamps its length, so input shorter than the prefix compares unequal and nothing is read
// past its end.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The path rebuilt from its names with "." dropped and ".." taking away the name before it; none
// when a ".." would climb above the root.
std::optional<std::string> normalised(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& part : fs_guard::components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // The first component is "/", so a single one left means there is nothing to climb out of.
      // "/a/../b" becomes "/b", while "/.." gives none.
      if (out.size() <= 1) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return fs_guard::join_components(out);
}

// The document's last name is dropped: "/n/a.md" gives "/n" and "/a.md" gives "/". A path that is
// relative, or just the root, has no folder here.
std::optional<std::string> folder_of(const std::string& document) {
  std::vector<std::string> parts = fs_guard::components(document);
  if (parts.size() < 2 || parts.front() != "/") return std::nullopt;
  parts.pop_back();
  return normalised(fs_guard::join_components(parts));
}

// Turns the custom folder setting into an absolute path, or none when it needs a document and
// there is none. With the document "/n/a.md", "${filename}-img" becomes "a-img" and then
// "/n/a-img".
std::optional<std::string> custom_folder_entry(const std::string& custom, const std::optional<std::string>& document) {
  std::string value = custom;
  const std::string placeholder = "${filename}";
  if (value.find(placeholder) != std::string::npos) {
    if (!document) return std::nullopt;
    const std::string stem = file_stem(last_name(*document));
    if (!fs_guard::is_valid_utf8(stem)) return std::nullopt;
    // The search goes on behind the inserted stem. A document whose own stem contains the
    // placeholder would otherwise be replaced into itself without end.
    for (auto at = value.find(placeholder); at != std::string::npos; at = value.find(placeholder, at + stem.size())) {
      value.replace(at, placeholder.size(), stem);
    }
  }
  if (!fs_guard::is_local_absolute(value)) {
    // A value that begins with a slash or backslash but is not a local absolute path is dropped,
    // not hung below the document's folder.
    if (value.empty() || value.front() == '/' || value.front() == '\\' || !document) return std::nullopt;
    const auto folder = folder_of(*document);
    if (!folder) return std::nullopt;
    value = *folder + "/" + value;
  }
  // Normalising comes after the join, so "../img" beside a document in "/n/d" becomes "/n/img".
  // The result is tested again because both the stem and the folder have gone into it.
  auto path = normalised(value);
  if (!path || !fs_guard::is_valid_utf8(*path) || !fs_guard::is_local_absolute(*path)) return std::nullopt;
  return path;
}

// The casts matter: isspace is undefined for the negative values that a plain char can hold for
// bytes above 127.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Writes all bytes to the new file and flushes them to disk; on failure the file is removed.
void fill_new_file(const fs_guard::BeneathDir& dir, const std::string& name, fs_guard::UniqueFd fd, std::string_view bytes,
                   const WarningSink& warn) {
  int failure = 0;
  // write may take fewer bytes than it is offered, so the loop continues from the count already
  // stored. An interrupted call leaves that count alone and is simply repeated.
  for (std::size_t done = 0; done < bytes.size() && !failure;) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) failure = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (!failure && ::fsync(fd.get()) != 0) failure = errno;
  // release gives up the descriptor first, so the UniqueFd does not close it a second time. close
  // can report a late write error, which counts unless an earlier failure is already held.
  if (::close(fd.release()) != 0 && !failure) failure = errno;
  if (!failure) return;
  // A failed removal is only warned about, so that the caller still gets the error that spoiled
  // the write.
  try {
    dir.remove_file(name);
  } catch (const CommandError& e) {
    warn_to(warn, "could not remove " + dir.child_path(name) + ": " + e.what());
  }
  throw SystemError(failure);
}

}  // namespace

std::optional<std::string> lowercase_extension(std::string_view path) {
  const std::string name = last_name(path);
  const auto dot = extension_dot(name);
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // Bytes of 128 and above stay as they are, which keeps multi-byte UTF-8 characters whole.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return c < 128 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  return ext;
}

bool has_image_extension(std::string_view path) {
  const auto ext = lowercase_extension(path);
  return ext && one_of(kImageExtensions, *ext);
}

bool has_media_extension(std::string_view path) {
  const auto ext = lowercase_extension(path);
  return ext && one_of(kMediaExtensions, *ext);
}

// The UTF-8 test waits for the complete result, since one character may be spread over several
// escapes: "%C3%A4" is two bytes but a single letter.
std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The index tests turn a cut-off escape into -1: in "%4" at the end of the text the second
    // digit is absent, and decoding fails.
    const int high = i + 1 < text.size() ? hex(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!fs_guard::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string header_text(const std::map<std::string, std::string>& headers, const std::string& name) {
  const auto it = headers.find(name);
  if (it == headers.end()) throw CommandError("The " + name + " header is missing");
  for (unsigned char c : it->second) {
    // Printable ASCII and tab pass. Other characters have to arrive percent-encoded, so a raw byte
    // above 0x7e is refused before decoding.
    if ((c < 0x20 || c > 0x7e) && c != '\t') throw CommandError("The " + name + " header is not text");
  }
  auto decoded = percent_decode(it->second);
  if (!decoded) throw CommandError("The " + name + " header is not percent-encoded UTF-8");
  return *decoded;
}

// The binary signatures are tried first, and the looser text search for an SVG comes last.
std::string image_type_of(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() > 7 && starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return "jpg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "gif";
  // RIFF is a container that WAV files use too, so the form name at bytes 8 to 11 has to decide.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  if (starts_with(bytes, "BM")) return "bmp";
  // The sv suffix keeps the length of four. As a plain C string this literal would end at its
  // first NUL, and the empty prefix would match all input.
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return "ico";
  // MP4 files also carry "ftyp" at byte 4; the brand behind it must be "avif" or "avis".
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" && bytes.substr(8, 3) == "avi" && (bytes[11] == 'f' || bytes[11] == 's')) {
    return "avif";
  }
  // The cut at the probe length may split a character, hence the lossy decoding.
  std::string head = fs_guard::utf8_lossy(bytes.substr(0, kContentProbe));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view text = head;
  if (starts_with(text, "\xef\xbb\xbf")) text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // The tag need not come first, so an XML prolog or a comment may precede it, but it has to begin
  // within the probed bytes.
  if (starts_with(text, "<") && text.find("<svg") != std::string_view::npos) return "svg";
  return "";
}


// Takes the short names that image_type_of answers, not file extensions: "jpg" is known and "jpeg"
// gives "".
std::string image_mime_type(std::string_view kind) {
  struct Mime {
    std::string_view kind;
    std::string_view type;
  };
  constexpr Mime kTypes[] = {
      {"png", "image/png"}, {"jpg", "image/jpeg"},    {"gif", "image/gif"},    {"webp", "image/webp"},
      {"bmp", "image/bmp"}, {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"avif", "image/avif"},
  };
  for (const auto& m : kTypes) {
    if (m.kind == kind) return std::string(m.type);
  }
  return "";
}

bool content_matches_extension(std::string_view bytes, std::string_view file_name) {
  auto ext = lowercase_extension(file_name);
  if (!ext) return false;
  // image_type_of says "jpg" for both spellings.
  if (*ext == "jpeg") ext = "jpg";
  const std::string shown = image_type_of(bytes);
  // Without the test for empty, a name such as "a." with unrecognised bytes would compare "" with
  // "" and match.
  return !shown.empty() && shown == *ext;
}

std::string read_limited(const std::string& path, std::size_t limit) {
  struct stat status {};
  // lstat looks at a link itself, so a link is refused as not regular before it is opened.
  if (::lstat(path.c_str(), &status) != 0) throw SystemError(errno);
  check_status(status, limit);
  // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
  fs_guard::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    // O_NOFOLLOW answers ELOOP when the last name has become a link since the lstat, which gets
    // the same text as a link found earlier.
    if (errno == ELOOP) throw CommandError(kNotRegular);
    throw SystemError(errno);
  }
  // The path may name another file by now, so the checks are repeated on the descriptor that will
  // be read.
  if (::fstat(fd.get(), &status) != 0) throw SystemError(errno);
  check_status(status, limit);
  // The size seen above is not trusted: at most limit + 1 bytes are read.
  std::string bytes;
  bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), limit) + 1);
  char buffer[65536];
  // With exactly limit bytes in hand the loop runs once more: that read either meets the end of
  // the file or brings the one byte that gets it refused.
  while (bytes.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit) throw CommandError(size_text(limit));
  return bytes;
}

std::string FolderCheck::path() const {
  std::string out = existing;
  for (const auto& name : missing) {
    // An existing part of "/" already ends in a slash, so "a" below it gives "/a" and not "//a".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
  }
  return out;
}

// Climbs from the folder until something exists. If only "/a" of "/a/b/c" exists, "c" and then "b"
// are collected and reversed into the order in which they must be created.
FolderCheck check_image_folder(const std::string& folder) {
  std::vector<std::string> parts = fs_guard::components(folder);
  std::vector<std::string> missing;
  for (;;) {
    const std::string current = fs_guard::join_components(parts);
    struct stat status {};
    if (::stat(current.c_str(), &status) == 0) {
      // realpath allocates its result with malloc, so it has to be released with free.
      std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(current.c_str(), nullptr), &std::free);
      if (!resolved) throw SystemError(errno);
      std::reverse(missing.begin(), missing.end());
      return FolderCheck{fs_guard::to_local_path(resolved.get()), std::move(missing)};
    }
    // Only a missing entry lets the climb go on; a lack of permission, for example, ends it. stat
    // follows links, so a dangling link counts as missing as well.
    if (errno != ENOENT) throw SystemError(errno);
    if (parts.size() < 2) throw CommandError(kNoExistingParent);
    missing.push_back(parts.back());
    parts.pop_back();
  }
}

// Only works out the path; user_images_dir is what creates the folder.
std::string user_images_folder(const std::string& identifier) {
  return host::resolve_directory("appLocalData", identifier) + "/user-images";
}

std::vector<std::string> image_folders(const ImageFolderSources& sources, const WarningSink& warn) {
  std::vector<std::string> entries;
  if (sources.document) {
    if (auto folder = folder_of(*sources.document)) entries.push_back(*folder);
  }
  if (sources.userImages) entries.push_back(*sources.userImages);
  if (sources.customFolder) {
    const std::string custom = trimmed(*sources.customFolder);
    if (!custom.empty()) {
      if (auto entry = custom_folder_entry(custom, sources.document)) entries.push_back(*entry);
    }
  }
  std::vector<std::string> usable;
  // A folder that cannot be used costs its own entry and leaves the others in place.
  for (const auto& entry : entries) {
    if (!fs_guard::is_valid_utf8(entry) || !fs_guard::is_local_absolute(entry)) {
      warn_to(warn, "image folder " + entry + " skipped: not a local path");
      continue;
    }
    try {
      // The resolved path is kept with its missing names, so a folder that does not exist yet can
      // still be listed and later created by place_image.
      usable.push_back(check_image_folder(entry).path());
    } catch (const CommandError& e) {
      warn_to(warn, "image folder " + entry + " skipped: " + e.what());
    }
  }
  return usable;
}

// The order of the steps is the rule here: names and containment are settled before the first
// folder is created, and containment is tested again before the file is.
std::string place_image(const std::vector<std::string>& folders, const std::string& target_dir,
                        const std::string& file_name, std::string_view bytes, const WarningSink& warn) {
  // 1–2. The name and the folder's form.
  if (!fs_guard::is_valid_file_name(file_name) || !has_image_extension(file_name)) {
    throw CommandError("\"" + file_name + "\" is not a valid image file name");
  }
  if (!fs_guard::is_local_absolute(target_dir)) throw CommandError(kNotLocalAbsolute);
  const auto parts = fs_guard::components(target_dir);
  // ".." is refused outright, not resolved, because its meaning depends on links and on folders
  // that may not exist yet.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) throw CommandError(kNoDotDot);

  // 3–5. The folder must lie in an image folder (compared exactly) before anything is created.
  const FolderCheck check = check_image_folder(target_dir);
  const std::string candidate = check.path();
  const std::string* matched = nullptr;
  for (const auto& folder : folders) {
    if (fs_guard::relative_components(folder, candidate)) {
      matched = &folder;
      break;
    }
  }
  if (!matched) throw CommandError(kFolderRefused);
  // All missing names are checked before the first is created, so a bad one further down leaves no
  // new folders behind.
  for (const auto& name : check.missing) {
    if (!fs_guard::is_valid_file_name(name)) throw CommandError(kBadFolderName);
  }

  // 6. The folder is reached from "/" without following a link, creating what is missing; the
  // file is then created through this pinned folder, whatever happens to the path meanwhile.
  fs_guard::BeneathDir dir = fs_guard::BeneathDir::open_root(check.existing);
  for (const auto& name : check.missing) {
    try {
      dir = dir.create_dir(name);
    } catch (const SystemError& e) {
      // Something else may have created the folder since the check. That is no failure, and the
      // existing one is opened instead.
      if (e.code != EEXIST) throw;
      dir = dir.dir(name);
    }
  }

  // 7. Still inside the matched folder.
  if (!fs_guard::is_valid_utf8(candidate)) throw CommandError(kNotUnicode);
  // Resolves the path afresh now that all its folders exist, and compares it with the same folder
  // that matched before.
  const std::string canonical = fs_guard::existing_local_folder(candidate);
  if (!fs_guard::relative_components(*matched, canonical)) throw CommandError(kFolderRefused);

  // 8–10. The first free name.
  const auto dot = extension_dot(file_name);
  // The image extension demanded at the top guarantees a dot, so neither substr works with npos.
  const std::string stem = file_name.substr(0, dot);
  const std::string ext = file_name.substr(dot + 1);
  if (!fs_guard::is_valid_utf8(stem) || !fs_guard::is_valid_utf8(ext)) throw CommandError(kBadFileName);
  // Tries "a.png", then "a-1.png" up to "a-999.png", which makes 1000 names.
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? file_name : stem + "-" + std::to_string(n) + "." + ext;
    if (!fs_guard::is_valid_file_name(name)) throw CommandError(kBadFileName);
    fs_guard::UniqueFd fd;
    try {
      fd = dir.create_file(name, 0666);
    } catch (const SystemError& e) {
      // Creating the file is itself the test for a free name, so no gap lies between looking and
      // taking it.
      if (e.code == EEXIST) continue;
      throw;
    }
    // 11–12.
    fill_new_file(dir, name, std::move(fd), bytes, warn);
    // The answer keeps the caller's spelling of the folder, not the resolved one. "/pics/" gives
    // "/pics/a.png", and "/" shrinks to nothing and gives "/a.png".
    std::string answer = target_dir;
    while (answer.size() > 0 && answer.back() == '/') answer.pop_back();
    return answer + "/" + name;
  }
  throw CommandError("Too many images named like " + file_name);
}

bool svg_declares(std::string_view svg) {
  std::string text;
  text.reserve(svg.size());
  for (char c : svg) {
    if (c != '\0') text.push_back(c);
  }
  // Text inside comments is searched too, so a declaration quoted there also counts. The scan errs
  // towards refusal.
  for (std::size_t at = text.find("<!"); at != std::string::npos; at = text.find("<!", at + 2)) {
    const std::string_view rest = std::string_view(text).substr(at + 2);
    if (!starts_with(rest, "--") && !starts_with(rest, "[CDATA[")) return true;
  }
  return false;
}

bool looks_like_markup(std::string_view bytes) {
  std::string_view text = bytes;
  // The marks of UTF-8 and of both UTF-16 byte orders; at most one is dropped.
  for (std::string_view mark : {std::string_view("\xef\xbb\xbf"), std::string_view("\xff\xfe"), std::string_view("\xfe\xff")}) {
    if (starts_with(text, mark)) {
      text.remove_prefix(mark.size());
      break;
    }
  }
  for (std::size_t i = 0; i < text.size() && i < kContentProbe; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // In UTF-16 text NUL bytes sit between ASCII characters, so skipping them finds the "<" in
    // either byte order.
    if (c == 0 || std::isspace(c)) continue;
    return c == '<';
  }
  return false;
}

void check_image_content(std::string_view bytes, std::string_view name) {
  // Three tests, because each can miss what another sees: a UTF-16 SVG shows no "<svg" to
  // image_type_of but still looks like markup. With an empty name the content alone decides.
  const bool svg = lowercase_extension(name) == "svg" || image_type_of(bytes) == "svg" || looks_like_markup(bytes);
  if (svg && svg_declares(bytes)) throw CommandError(kSvgDeclarations);
}

// The extension picks the limit, 50 MiB for images and 100 MiB for media. The content check
// follows for both, so markup under a media name is examined too.
std::string read_media(const std::string& path) {
  if (!fs_guard::is_local_absolute(path)) throw CommandError(kOnlyLocalRead);
  std::string bytes;
  if (has_image_extension(path)) {
    bytes = read_limited(path, kImageLimit);
  } else if (has_media_extension(path)) {
    bytes = read_limited(path, kMediaLimit);
  } else {
    throw CommandError(kNotMedia);
  }
  check_image_content(bytes, path);
  return bytes;
}

std::string write_image(const std::optional<std::string>& body, const std::map<std::string, std::string>& headers,
                        const FolderSource& folders) {
  if (!body) throw CommandError(kNotRawBytes);
  if (body->size() > kImageLimit) throw CommandError(kImageTooLarge);
  const std::string target = header_text(headers, "targetDir");
  const std::string name = header_text(headers, "fileName");
  // PNG bytes named "a.jpg" are refused here, while JPEG bytes pass as "a.jpg" or "a.jpeg".
  if (!content_matches_extension(*body, name)) throw CommandError(kWrongContent);
  return place_image(folders(), target, name, *body);
}

std::string copy_image(const std::string& source, const std::string& target_dir, const std::string& file_name,
                       const FolderSource& folders) {
  if (!fs_guard::is_local_absolute(source) || !has_image_extension(source)) throw CommandError(kOnlyLocalImages);
  // The whole image is held in memory until place_image writes it, so the limit bounds that memory
  // as well.
  const std::string bytes = read_limited(source, kImageLimit);
  return place_image(folders(), target_dir, file_name, bytes);
}

std::string user_images_dir(const std::string& identifier) {
  const std::string folder = user_images_folder(identifier);
  std::error_code error;
  // An existing folder is not an error. The overload with an error code is used so that a failure
  // leaves as SystemError and not as a filesystem exception.
  std::filesystem::create_directories(folder, error);
  if (error) throw SystemError(error.value());
  if (!fs_guard::is_valid_utf8(folder)) throw CommandError(kNotUnicode);
  const std::string canonical = fs_guard::existing_local_folder(folder);
  // Tested again because resolving links can bring in names that the first path did not contain.
  if (!fs_guard::is_valid_utf8(canonical)) throw CommandError(kNotUnicode);
  return canonical;
}

std::vector<std::string> image_folders_of_window(documents::DocumentState& documents, settings::SettingsState& settings,
                                                 const std::string& caller, const std::string& identifier,
                                                 const WarningSink& warn) {
  ImageFolderSources sources;
  sources.document = documents.document_of(caller);
  // When the data folder cannot be told, the document's folder and the custom folder are still
  // offered.
  try {
    sources.userImages = user_images_folder(identifier);
  } catch (const CommandError& e) {
    warn_to(warn, std::string("no user images folder: ") + e.what());
  }
  sources.customFolder = settings::setting_value(settings, "imageCustomFolder");
  return image_folders(sources, warn);
}

}  // namespace media
