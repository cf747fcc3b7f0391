/*
 * Lists the entries of a folder beneath a window's root and creates or renames entries there.
 * FolderState maps window labels to roots under a mutex, and set_folder_root stores a root only
 * once it has been validated. The other commands take the root as an argument, resolve the given
 * path beneath it through fs_guard and then work on the descriptor that was reached. Listing reads
 * raw directory entries, classifies them, and keeps a bounded selection ordered by listed_before.
 * Failures leave as host::CommandError with readable text or as fs_guard::SystemError with an
 * errno.
 */
#include "src/folders/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <glib.h>

#include "host/command_error.h"
#include "src/folders/listing.h"
#include "src/fs_guard/fs_guard.h"

namespace folders {

namespace {

using fs_guard::Resolved;

// Paths handed back to callers pass through here, since JSON strings must be valid UTF-8. A path
// with other bytes is refused, not altered, because an altered one would no longer name the same
// entry.
std::string path_text(std::string path) {
  if (!fs_guard::is_valid_utf8(path)) throw host::CommandError(fs_guard::kNotUnicode);
  return path;
}

// Unlike resolve_target, this accepts the root itself, so entries can be listed or created
// directly in it.
fs_guard::BeneathDir resolve_subfolder(const std::string& root, std::string_view path) {
  return fs_guard::resolve_beneath(root, path).as_dir();
}

// Unicode lower case, for telling a rename that only changes letter case.
std::string lower(std::string_view text) {
  // GLib takes the length in bytes, so the view need not end in a null, and returns a new string
  // that must be released with g_free.
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(folded);
  g_free(folded);
  return out;
}

// An entry of a listing with what orders it: its name folded to one letter case.
struct Listed {
  FolderEntry entry;
  std::string folded;
  bool hidden = false;
  bool folder = false;
};

// The input must be valid UTF-8, which folder_entries checks before calling. Pure ASCII names skip
// the GLib call and its allocation; both branches lower A to Z alike, so their results can be
// compared with each other.
std::string fold(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(name);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
  std::string out(folded);
  g_free(folded);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares folded names with each run of digits taken as its number (file2 before file10).
int compare_names(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      // Leading zeros are skipped but the last digit stays, so "000" becomes "0" and never an
      // empty run.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros the longer run is the larger number: for file2 and file10 the
      // lengths are 1 and 2, so file2 comes first. Runs of equal length compare as text, which
      // gives numeric order without a conversion that long runs could overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (const int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj)); c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    // The unsigned comparison puts UTF-8 bytes from 0x80 up after ASCII, whether or not char is
    // signed on the platform.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

// The order in which a large folder's first entries are chosen: the tree's order (folders first,
// then names) with the hidden names it leaves out at the end.
bool listed_before(const Listed& a, const Listed& b) {
  if (a.hidden != b.hidden) return b.hidden;
  if (a.folder != b.folder) return a.folder;
  if (const int c = compare_names(a.folded, b.folded); c != 0) return c < 0;
  // Names such as "A1" and "a01" tie once folded, so the raw bytes decide. Names within a folder
  // are unique, which leaves no ties and a repeatable choice of entries.
  return a.entry.name < b.entry.name;
}

}  // namespace

Resolved resolve_target(const std::string& root, std::string_view path) {
  Resolved r = fs_guard::resolve_beneath(root, path);
  if (r.is_root()) throw host::CommandError(kRootUnchangeable);
  return r;
}

namespace detail {

// A regular file is recognised from d_type alone, without a stat. Folders still need one for the
// mount check, as do entries whose file system reports DT_UNKNOWN. An entry that vanished since it
// was read fails the stat and is skipped.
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
  // Opening "." anew gives the stream its own read position, so dir_fd can be read again later.
  // After fdopendir succeeds the stream owns fd, and closedir closes both.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw fs_guard::SystemError(errno);
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    // Saved first, because close may overwrite errno.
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

// Accepts 1 to 10 ASCII letters or digits: "TXT" gives "txt", while ".txt" fails on its dot.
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
  // Validation comes before set_root, so a refused path leaves the window's previous root in
  // place.
  std::string root = path_text(fs_guard::existing_local_folder(path));
  state.set_root(label, root);
  return root;
}

FolderListing folder_entries(const std::string& root, const std::string& path) {
  const fs_guard::BeneathDir folder = resolve_subfolder(root, path);
  struct stat own {};
  if (::fstat(folder.fd(), &own) != 0) throw fs_guard::SystemError(errno);
  // Up to the cap the entries stay in the system's order; past it they become a heap whose top is
  // the last of those kept, replaced whenever an entry that comes before it is read.
  std::vector<Listed> kept;
  bool more = false;
  std::size_t read = 0;
  detail::read_folder(folder.fd(), [&](const dirent& entry) {
    // Skipped entries count too. Reading entry 200,001 ends the loop with the counter above the
    // cap, which is how `more` is later set.
    if (++read > kMaxListingRead) return false;
    const std::string_view name = entry.d_name;
    if (!fs_guard::is_valid_utf8(name)) return true;
    const detail::Kind kind = detail::kind_of(folder.fd(), own.st_dev, entry);
    if (kind == detail::Kind::Skip) return true;
    const bool is_folder = kind == detail::Kind::Folder;
    Listed listed{{std::string(name), "", is_folder ? "folder" : "file"}, fold(name), name.starts_with('.'), is_folder};
    if (kept.size() == kMaxListing) {
      // The heap is built once, when the 5,001st eligible entry arrives. From then on `more` also
      // means that `kept` is a heap.
      if (!more) std::make_heap(kept.begin(), kept.end(), listed_before);
      more = true;
      if (!listed_before(listed, kept.front())) return true;
      std::pop_heap(kept.begin(), kept.end(), listed_before);
      kept.pop_back();
    }
    // The path is built only for entries that are kept, sparing that work for those dropped above.
    listed.entry.path = path_text(folder.child_path(name));
    kept.push_back(std::move(listed));
    if (more) std::push_heap(kept.begin(), kept.end(), listed_before);
    return true;
  });
  // If only the read cap stopped the loop, `kept` was never a heap and stays in the system's
  // order.
  if (more) std::sort_heap(kept.begin(), kept.end(), listed_before);
  FolderListing listing;
  listing.more = more || read > kMaxListingRead;
  listing.entries.reserve(kept.size());
  for (Listed& listed : kept) listing.entries.push_back(std::move(listed.entry));
  return listing;
}

void to_json(nlohmann::json& j, const FolderListing& listing) {
  j = nlohmann::json{{"entries", listing.entries}, {"more", listing.more}};
}

void to_json(nlohmann::json& j, const FileListing& listing) {
  j = nlohmann::json{{"files", listing.files}, {"more", listing.more}};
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
    // The create call itself reports a taken name, so no earlier check can go stale before it.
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
  // Renaming to the same name succeeds without touching the disk.
  if (new_name == source.name) return path_text(target);

  const std::string taken = new_name + " already exists";
  // On a volume that ignores letter case, a name that differs only in case opens the source
  // itself: that rename changes the name in place.
  if (lower(new_name) == lower(source.name) && source.parent.exists(new_name)) {
    const struct stat other = source.parent.stat(new_name);
    // Device and inode together identify a file, so a mismatch means another entry holds the name.
    if (other.st_dev != source.status.st_dev || other.st_ino != source.status.st_ino) throw host::CommandError(taken);
    // The same file under a name of its own (a hard link): a rename onto it would do nothing.
    bool listed = false;
    // Looks for the exact spelling among the folder's entries. Renaming "Notes" to "notes" where
    // case is ignored finds only "Notes" and goes ahead; finding "notes" as well means a second
    // link.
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
    // Covers a name that was taken after the exists check.
    if (e.code == EEXIST) throw host::CommandError(taken);
    throw;
  }
  return path_text(target);
}

}  // namespace folders
