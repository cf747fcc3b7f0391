// The walk behind list_files: depth first over descriptors, with an explicit stack.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "src/folders/folders.h"
#include "src/folders/listing.h"

namespace folders {

namespace {

// A folder the walk has reached: its descriptor, device, path and depth (the root is 1).
struct Reached {
  fs_guard::UniqueFd fd;
  dev_t dev = 0;
  std::string path;
  int depth = 1;
};

// A folder set aside: its name in a reached folder, which stays open until its last child is taken.
struct Pending {
  std::shared_ptr<const Reached> parent;
  std::string name;
};

bool matches(std::string_view name, const std::vector<std::string>& extensions) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (const std::string& wanted : extensions) {
    if (wanted.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == wanted[i];
    }
    if (same) return true;
  }
  return false;
}

// Opens a set-aside folder without following a link; none when it is gone, is no longer a folder
// on the same device, or cannot be opened.
std::shared_ptr<const Reached> enter(const Pending& pending) {
  auto reached = std::make_shared<Reached>();
  reached->fd = fs_guard::UniqueFd(
      ::openat(pending.parent->fd.get(), pending.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!reached->fd) return nullptr;
  struct stat status {};
  if (::fstat(reached->fd.get(), &status) != 0 || status.st_dev != pending.parent->dev ||
      fs_guard::is_mount_root(reached->fd.get(), "")) {
    return nullptr;
  }
  reached->dev = status.st_dev;
  reached->path = pending.parent->path + "/" + pending.name;
  reached->depth = pending.parent->depth + 1;
  return reached;
}

}  // namespace

FileListing collect_files(const std::string& root, const std::vector<std::string>& extensions) {
  if (extensions.size() > kMaxExtensions) {
    throw host::CommandError("At most " + std::to_string(kMaxExtensions) + " extensions");
  }
  std::vector<std::string> wanted;
  for (const std::string& ext : extensions) wanted.push_back(check_extension(ext));

  FileListing listing;
  std::vector<std::string>& files = listing.files;
  std::shared_ptr<Reached> top = std::make_shared<Reached>();
  try {
    fs_guard::BeneathDir dir = fs_guard::BeneathDir::open_root(root);
    struct stat status {};
    if (::fstat(dir.fd(), &status) != 0) return listing;
    top->dev = status.st_dev;
    top->path = root == "/" ? "" : root;
    top->fd = fs_guard::UniqueFd(dir.fd() >= 0 ? ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0) : -1);
  } catch (const host::CommandError&) {
    return listing;  // a root that is gone or moved lists nothing
  }

  std::vector<Pending> stack;
  std::size_t read = 0;
  std::shared_ptr<const Reached> folder = top;
  bool stop = false;
  while (folder && !stop) {
    std::vector<std::string> subfolders;
    try {
      detail::read_folder(folder->fd.get(), [&](const dirent& entry) {
        if (++read > kMaxWalkEntries) {
          stop = true;
          return false;
        }
        const std::string_view name = entry.d_name;
        if (name.starts_with('.') || !fs_guard::is_valid_utf8(name)) return true;
        const detail::Kind kind = detail::kind_of(folder->fd.get(), folder->dev, entry);
        if (kind == detail::Kind::Folder) {
          if (folder->depth < kMaxDepth) subfolders.emplace_back(name);
        } else if (kind == detail::Kind::File && matches(name, wanted)) {
          if (files.size() == kMaxWalkFiles) {
            stop = true;
            return false;
          }
          files.push_back(folder->path + "/" + std::string(name));
        }
        return true;
      });
    } catch (const host::CommandError&) {
      // A folder that cannot be read is skipped; the walk goes on.
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back({folder, std::move(*it)});
    folder = nullptr;
    while (!folder && !stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      folder = enter(next);
    }
  }
  listing.more = stop;
  return listing;
}

}  // namespace folders
