#include "src/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <compare>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "host/command_error.h"

namespace files {

namespace fs = std::filesystem;

void to_json(nlohmann::json& j, const FileStat& stat) {
  j = nlohmann::json{{"modifiedMs", stat.modifiedMs}, {"size", stat.size}, {"stamp", stat.stamp}};
}

void to_json(nlohmann::json& j, const std::optional<FileStat>& stat) {
  if (stat) {
    to_json(j, *stat);
  } else {
    j = nullptr;
  }
}


namespace {

[[noreturn]] void fail(int error_number) { throw host::CommandError(system_error_text(error_number)); }

// Records for the `app_lib::files` target. The program installs no log sink, so they go nowhere.
void log_warn(const std::string& /*text*/) {}

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the length of the longest
// prefix of a sequence that starts there (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 3;
  } else if (c == 0xED) {
    n = 3, hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    n = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
      bad = k;
      return 0;
    }
  }
  return n;
}

// The text with every ill-formed part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

void refuse_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) fail(EINVAL);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes of one target take turns: they share one temporary name. Targets are told apart by the folder's
// identity and the temporary name, so that two spellings of one folder meet at one lock.
struct TargetKey {
  dev_t device;
  ino_t inode;
  std::string temp_name;
  auto operator<=>(const TargetKey&) const = default;
};

struct TargetSlot {
  std::mutex turn;
  int users = 0;
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<TargetKey, TargetSlot>& registry() {
  static std::map<TargetKey, TargetSlot> slots;
  return slots;
}

class TargetTurn {
 public:
  explicit TargetTurn(TargetKey key) {
    {
      std::lock_guard guard(registry_mutex());
      slot_ = registry().try_emplace(std::move(key)).first;
      ++slot_->second.users;
    }
    slot_->second.turn.lock();
  }
  TargetTurn(const TargetTurn&) = delete;
  TargetTurn& operator=(const TargetTurn&) = delete;
  ~TargetTurn() {
    slot_->second.turn.unlock();
    std::lock_guard guard(registry_mutex());
    if (--slot_->second.users == 0) registry().erase(slot_);
  }

 private:
  std::map<TargetKey, TargetSlot>::iterator slot_;
};

// Removes the temporary file this write created, unless the write went through.
class TempFileGuard {
 public:
  TempFileGuard(int folder, std::string name, fs::path shown) : folder_(folder), name_(std::move(name)), shown_(std::move(shown)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (done_) return;
    if (::unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) {
      log_warn("could not remove temp file " + shown_.string() + ": " + system_error_text(errno));
    }
  }
  void dismiss() { done_ = true; }

 private:
  int folder_;
  std::string name_;
  fs::path shown_;
  bool done_ = false;
};

// Creates the temporary file without following a link. A regular file left there by an earlier failed
// write is removed and the file made afresh; anything else under that name is never written through.
int create_temp(int folder, const std::string& name, mode_t mode) {
  bool removed_leftover = false;
  for (;;) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST || removed_leftover) fail(err);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      fail(errno);
    }
    if (!S_ISREG(st.st_mode)) fail(EEXIST);
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno);
    removed_leftover = true;
  }
}

void write_all(int fd, std::string_view bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A regular file that this process may not write, or one with no write permission for anybody (which
// even the superuser's writes would otherwise ignore), counts as read-only.
bool is_read_only(int folder, const std::string& name, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return errno == EACCES || errno == EPERM;
  return false;
}

// The part of a temporary name before the process id: "." + name + "." for names that leave room, else
// "." + the name cut at a character boundary + "~" + a hash of the whole name + ".", so that the whole
// temporary name stays within 255 bytes and differs between targets.
std::string temp_stem(const std::string& raw_name) {
  constexpr std::size_t kMaxName = 255;
  constexpr std::size_t kPidAndSuffix = 20 + 4;  // the longest process id and ".tmp"
  const std::string name = utf8_lossy(raw_name);
  std::string stem = "." + name + ".";
  if (stem.size() + kPidAndSuffix <= kMaxName) return stem;
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : raw_name) hash = (hash ^ c) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const std::size_t room = kMaxName - kPidAndSuffix - 1 - 1 - 16 - 1;  // ".", "~", the hash, "."
  std::size_t cut = std::min(room, name.size());
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "." + name.substr(0, cut) + "~" + hex + ".";
}

// Removes the temporary files of `name` in the folder that processes of this user left behind when they
// ended during a write: "<stem><pid>.tmp" regular files whose process no longer runs.
void remove_leftover_temps(int folder, const std::string& name) {
  const std::string stem = temp_stem(name);
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const long own = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(stem) || !entry_name.ends_with(".tmp")) continue;
    const std::string_view digits = entry_name.substr(stem.size(), entry_name.size() - stem.size() - 4);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const long pid = std::stol(std::string(digits));
    if (pid <= 0 || pid == own) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // running, or not ours to know
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT) {
      log_warn("could not remove temp file " + std::string(entry_name) + ": " + system_error_text(errno));
    }
  }
  ::closedir(dir);
}

