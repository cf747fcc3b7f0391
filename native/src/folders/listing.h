// Reading one folder through its descriptor, shared by the listing and the walk.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <string_view>

#include "src/fs_guard/fs_guard.h"

namespace folders::detail {

enum class Kind { Skip, Folder, File };

// What an entry of the folder `dir_fd` (on device `dev`) is to the listing and the walk: a folder
// on the same device, a regular file, or something left out (a link, a mount point, a FIFO,
// socket or device, or an entry gone meanwhile).
Kind kind_of(int dir_fd, dev_t dev, const dirent& entry);

// Calls `each` for every entry but "." and ".." of the folder whose O_PATH descriptor is `dir_fd`,
// in the system's order, until it answers false. Throws a SystemError when the folder cannot be
// read.
void read_folder(int dir_fd, const std::function<bool(const dirent&)>& each);

}  // namespace folders::detail
