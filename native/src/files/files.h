// Whole text files: reading, the atomic write, and file status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "host/command_error.h"
#include "src/fs_guard/fs_guard.h"

namespace files {

// The status of one regular file as the page sees it.
struct FileStat {
  // Last-write time in whole milliseconds since 1970-01-01 UTC; 0 before 1970, the largest value on overflow.
  std::uint64_t modifiedMs = 0;
  // Length in bytes.
  std::uint64_t size = 0;
  // Which file this is and which version of it, as far as the system tells: device and inode, and the
  // last-write and last-change times to the nanosecond. Another program's save changes it even when
  // the time in milliseconds and the length stay the same (a file renamed over this one, say). Where
  // the times cannot tell a later change (see times_cannot_tell), it also holds a hash of the content,
  // so that a change in the same second, which keeps every time, still changes the stamp.
  std::string stamp;

  bool operator==(const FileStat&) const = default;
};

// {"modifiedMs": …, "size": …, "stamp": …}
void to_json(nlohmann::json& j, const FileStat& stat);
// A missing status becomes null.
void to_json(nlohmann::json& j, const std::optional<FileStat>& stat);

// Texts of the errors this module gives besides the system's own.
inline constexpr const char* kNotUtf8 = "File is not valid UTF-8";
// A write that expected a version of its target found another one right before it would replace it.
inline constexpr const char* kChangedOnDisk = "The file was changed on disk by another program";
inline constexpr const char* kGoneAfterWrite = "The file is gone after writing it";
// A folder, FIFO, socket or device where a file is read or written.
inline constexpr const char* kNotRegularFile = fs_guard::kNotAFile;

// The largest file `read_text_file` opens. On a machine busy with other work (the load three times
// its cores, and varying) a text of 1 MB became editable after 40 s, 2 MB after 100 s, 4 MB after 54 s;
// a quiet machine opens 1 MB in 7 to 12 s. Larger texts keep the user waiting for minutes.
inline constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{4} << 20;
// The refusal of a larger file: its size in MB with one decimal, cut down ("4.5 MB"), or "more than 4 MB"
// when the size is not known or comes to 4.0 MB so.
std::string too_large_text(std::optional<std::uint64_t> size);

// The system's message for an errno value followed by " (os error N)".
using host::system_error_text;

// The temporary file beside `target` that `atomic_write` uses: "." + file name + "." + process id + ".tmp".
// For a name too long for that to fit in 255 bytes, the name is cut and followed by a hash of the whole
// name: "." + cut name + "~" + 16 hex digits + "." + process id + ".tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);
std::filesystem::path temp_path_for(const std::filesystem::path& target, long pid);

// Writes `bytes` as the whole new content of `target`: the bytes go to the temporary file beside it, which
// is flushed to disk and then moved over the target, so the target is always either the old or the new
// content. The new file keeps the permission bits of the file it replaces. A target that is a link is
// followed to the name it finally points at, and the write goes beside that and replaces it: the link
// stays a link, and a dangling one comes to point at the new file. Writes of one target inside this
// process take turns.
// On failure the target is unchanged, the temporary file is gone, and host::CommandError carries the system
// error text (a read-only target gives the permission error). After a successful write, the target's
// temporary files that earlier processes of this user left behind (processes no longer running) are removed.
void atomic_write(const std::filesystem::path& target, std::string_view bytes);
// The same, where the target must still be the `expected` version (a stamp of it given before) right
// before the new file is moved over it; otherwise the write fails with kChangedOnDisk, the target
// left as the other writer made it. What is left open is the rename itself.
void atomic_write_expecting(const std::filesystem::path& target, std::string_view bytes, const std::string& expected);

// For tests: runs in every write that expects a version, after its temporary file is flushed and
// before the target is checked and replaced (another writer may then step in). The program sets none.
void set_before_final_check(std::function<void()> hook);

// Whether `now`, a stamp taken given the `known` one (stat_file), is the same version of the file:
// the same identity and times, and the same content where both tell it. A hash on one side only
// was either found unchanged (and left out) or not needed: the times told a change.
bool same_version(std::string_view known, std::string_view now);

// Whether a later change of a file with these times could leave them as they are, at `now`: times
// without sub-second parts (a file system that keeps whole seconds, or two), or a last change in
// the second before `now` or later (a change in the same second may keep the same times).
bool times_cannot_tell(const struct stat& status, const struct timespec& now);

// Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with its error, as any failed
// write does, instead of ending the process with SIGXFSZ. Called once at start-up.
void fail_writes_past_size_limit();

// Status of `path`, following links: none when nothing is there (or a folder on the way is missing, or a
// link dangles) or when it is not a regular file. Other failures throw host::CommandError. When the
// `known` stamp given earlier holds a hash of the content, the content is hashed again, so that the
// two compare (same_version).
std::optional<FileStat> stat_file(const std::string& path, std::string_view known = {});

// Command bodies.
std::string read_text_file(const std::string& path);
FileStat write_text_file(const std::string& path, const std::string& contents,
                         const std::optional<std::string>& expected = std::nullopt);
std::optional<FileStat> file_stat(const std::string& path, const std::optional<std::string>& known = std::nullopt);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace files