// The name a write of `target` lands on: a link is followed, link by link, to the name it finally
// points at (which need not exist yet), so that the write replaces what the link points to and the
// link stays; any other target is itself.
fs::path final_target(fs::path path) {
  constexpr int kMaxLinks = 40;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      fail(errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (links == kMaxLinks) fail(ELOOP);
    std::string destination(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), destination.data(), destination.size());
    if (n < 0) fail(errno);
    destination.resize(static_cast<std::size_t>(n));
    const fs::path next(destination);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

bool is_special(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

std::uint64_t modified_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(t.tv_sec), std::uint64_t{1000}, &ms) ||
      __builtin_add_overflow(ms, static_cast<std::uint64_t>(t.tv_nsec / 1000000), &ms)) {
    return UINT64_MAX;
  }
  return ms;
}

// "device:inode:mtime:ctime", each time as seconds "." nanoseconds.
std::string stamp_of(const struct stat& st) {
  char text[128];
  std::snprintf(text, sizeof text, "%llx:%llx:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return text;
}

// Separates the hash of the content from the rest of a stamp.
constexpr char kHashMark = '|';
// Files longer than this are not hashed: no document comes near it, and reading one would hold up
// every status check of it.
constexpr std::uint64_t kMaxHashedBytes = kMaxTextFileBytes * 16;

constexpr std::size_t kHashBytes = 16;

// The hash's text: its bytes in hex.
std::string hash_text(crypto_generichash_state& state) {
  unsigned char hash[kHashBytes];
  crypto_generichash_final(&state, hash, sizeof hash);
  char hex[2 * kHashBytes + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(hex);
}

// A hash (BLAKE2b, 128 bits, in hex) of a content held in memory, the same as of a file holding it.
std::optional<std::string> bytes_hash(std::string_view bytes) {
  if (sodium_init() < 0 || bytes.size() > kMaxHashedBytes) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hash_text(state);
}

// A hash (BLAKE2b, 128 bits, in hex) of the open file's content; none when it cannot be read whole.
std::optional<std::string> content_hash(int fd) {
  if (sodium_init() < 0) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  char buffer[1 << 16];
  std::uint64_t total = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxHashedBytes) return std::nullopt;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer), static_cast<std::size_t>(n));
    at += n;
  }
  return hash_text(state);
}

// A stamp's parts: the file's identity and times, and the content's hash ("" for none).
std::pair<std::string_view, std::string_view> stamp_parts(std::string_view stamp) {
  const std::size_t mark = stamp.find(kHashMark);
  if (mark == std::string_view::npos) return {stamp, {}};
  return {stamp.substr(0, mark), stamp.substr(mark + 1)};
}

// The status of the regular file `name` in `folder` (AT_FDCWD: the current folder), following
// links; none when nothing is there or it is not a regular file. Where the times cannot tell, or the
// `known` stamp holds a hash, the stamp takes the content's hash (read from the file that was
// looked at; when it cannot be read, the stamp has none). A known hash that the content still has,
// once the times can tell again, is left out: the times tell from then on (see same_version).
std::optional<FileStat> status_at(int folder, const char* name, std::string_view known) {
  struct stat st {};
  if (::fstatat(folder, name, &st, 0) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    fail(err);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool cannot_tell = times_cannot_tell(st, now);
  const auto [known_base, known_hash] = stamp_parts(known);
  const bool hashed = cannot_tell || !known_hash.empty();
  std::optional<std::string> hash;
  if (hashed && static_cast<std::uint64_t>(st.st_size) <= kMaxHashedBytes) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      const FileDescriptor file(fd);
      // The file opened is the one whose status the stamp gives.
      if (::fstat(file.get(), &st) != 0) fail(errno);
      if (!S_ISREG(st.st_mode)) return std::nullopt;
      hash = content_hash(file.get());
    }
  }
  std::string stamp = stamp_of(st);
  const bool verified = !cannot_tell && hash && stamp == known_base && *hash == known_hash;
  if (hash && !verified) stamp += kHashMark + *hash;
  return FileStat{modified_ms(st.st_mtim), static_cast<std::uint64_t>(st.st_size), std::move(stamp)};
}

