// The open folder of each document window: its root, and the seven commands that list, walk,
// create, rename and move to the Trash inside it. Every path a command takes is resolved beneath
// the root one name at a time (fs_guard), and each act happens relative to the descriptor of the
// folder that was reached, so a link swapped in on the way cannot lead it outside the root.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/fs_guard/fs_guard.h"

namespace folders {

inline constexpr char kNoFolderOpen[] = "No folder is open";
inline constexpr char kRootUnchangeable[] = "The open folder itself cannot be changed here";
inline constexpr char kNoParent[] = "The path has no folder";

inline constexpr std::size_t kMaxExtensions = 20;
inline constexpr std::size_t kMaxExtensionLength = 10;
inline constexpr int kMaxDepth = 20;
inline constexpr std::size_t kMaxWalkEntries = 200000;
inline constexpr std::size_t kMaxWalkFiles = 10000;
inline constexpr std::size_t kMaxListing = 5000;
// The most entries one listing reads to choose its 5,000, so that its time stays bounded too.
inline constexpr std::size_t kMaxListingRead = 200000;

// The root of every window, by label. The lock is held for one map operation only, never across
// file-system work.
class FolderState {
 public:
  void set_root(const std::string& label, std::string root);
  void forget_root(const std::string& label) noexcept;
  // A copy of the window's root; throws kNoFolderOpen when it has none.
  std::string root_of(const std::string& label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> roots_;
};

// One entry of a folder listing; `kind` is "folder" or "file".
struct FolderEntry {
  std::string name;
  std::string path;
  std::string kind;
  bool operator==(const FolderEntry&) const = default;
};
void to_json(nlohmann::json& j, const FolderEntry& entry);

// The entry at `path` inside the root, refusing the root itself.
fs_guard::Resolved resolve_target(const std::string& root, std::string_view path);

// `"name" is not a valid name`.
std::string invalid_name_text(std::string_view name);

// The lower-case extension, or throws `"text" is not a valid extension`.
std::string check_extension(std::string_view text);

// The canonical root the window now has (links on the way resolved). Throws the path policy's texts.
std::string set_folder_root(FolderState& state, const std::string& label, const std::string& path);

// What a listing gives: its entries, and whether the folder holds more than it gives.
struct FolderListing {
  std::vector<FolderEntry> entries;
  bool more = false;
};
void to_json(nlohmann::json& j, const FolderListing& listing);  // {"entries": [...], "more": bool}

// The entries of a folder inside the root (the root itself too). Links, mount points, special files
// and names that are not valid UTF-8 are left out. A folder of at most 5,000 entries is given whole,
// in the system's order; of a larger one, the first 5,000 in the order a reader of the tree sees
// (folders before files, names by their letters without case and by the value of their numbers,
// hidden names last), sorted so, and `more` is set. Memory stays bounded by the 5,000 kept; at most
// 200,000 entries are read.
FolderListing folder_entries(const std::string& root, const std::string& path);

// What the walk gives: the files it found, and whether it stopped at a cap before it saw them all.
struct FileListing {
  std::vector<std::string> files;
  bool more = false;
};
void to_json(nlohmann::json& j, const FileListing& listing);  // {"files": [...], "more": bool}

// The files below the root whose extension is one of `extensions` (compared in ASCII lower case),
// depth first, a folder's own files before its subfolders'. Hidden names, links, mount points and
// folders deeper than 20 levels are not entered; the walk stops at 200,000 entries or 10,000 files
// and answers what it found, with `more` set.
FileListing collect_files(const std::string& root, const std::vector<std::string>& extensions);

// A new empty file or folder `name` in the folder `folder`; answers its path.
std::string create_file_in(const std::string& root, const std::string& folder, const std::string& name);
std::string create_folder_in(const std::string& root, const std::string& folder, const std::string& name);

// Renames the entry at `path` (not the root) to `new_name` in the same folder, never replacing
// another entry; answers the new path.
std::string rename_entry(const std::string& root, const std::string& path, const std::string& new_name);

// Moves the entry at `path` (not the root), a folder with everything in it, to the freedesktop
// Trash through GIO. A volume without a trash fails with GIO's message; nothing is deleted.
void trash_entry(const std::string& root, const std::string& path);

}  // namespace folders
