// The path policy: which paths the program accepts from pages, the command line and the settings,
// which names it gives to the files it creates, and how it acts inside a window's open folder
// without ever leaving it.
//
// Paths are byte strings compared exactly (never case-folded); only "/" separates names.
// Every check that is followed by an action inside an open folder is done on descriptors: the
// folder is walked one name at a time with O_NOFOLLOW, and the act happens relative to the
// descriptor that was reached, so a link swapped in after the walk cannot redirect it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_error.h"

namespace fs_guard {

// Texts the page receives.
inline constexpr char kNotLocalAbsolute[] = "Not a local absolute path";
inline constexpr char kOutsideFolder[] = "The path is outside the open folder";
inline constexpr char kLinksNotFollowed[] = "Links and junctions are not followed";
inline constexpr char kNotAFolder[] = "Not a folder";
inline constexpr char kNotUnicode[] = "The path is not valid Unicode";
inline constexpr char kNetworkPath[] = "Network paths are not supported";
inline constexpr char kNotLocalPath[] = "Not a local path";
inline constexpr char kDocumentPathNotAbsolute[] = "A document path must be absolute";
inline constexpr char kNotAFile[] = "Not a regular file";
inline constexpr char kNoReplaceUnsupported[] =
    "This file system cannot rename without the risk of replacing another entry";

// A refusal of the file system. The text is the system's message, " (os error ", errno and ")";
// `code` keeps errno so that callers can tell, e.g., EEXIST from other failures.
struct SystemError : host::CommandError {
  SystemError(int code);
  int code;
};

// "No such file or directory (os error 2)".
using host::system_error_text;

// ---- Texts and names -------------------------------------------------------------------------

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// A device name of the portable rules (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9, LPT0-9,
// COM/LPT with a superscript 1-3), judged on the part before the first "." with trailing white
// space removed, in upper case. Kept so that the files the program creates stay portable.
bool is_reserved_name(std::string_view name);

// A name the program may give to a new file or folder: 1 to 255 bytes of valid UTF-8, no control
// character (below 32, 127 to 159), none of " * / : < > ? \ |, not ending in a space or ".", and
// not a reserved name.
bool is_valid_file_name(std::string_view name);

// ---- Path forms ------------------------------------------------------------------------------

// The components of a path: "/" first when it is absolute, then its names. Repeated separators
// count as one, a trailing separator adds nothing, "." names are dropped except a leading one of
// a relative path; ".." stays a component.
std::vector<std::string> components(std::string_view path);

// The path rebuilt from its components ("/a//b/./c/" gives "/a/b/c").
std::string join_components(const std::vector<std::string>& parts);

// The names of `path` below `root`, compared component by component and byte for byte: none when
// the path is not below the root ("/a/bc" is not below "/a/b") or when a name left over is "..".
// A path equal to the root gives an empty list.
std::optional<std::vector<std::string>> relative_components(std::string_view root, std::string_view path);

// ---- Network file systems --------------------------------------------------------------------

// The statfs magic numbers of network file systems: NFS, SMB, CIFS, SMB2, AFS (both), Coda, NCP
// and 9P.
bool is_network_filesystem_type(std::int64_t magic);

// FUSE mounts that reach over the network and can be told by their type in the mount table:
// "fuse.sshfs", "fuse.rclone", "fuse.curlftpfs".
bool is_network_fuse_type(std::string_view fstype);

// The file-system type that /proc/self/mountinfo (given as text) records for the device
// major:minor, or none.
std::optional<std::string> mount_type_of(std::string_view mountinfo, unsigned major, unsigned minor);

// Whether the path, or its nearest existing ancestor, lies on a network file system. A path whose
// file system cannot be told is taken as local.
bool on_network_filesystem(const std::string& path);

// ---- The policy ------------------------------------------------------------------------------

// Not empty, no NUL, begins with "/", and not on a network file system.
bool is_local_absolute(std::string_view path);

// The path inside the open folder `root` (a canonical local path, as existing_local_folder gives
// it): every name must exist and none may be a link; the result is the root joined with the
// names as the path spells them. Throws the texts above or a SystemError.
std::string resolve_in_folder(const std::string& root, std::string_view path);

// The canonical local path of an existing folder (links followed). Throws.
std::string existing_local_folder(std::string_view path);

// The path itself when it is valid UTF-8, absolute, without NUL and not on a network file
// system. Throws kNotUnicode, kNotLocalPath or kNetworkPath.
std::string to_local_path(std::string path);

// A document path: none stays none; a text that begins with "/" and holds no NUL comes back
// unchanged (a network file system is allowed); anything else throws kDocumentPathNotAbsolute.
std::optional<std::string> absolute_document_path(const std::optional<std::string>& path);

// ---- Acting inside an open folder ------------------------------------------------------------

// Whether the entry `name` of the folder `dir_fd` ("" for `dir_fd` itself) is the root of a mount:
// a mount point, also a bind mount of a folder of the same file system (which keeps its device).
// False when the system cannot tell.
bool is_mount_root(int dir_fd, const char* name);

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A folder reached below an open folder's root: an O_PATH descriptor of the folder itself and the
// path text by which it was reached. Every operation takes one plain name (not empty, not "." or
// "..", no "/"; anything else throws kOutsideFolder) and acts relative to the descriptor without
// following a link at that name, so what it touches is always an entry of this very folder.
//
// If the folder itself is moved elsewhere after it was reached, the operations follow it there:
// the handle pins the folder, not its path.
class BeneathDir {
 public:
  // Opens `root` (an absolute path without links, such as a canonical folder root) one name at a
  // time from "/" with O_NOFOLLOW. Throws kNotLocalAbsolute, kLinksNotFollowed or a SystemError.
  static BeneathDir open_root(const std::string& root);