std::function<void()>& before_final_check() {
  static std::function<void()> hook;
  return hook;
}

// Checks the text from `from` on and answers where the check stopped: at the end, or at a sequence the
// read has not finished yet. Throws the invalid-UTF-8 error for an ill-formed part.
std::size_t check_utf8_from(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    // Plain ASCII, eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (i >= s.size()) break;
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n > 0) {
      i += n;
      continue;
    }
    if (i + bad == s.size()) return i;  // possibly cut by the read: checked again with more bytes
    throw host::CommandError(kNotUtf8);
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void fail_writes_past_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

fs::path temp_path_for(const fs::path& target) { return temp_path_for(target, ::getpid()); }

fs::path temp_path_for(const fs::path& target, long pid) {
  return target.parent_path() / (temp_stem(target.filename().native()) + std::to_string(pid) + ".tmp");
}

void set_before_final_check(std::function<void()> hook) { before_final_check() = std::move(hook); }

bool same_version(std::string_view known, std::string_view now) {
  const auto [known_base, known_hash] = stamp_parts(known);
  const auto [now_base, now_hash] = stamp_parts(now);
  return known_base == now_base && (known_hash.empty() || now_hash.empty() || known_hash == now_hash);
}

bool times_cannot_tell(const struct stat& status, const struct timespec& now) {
  if (status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0) return true;
  return std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec) >= now.tv_sec - 1;
}

namespace {

// Writes as atomic_write says and answers the status of the file written, taken from it (not from the
// name, which another program may take right after the rename).
struct stat write_atomically(const fs::path& written, std::string_view bytes, const std::optional<std::string>& expected) {
  refuse_nul(written.native());
  const fs::path target = final_target(written);
  const fs::path temp = temp_path_for(target);
  const std::string name = target.filename().native();
  const std::string temp_name = temp.filename().native();
  const fs::path parent = target.parent_path();
  const char* folder_path = parent.empty() ? "." : parent.c_str();

  // Everything below works relative to the opened folder, so the folder cannot change under the write.
  bool can_flush_folder = true;
  int folder_fd = ::open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0 && errno == EACCES) {
    can_flush_folder = false;
    folder_fd = ::open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder_fd < 0) fail(errno);
  const FileDescriptor folder(folder_fd);
  struct stat folder_stat {};
  if (::fstat(folder.get(), &folder_stat) != 0) fail(errno);
  const TargetTurn turn(TargetKey{folder_stat.st_dev, folder_stat.st_ino, temp_name});

  struct stat existing {};
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (is_special(existing.st_mode)) throw host::CommandError(kNotRegularFile);
    if (S_ISREG(existing.st_mode) && is_read_only(folder.get(), name, existing)) fail(EACCES);
  } else if (errno != ENOENT) {
    fail(errno);
  }

  // The new file keeps the permission bits of the file it replaces (following a link); a new file gets
  // the usual default under the process's umask.
  std::optional<mode_t> kept_mode;
  struct stat followed {};
  if (::fstatat(folder.get(), name.c_str(), &followed, 0) == 0 && S_ISREG(followed.st_mode)) {
    kept_mode = followed.st_mode & 0777;
  }

  FileDescriptor file(create_temp(folder.get(), temp_name, kept_mode.value_or(0666)));
  TempFileGuard guard(folder.get(), temp_name, temp);
  if (kept_mode && ::fchmod(file.get(), *kept_mode) != 0) fail(errno);
  write_all(file.get(), bytes);
  if (::fsync(file.get()) != 0) fail(errno);
  // The written file, to take its status once it has its name.
  const FileDescriptor written_file(::dup(file.get()));
  if (written_file.get() < 0) fail(errno);
  // Linux releases the descriptor even when close reports EINTR; the data was flushed just before.
  if (::close(file.release()) != 0 && errno != EINTR) fail(errno);
  // Another program may have saved the file since the caller looked: its version is never replaced
  // unasked.
  if (expected) {
    if (before_final_check()) before_final_check()();
    const std::optional<FileStat> now = status_at(folder.get(), name.c_str(), *expected);
    if (!now || !same_version(*expected, now->stamp)) throw host::CommandError(kChangedOnDisk);
  }
  if (::renameat(folder.get(), temp_name.c_str(), folder.get(), name.c_str()) != 0) fail(errno);
  guard.dismiss();
  struct stat st {};
  if (::fstat(written_file.get(), &st) != 0) fail(errno);
  remove_leftover_temps(folder.get(), name);

  // The new content is in place; a folder that cannot be flushed does not undo that.
  if (can_flush_folder && ::fsync(folder.get()) != 0) {
    log_warn("could not flush folder " + parent.string() + ": " + system_error_text(errno));
  }
  return st;
}

}  // namespace

