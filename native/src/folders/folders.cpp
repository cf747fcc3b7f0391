#include "src/folders/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <glib.h>

#include "host/command_error.h"
#include "src/folders/listing.h"
#include "src/fs_guard/fs_guard.h"

namespace folders {

namespace {

using fs_guard::Resolved;

std::string path_text(std::string path) {
  if (!fs_guard::is_valid_utf8(path)) throw host::CommandError(fs_guard::kNotUnicode);
  return path;
}

fs_guard::BeneathDir resolve_subfolder(const std::string& root, std::string_view path) {
  return fs_guard::resolve_beneath(root, path).as_dir();
}

// Unicode lower case, for telling a rename that only changes letter case.
std::string lower(std::string_view text) {
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(folded);
  g_free(folded);
  return out;
}

}  // namespace

Resolved resolve_target(const std::string& root, std::string_view path) {
  Resolved r = fs_guard::resolve_beneath(root, path);
  if (r.is_root()) throw host::CommandError(kRootUnchangeable);
  return r;
}

namespace detail {

Kind kind_of(int dir_fd, dev_t dev, const dirent& entry) {
  if (entry.d_type == DT_REG) return Kind::File;
  if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return Kind::Skip;
  struct stat status {};
  if (::fstatat(dir_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Skip;
  if (S_ISREG(status.st_mode)) return Kind::File;
  // A folder on another device, or a bind mount, is a mount point: left out like a link.
  if (S_ISDIR(status.st_mode) && status.st_dev == dev && !fs_guard::is_mount_root(dir_fd, entry.d_name)) return Kind::Folder;
  return Kind::Skip;
}

void read_folder(int dir_fd, const std::function<bool(const dirent&)>& each) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw fs_guard::SystemError(errno);
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    int err = errno;
    ::close(fd);
    throw fs_guard::SystemError(err);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!each(*entry)) break;
  }
  ::closedir(stream);
}

}  // namespace detail

void FolderState::set_root(const std::string& label, std::string root) {
  std::lock_guard lock(mutex_);
  roots_[label] = std::move(root);
}

void FolderState::forget_root(const std::string& label) noexcept {
  std::lock_guard lock(mutex_);
  roots_.erase(label);
}

std::string FolderState::root_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = roots_.find(label);
  if (it == roots_.end()) throw host::CommandError(kNoFolderOpen);
  return it->second;
}

void to_json(nlohmann::json& j, const FolderEntry& entry) {
  j = nlohmann::json{{"name", entry.name}, {"path", entry.path}, {"kind", entry.kind}};
}

std::string invalid_name_text(std::string_view name) { return "\"" + std::string(name) + "\" is not a valid name"; }

std::string check_extension(std::string_view text) {
  bool ok = !text.empty() && text.size() <= kMaxExtensionLength;
  std::string out;
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) ok = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!ok) throw host::CommandError("\"" + std::string(text) + "\" is not a valid extension");
  return out;
}

std::string set_folder_root(FolderState& state, const std::string& label, const std::string& path) {
  std::string root = path_text(fs_guard::existing_local_folder(path));
  state.set_root(label, root);
  return root;
}

std::vector<FolderEntry> folder_entries(const std::string& root, const std::string& path) {
  const fs_guard::BeneathDir folder = resolve_subfolder(root, path);
  struct stat own {};
  if (::fstat(folder.fd(), &own) != 0) throw fs_guard::SystemError(errno);
  std::vector<FolderEntry> entries;
  detail::read_folder(folder.fd(), [&](const dirent& entry) {
    const std::string_view name = entry.d_name;
    if (!fs_guard::is_valid_utf8(name)) return true;
    const detail::Kind kind = detail::kind_of(folder.fd(), own.st_dev, entry);
    if (kind == detail::Kind::Skip) return true;
    if (entries.size() == kMaxListing) return false;
    entries.push_back({std::string(name), path_text(folder.child_path(name)),
                       kind == detail::Kind::Folder ? "folder" : "file"});
    return true;
  });
  return entries;
}

namespace {

std::string create_in(const std::string& root, const std::string& folder_path, const std::string& name, bool folder) {
  const fs_guard::BeneathDir folder_dir = resolve_subfolder(root, folder_path);
  if (!fs_guard::is_valid_file_name(name)) throw host::CommandError(invalid_name_text(name));
  try {
    if (folder) {
      folder_dir.create_dir(name);
    } else {
      folder_dir.create_file(name);
    }
  } catch (const fs_guard::SystemError& e) {
    if (e.code == EEXIST) throw host::CommandError(name + " already exists");
    throw;
  }
  return path_text(folder_dir.child_path(name));
}

}  // namespace

std::string create_file_in(const std::string& root, const std::string& folder, const std::string& name) {
  return create_in(root, folder, name, false);
}

std::string create_folder_in(const std::string& root, const std::string& folder, const std::string& name) {
  return create_in(root, folder, name, true);
}

std::string rename_entry(const std::string& root, const std::string& path, const std::string& new_name) {
  const Resolved source = resolve_target(root, path);
  if (!fs_guard::is_valid_file_name(new_name)) throw host::CommandError(invalid_name_text(new_name));
  if (!fs_guard::is_valid_utf8(source.name)) throw host::CommandError(fs_guard::kNotUnicode);
  const std::string target = source.parent.child_path(new_name);
  if (new_name == source.name) return path_text(target);

  const std::string taken = new_name + " already exists";
  // On a volume that ignores letter case, a name that differs only in case opens the source
  // itself: that rename changes the name in place.
  if (lower(new_name) == lower(source.name) && source.parent.exists(new_name)) {
    const struct stat other = source.parent.stat(new_name);
    if (other.st_dev != source.status.st_dev || other.st_ino != source.status.st_ino) throw host::CommandError(taken);
    // The same file under a name of its own (a hard link): a rename onto it would do nothing.
    bool listed = false;
    detail::read_folder(source.parent.fd(), [&](const dirent& entry) {
      listed = new_name == entry.d_name;
      return !listed;
    });
    if (listed) throw host::CommandError(taken);
    if (::renameat(source.parent.fd(), source.name.c_str(), source.parent.fd(), new_name.c_str()) != 0) {
      throw fs_guard::SystemError(errno);
    }
    return path_text(target);
  }
  if (source.parent.exists(new_name)) throw host::CommandError(taken);
  try {
    source.parent.rename(source.name, new_name);
  } catch (const fs_guard::SystemError& e) {
    if (e.code == EEXIST) throw host::CommandError(taken);
    throw;
  }
  return path_text(target);
}

}  // namespace folders
