// Moving an entry of the open folder to the freedesktop Trash through GIO, so that file managers
// can restore it.
//
// GIO moves the entry by its path, and a path can be redirected by a folder swapped for a link
// after it was checked. So GIO is handed the entry through the descriptor of the folder that was
// reached ("/proc/self/fd/N/name"): the kernel resolves that to the pinned folder itself. GIO
// then records that path as the entry's origin, so the record is rewritten to the real path
// right after. The home trash is the one GIO picks for such a path; an entry on another volume
// goes to that volume's trash by its real path, as GIO finds that trash from the path.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <gio/gio.h>

#include "host/command_error.h"
#include "src/folders/folders.h"

namespace folders {

namespace {

template <typename T>
using GPtr = std::unique_ptr<T, void (*)(gpointer)>;

std::string text_of(gchar* owned) {
  std::string out = owned ? owned : "";
  g_free(owned);
  return out;
}

// The "Path=" value of a trash record, unescaped; empty when it has none.
std::string recorded_path(const std::string& contents) {
  const std::string key = "\nPath=";
  const std::size_t at = contents.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  const std::size_t end = contents.find('\n', start);
  const std::string value = contents.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return text_of(g_uri_unescape_string(value.c_str(), nullptr));
}

// Rewrites the home trash's record whose origin is `pinned` to name `real`. The trashed entry is
// named after the original name up to its first dot, so only records starting so are read.
void fix_record(const std::string& pinned, const std::string& name, const std::string& real) {
  const std::string info = std::string(g_get_user_data_dir()) + "/Trash/info";
  const std::string prefix = name.substr(0, name.find('.'));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(info.c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string file = entry->d_name;
    if (!file.starts_with(prefix) || !file.ends_with(".trashinfo")) continue;
    const std::string record = info + "/" + file;
    gchar* raw = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(record.c_str(), &raw, &size, nullptr)) continue;
    const std::string contents(raw, size);
    g_free(raw);
    if (recorded_path(contents) != pinned) continue;
    const std::string escaped = text_of(g_uri_escape_string(real.c_str(), "/", TRUE));
    const std::size_t start = contents.find("\nPath=") + 6;
    const std::size_t end = contents.find('\n', start);
    std::string fixed = contents.substr(0, start) + escaped + (end == std::string::npos ? "\n" : contents.substr(end));
    g_file_set_contents(record.c_str(), fixed.c_str(), static_cast<gssize>(fixed.size()), nullptr);
    return;
  }
}

void trash_by_path(const std::string& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()), g_object_unref);
  GError* error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) {
    std::string message = error ? error->message : "The entry could not be moved to the Trash";
    g_clear_error(&error);
    throw host::CommandError(message);
  }
}

}  // namespace

void trash_entry(const std::string& root, const std::string& path) {
  const fs_guard::Resolved target = resolve_target(root, path);
  struct stat folder {};
  struct stat home {};
  const bool home_volume = ::fstat(target.parent.fd(), &folder) == 0 && ::stat(g_get_home_dir(), &home) == 0 &&
                           folder.st_dev == home.st_dev;
  if (!home_volume) {
    trash_by_path(target.path);
    return;
  }
  const std::string pinned = "/proc/self/fd/" + std::to_string(target.parent.fd()) + "/" + target.name;
  trash_by_path(pinned);
  fix_record(pinned, target.name, target.path);
}

}  // namespace folders