void atomic_write(const fs::path& target, std::string_view bytes) { write_atomically(target, bytes, std::nullopt); }

void atomic_write_expecting(const fs::path& target, std::string_view bytes, const std::string& expected) {
  write_atomically(target, bytes, expected);
}

std::optional<FileStat> stat_file(const std::string& path, std::string_view known) {
  refuse_nul(path);
  return status_at(AT_FDCWD, path.c_str(), known);
}

std::string too_large_text(std::optional<std::uint64_t> size) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string limit = std::to_string(kMaxTextFileBytes / kMiB) + " MB";
  const std::string tail = "; the editor opens files of at most " + limit;
  // Tenths of a MB, cut down, so that a size is never said larger than it is; an unknown size, or one that
  // comes to the limit itself so, is said as more than the limit.
  const std::uint64_t shown = size ? *size / kMiB * 10 + *size % kMiB * 10 / kMiB : 0;
  if (shown <= kMaxTextFileBytes * 10 / kMiB) return "The file is more than " + limit + tail;
  return "The file is " + std::to_string(shown / 10) + "." + std::to_string(shown % 10) + " MB" + tail;
}

std::string read_text_file(const std::string& path) {
  refuse_nul(path);
  // Only a regular file is opened for reading: a FIFO or a device could block the thread or never end.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  if (!S_ISREG(st.st_mode)) throw host::CommandError(kNotRegularFile);

  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) fail(errno);
  if (::fstat(file.get(), &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  if (!S_ISREG(st.st_mode)) throw host::CommandError(kNotRegularFile);

  if (static_cast<std::uint64_t>(st.st_size) > kMaxTextFileBytes) {
    throw host::CommandError(too_large_text(static_cast<std::uint64_t>(st.st_size)));
  }

  // The size is only a hint (files of /proc say 0, a file may grow): the read stops at the limit
  // whatever it says, and the text is checked as it arrives.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::size_t checked = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxTextFileBytes) throw host::CommandError(too_large_text(std::nullopt));
    bytes.append(buffer, static_cast<std::size_t>(n));
    checked = check_utf8_from(bytes, checked);
  }
  if (checked != bytes.size()) throw host::CommandError(kNotUtf8);  // a sequence cut short at the end
  return bytes;
}

FileStat write_text_file(const std::string& path, const std::string& contents, const std::optional<std::string>& expected) {
  refuse_nul(path);
  // The status is the written file's own, with the hash of the text written where the times cannot
  // tell: a version another program saves right after is not taken for it.
  const struct stat st = write_atomically(fs::path(path), contents, expected);
  struct stat there {};
  if (::stat(path.c_str(), &there) != 0) throw host::CommandError(kGoneAfterWrite);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string stamp = stamp_of(st);
  if (times_cannot_tell(st, now)) {
    if (auto hash = bytes_hash(contents)) stamp += kHashMark + *hash;
  }
  return FileStat{modified_ms(st.st_mtim), static_cast<std::uint64_t>(st.st_size), std::move(stamp)};
}

std::optional<FileStat> file_stat(const std::string& path, const std::optional<std::string>& known) {
  return stat_file(path, known.value_or(""));
}

}  // namespace files