  BeneathDir(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The path text of an entry of this folder.
  std::string child_path(std::string_view name) const;

  // The status of the entry (a link is not followed). Throws a SystemError (ENOENT when missing).
  struct stat stat(std::string_view name) const;
  // Whether an entry of any kind (a dangling link too) has this name.
  bool exists(std::string_view name) const;

  // The sub-folder `name`. A link there throws kLinksNotFollowed, anything but a folder throws
  // kNotAFolder, a missing one a SystemError.
  BeneathDir dir(std::string_view name) const;

  // Opens an existing regular file with `flags` (O_RDONLY, O_WRONLY, O_RDWR, O_TRUNC, O_APPEND;
  // O_CREAT is refused here, use create_file). A link throws kLinksNotFollowed, a folder, FIFO,
  // socket or device kNotAFile. Opening never blocks on a FIFO.
  UniqueFd open_file(std::string_view name, int flags) const;

  // Creates a new file that did not exist (O_CREAT|O_EXCL|O_NOFOLLOW) and opens it for writing.
  // An existing entry of that name, a link too, throws a SystemError with EEXIST.
  UniqueFd create_file(std::string_view name, mode_t mode = 0666) const;

  // Creates a new folder; an existing entry throws a SystemError with EEXIST.
  BeneathDir create_dir(std::string_view name, mode_t mode = 0777) const;

  // Renames the entry `from` of this folder to `to` in `target` (which may be this folder),
  // never replacing an existing entry: a taken name throws a SystemError with EEXIST, and a file
  // system that cannot promise that throws kNoReplaceUnsupported. The entry is
  // renamed itself, whatever it is; a link is moved, not followed.
  void rename(std::string_view from, const BeneathDir& target, std::string_view to) const;
  void rename(std::string_view from, std::string_view to) const { rename(from, *this, to); }

  // Removes a file (not a folder) of this folder.
  void remove_file(std::string_view name) const;

 private:
  UniqueFd fd_;
  std::string path_;
};

// A path resolved inside an open folder.
struct Resolved {
  std::string path;     // the root joined with the names as the path spelled them
  BeneathDir parent;    // the folder that holds the entry; the root itself when the path is the root
  std::string name;     // the entry's name in `parent`; empty when the path is the root
  UniqueFd entry;       // an O_PATH descriptor of the entry that was checked
  struct stat status;   // its status, links not followed

  bool is_root() const { return name.empty(); }
  bool is_dir() const { return S_ISDIR(status.st_mode); }
  // The entry as a folder handle; throws kNotAFolder when it is not one.
  BeneathDir as_dir() const;
};

// resolve_in_folder with the handles to act through. Throws what resolve_in_folder throws.
Resolved resolve_beneath(const std::string& root, std::string_view path);

}  // namespace fs_guard
