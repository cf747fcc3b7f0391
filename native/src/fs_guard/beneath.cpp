// Acting inside an open folder through descriptors: every name is opened relative to the folder
// reached so far, never through a link, so the walk cannot be led out of the folder by a link
// that appears between a check and the act.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "src/fs_guard/fs_guard.h"

namespace fs_guard {

namespace {

// A name that stays inside its folder: anything else could reach another folder.
void check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw host::CommandError(kOutsideFolder);
  }
}

// Opens the entry `name` of the folder `dir_fd` itself (O_PATH, a link is not followed) and reads
// its status; a link is refused.
UniqueFd open_entry(int dir_fd, const std::string& name, struct stat& status) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw SystemError(errno);
  if (::fstat(fd.get(), &status) != 0) throw SystemError(errno);
  if (S_ISLNK(status.st_mode)) throw host::CommandError(kLinksNotFollowed);
  return fd;
}

UniqueFd duplicate(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) throw SystemError(errno);
  return copy;
}

}  // namespace

bool is_mount_root(int dir_fd, const char* name) {
  struct statx status {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name ? 0 : AT_EMPTY_PATH);
  if (::statx(dir_fd, name, flags, STATX_BASIC_STATS, &status) != 0) return false;
  return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

BeneathDir BeneathDir::open_root(const std::string& root) {
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos) {
    throw host::CommandError(kNotLocalAbsolute);
  }
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw SystemError(errno);
  BeneathDir dir(std::move(fd), "/");
  std::vector<std::string> parts = components(root);
  for (std::size_t i = 1; i < parts.size(); ++i) dir = dir.dir(parts[i]);
  return dir;
}

std::string BeneathDir::child_path(std::string_view name) const {
  std::string out = path_;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct stat BeneathDir::stat(std::string_view name) const {
  check_name(name);
  struct stat status {};
  if (::fstatat(fd(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) throw SystemError(errno);
  return status;
}

bool BeneathDir::exists(std::string_view name) const {
  check_name(name);
  struct stat status {};
  return ::fstatat(fd(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

BeneathDir BeneathDir::dir(std::string_view name) const {
  check_name(name);
  struct stat status {};
  UniqueFd fd = open_entry(this->fd(), std::string(name), status);
  if (!S_ISDIR(status.st_mode)) throw host::CommandError(kNotAFolder);
  return BeneathDir(std::move(fd), child_path(name));
}

UniqueFd BeneathDir::open_file(std::string_view name, int flags) const {
  check_name(name);
  if (flags & (O_CREAT | O_PATH | O_DIRECTORY)) throw std::invalid_argument("open_file opens existing files only");
  const std::string n(name);
  // Truncation waits until the entry is known to be a regular file; O_NONBLOCK keeps a FIFO from
  // blocking the open.
  UniqueFd fd(::openat(fd_.get(), n.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    struct stat status {};
    if (err == ELOOP && ::fstatat(fd_.get(), n.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
      throw host::CommandError(kLinksNotFollowed);
    }
    if (err == EISDIR) throw host::CommandError(kNotAFile);
    throw SystemError(err);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw SystemError(errno);
  if (!S_ISREG(status.st_mode)) throw host::CommandError(kNotAFile);
  if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) throw SystemError(errno);
  if (!(flags & O_NONBLOCK)) {
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) throw SystemError(errno);
  }
  return fd;
}

UniqueFd BeneathDir::create_file(std::string_view name, mode_t mode) const {
  check_name(name);
  UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) throw SystemError(errno);
  return fd;
}

BeneathDir BeneathDir::create_dir(std::string_view name, mode_t mode) const {
  check_name(name);
  if (::mkdirat(fd_.get(), std::string(name).c_str(), mode) != 0) throw SystemError(errno);
  return dir(name);
}

void BeneathDir::rename(std::string_view from, const BeneathDir& target, std::string_view to) const {
  check_name(from);
  check_name(to);
  const std::string f(from), t(to);
  if (::renameat2(fd_.get(), f.c_str(), target.fd(), t.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  // A file system without RENAME_NOREPLACE: a plain rename could replace a name taken meanwhile,
  // so the rename is refused rather than risked.
  if (err == EINVAL || err == ENOSYS) throw host::CommandError(kNoReplaceUnsupported);
  throw SystemError(err);
}

void BeneathDir::remove_file(std::string_view name) const {
  check_name(name);
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) throw SystemError(errno);
}

BeneathDir Resolved::as_dir() const {
  if (!is_dir()) throw host::CommandError(kNotAFolder);
  return BeneathDir(duplicate(entry.get()), path);
}

Resolved resolve_beneath(const std::string& root, std::string_view path) {
  if (!is_local_absolute(path)) throw host::CommandError(kNotLocalAbsolute);
  std::optional<std::vector<std::string>> names = relative_components(root, path);
  if (!names) throw host::CommandError(kOutsideFolder);

  BeneathDir dir = BeneathDir::open_root(root);
  struct stat root_status {};
  if (::fstat(dir.fd(), &root_status) != 0) throw SystemError(errno);
  if (names->empty()) {
    struct stat status {};
    if (::fstat(dir.fd(), &status) != 0) throw SystemError(errno);
    UniqueFd entry = duplicate(dir.fd());
    std::string root_path = dir.path();
    return Resolved{root_path, std::move(dir), "", std::move(entry), status};
  }
  for (std::size_t i = 0;; ++i) {
    const std::string& name = (*names)[i];
    struct stat status {};
    // A name after something that is not a folder fails here with ENOTDIR.
    UniqueFd entry = open_entry(dir.fd(), name, status);
    // A mount point inside the open folder (another device, or a bind mount of this one) is
    // treated like a link.
    if (status.st_dev != root_status.st_dev || is_mount_root(entry.get(), "")) {
      throw host::CommandError(kLinksNotFollowed);
    }
    if (i + 1 == names->size()) {
      std::string full = dir.child_path(name);
      return Resolved{std::move(full), std::move(dir), name, std::move(entry), status};
    }
    std::string next = dir.child_path(name);
    dir = BeneathDir(std::move(entry), std::move(next));
  }
}

std::string resolve_in_folder(const std::string& root, std::string_view path) {
  return resolve_beneath(root, path).path;
}

}  // namespace fs_guard
