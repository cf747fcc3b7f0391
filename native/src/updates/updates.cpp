/*
 * Finds, downloads and installs a signed update in separate steps that pass their results through
 * UpdateState. check_update stores a newer release in `available`, download_update fetches and
 * verifies its package into `downloaded`, install_update_on_exit sets `armed`, and
 * install_armed_update writes the package over the executable. The steps must run in that order,
 * and a new download disarms. `available` and `downloaded` each have their own mutex, held only
 * while the value is read or replaced, while the flags change by atomic exchange or assignment.
 * Failures reach the caller as host::CommandError, except while installing, where they are logged.
 */
#include "src/updates/updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/command_error.h"
#include "host/log.h"
#include "src/files/files.h"
#include "src/fs_guard/fs_guard.h"
#include "src/updates/http.h"
#include "src/updates/signature.h"

namespace updates {
namespace {

constexpr const char* kLogTarget = "app_lib::updates";

// Records of the log target, through the host's log.
void log_record(const std::string& level, const std::string& text) {
  // Anything but "info" goes to the warning log, and "error" is marked there only by a prefix.
  if (level == "info") {
    host::log_info(kLogTarget, text);
  } else {
    host::log_warn(kLogTarget, level == "error" ? "error: " + text : text);
  }
}

// Logs the failure and hands the text back unchanged, so a caller can log and throw in one
// expression.
std::string update_failure(const std::string& stage, const std::string& error) {
  log_record("warn", "update " + stage + " failed: " + error);
  return error;
}

[[noreturn]] void fail(const std::string& text) { throw host::CommandError(text); }

// `core` holds the numbers between the dots and `pre` the parts after the dash. An empty `pre`
// means a full release. For v1.2.0-beta.2+x, core is 1, 2, 0 and pre is "beta", "2".
struct Version {
  std::vector<unsigned long long> core;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  // Empty counts as not a number, which is how 1..0 and an empty version are refused.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Build metadata is cut before the dash is looked for, so a dash inside it, as in 1.0.0+a-b,
  // does not start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    // A dash with nothing after it, or an empty part between dots, makes the whole version
    // invalid.
    if (pre.empty()) return std::nullopt;
    for (;;) {
      const auto dot = pre.find('.');
      const auto part = pre.substr(0, dot);
      if (part.empty()) return std::nullopt;
      v.pre.emplace_back(part);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  for (;;) {
    const auto dot = core.find('.');
    const auto part = core.substr(0, dot);
    // At most 18 digits stay below 10^18, which fits in 64 bits, so stoull cannot overflow or
    // throw here.
    if (!all_digits(part) || part.size() > 18) return std::nullopt;
    v.core.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  if (v.core.size() > 4) return std::nullopt;
  return v;
}

std::string trim_unicode(const std::string& text) {
  // White space as ASCII and the common Unicode spaces (NBSP, U+2000–U+200A, U+3000, …).
  auto is_space_at = [&](std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(text[i]);
    len = 1;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return len = 2, true;
    if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) return len = 3, true;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return len = 3, true;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return len = 3, true;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return len = 3, true;
    return false;
  };
  std::size_t begin = 0, len = 0;
  while (begin < text.size() && is_space_at(begin, len)) begin += len;
  // `end` moves only past characters that are not white space, so inner spaces stay and trailing
  // ones fall off. For " a b " begin is 1 and end is 4, which gives "a b".
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const bool space = is_space_at(i, len);
    i += space ? len : 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over one lead byte, then over its continuation bytes (those of the form 10xxxxxx), so
    // a character is never cut in half. For "é1" and a count of 1 the result is the two bytes of
    // é.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

bool is_https(const std::string& url) { return url.rfind("https://", 0) == 0; }

}  // namespace

bool updater_configured(const std::string& pubkey, const std::vector<std::string>& endpoints) {
  if (trim_unicode(pubkey).empty() || pubkey.find("REPLACE_WITH_") != std::string::npos || endpoints.empty()) return false;
  for (const auto& e : endpoints) {
    if (e.find("REPLACE_WITH_") != std::string::npos) return false;
  }
  return true;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a);
  const auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  // The shorter version is filled up with zeros, so 1.0 equals 1.0.0.
  for (std::size_t i = 0; i < std::max(x->core.size(), y->core.size()); ++i) {
    const auto p = i < x->core.size() ? x->core[i] : 0;
    const auto q = i < y->core.size() ? y->core[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  // With equal numbers a full release is newer than its pre-release: 1.0.0 comes after 1.0.0-beta.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    const auto& p = x->pre[i];
    const auto& q = y->pre[i];
    if (p == q) continue;
    const bool pn = all_digits(p), qn = all_digits(q);
    // Without leading zeros, the number with fewer digits is the smaller one, and equal lengths
    // compare as text. So 2 is below 10, and numbers of any length work without conversion.
    if (pn && qn) return (p.size() != q.size() ? p.size() < q.size() : p < q) ? -1 : 1;
    // A numeric part ranks below a part with letters, so 1.0.0-1 is older than 1.0.0-a.
    if (pn != qn) return pn ? -1 : 1;
    return p < q ? -1 : 1;
  }
  // All shared parts are equal, so the longer list is newer: 1.0.0-beta.1 comes after 1.0.0-beta.
  if (x->pre.size() != y->pre.size()) return x->pre.size() < y->pre.size() ? -1 : 1;
  return 0;
}

std::optional<Release> read_release(std::string_view text, const std::string& current) {
  // The last argument turns exceptions off. Bad JSON then comes back as a discarded value, which
  // the next line reports.
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) fail("The update answer is not a release description");
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) fail("The update answer names no version");
  const auto newer = compare_versions(version->get<std::string>(), current);
  if (!newer) fail("The update answer's version " + version->get<std::string>() + " is not a version number");
  // Returns before the package is examined, so a document for the current or an older version may
  // lack one.
  if (*newer <= 0) return std::nullopt;

  // The package fields sit either at the top level or under platforms. Once platforms is present,
  // it alone counts and a top-level url is ignored.
  const json* package = &doc;
  if (const auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object() || !platforms->contains(kPlatform)) fail(std::string("The update has no package for ") + kPlatform);
    package = &(*platforms)[kPlatform];
  }
  if (!package->is_object() || !package->contains("url") || !(*package)["url"].is_string() ||
      !package->contains("signature") || !(*package)["signature"].is_string()) {
    fail(std::string("The update has no package for ") + kPlatform);
  }
  Release release;
  release.version = version->get<std::string>();
  release.currentVersion = current;
  if (const auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) release.notes = notes->get<std::string>();
  release.url = (*package)["url"].get<std::string>();
  release.signature = (*package)["signature"].get<std::string>();
  // The whole document is kept because update_info reads pub_date from it later.
  release.raw = doc;
  if (!is_https(release.url)) fail("The update package address must use https");
  return release;
}

json update_info(const Release& release) {
  json info = json::object();
  info["version"] = release.version;
  info["currentVersion"] = release.currentVersion;
  // Trimmed first, so leading white space does not use up the 4000 characters.
  info["notes"] = first_characters(trim_unicode(release.notes), 4000);
  const auto date = release.raw.find("pub_date");
  info["date"] = date != release.raw.end() && date->is_string() ? json(first_characters(date->get<std::string>(), 64)) : json();
  return info;
}

json check_update(UpdateState& state, const Updater& updater, bool configured, bool startup) {
  // exchange lets exactly one start-up check through, even when several run at once. Checks the
  // user asks for skip the flag, since `startup` is tested first.
  if (startup && state.startupChecked.exchange(true)) return nullptr;
  if (!configured) {
    log_record("info", "update check skipped: the updater public key or endpoint is a placeholder");
    return nullptr;
  }
  std::optional<Release> found;
  try {
    // The request runs without the mutex, so a slow server does not block a download from reading
    // `available`.
    const HttpAnswer answer = https_get({updater.endpoint, kCheckLimit, kReleaseCap, updater.caFile, {}});
    if (answer.status == 204) {
      found.reset();
    } else if (answer.status < 200 || answer.status > 299) {
      fail("The update server answered with status " + std::to_string(answer.status));
    } else {
      found = read_release(answer.body, updater.currentVersion);
    }
  } catch (const std::exception& e) {
    // Thrown before `available` is assigned, so a failed check keeps the release found earlier.
    throw host::CommandError(update_failure("check", e.what()));
  }
  std::lock_guard lock(state.availableMutex);
  // A successful check that found nothing newer also clears an earlier release.
  state.available = found;
  return found ? update_info(*found) : json();
}

void download_update(UpdateState& state, const Updater& updater, const std::string& executable, const std::string& version,
                     const ProgressSink& progress) {
  // A second caller is turned away before Reset exists, so it cannot clear the flag that belongs
  // to the running download.
  if (state.downloading.exchange(true)) fail(kAlreadyDownloading);
  // Clears the flag on every way out, including the exceptions below.
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag = false; }
  } reset{state.downloading};

  std::optional<Release> release;
  {
    std::lock_guard lock(state.availableMutex);
    // Works on a copy, so a check that replaces `available` during the download does not change
    // the address or signature in use.
    if (!version.empty() && state.available && state.available->version == version) release = state.available;
  }
  if (!release) fail("No update to version " + version + " is available.");
  try {
    // Checked before the request, so nothing is fetched that could not be installed afterwards.
    check_installable(executable);
  } catch (const std::exception& e) {
    throw host::CommandError(update_failure("download", e.what()));
  }

  std::string bytes;
  try {
    std::uint64_t reported = 0;
    HttpRequest request{release->url, kDownloadLimit, kPackageCap, updater.caFile, {}};
    request.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      if (received == 0) return;
      // Reports when a full step has arrived since the last report, or when the total is reached.
      // The comparison with `reported` keeps the final figure from being sent twice.
      if (received - reported >= kProgressStep || (total && received >= *total && received != reported)) {
        reported = received;
        progress(received, total);
      }
    };
    HttpAnswer answer = https_get(request);
    if (answer.status < 200 || answer.status > 299) fail("Download request failed with status: " + std::to_string(answer.status));
    // The body leaves this block only after its signature has matched the key and the release
    // version. If that throws, an earlier download stays as it was.
    verify_signature(answer.body, release->signature, read_public_key(updater.pubkey), release->version);
    bytes = std::move(answer.body);
  } catch (const std::exception& e) {
    throw host::CommandError(update_failure("download", e.what()));
  }
  // Arming applied to the earlier package, so the new one has to be armed again.
  state.armed = false;
  std::lock_guard lock(state.downloadedMutex);
  state.downloaded.emplace(std::move(*release), std::move(bytes));
}

void install_update_on_exit(UpdateState& state, const std::string& version, const std::string& executable,
                            const std::function<void(const std::string&)>& notify) {
  {
    std::lock_guard lock(state.downloadedMutex);
    if (version.empty() || !state.downloaded || state.downloaded->first.version != version) {
      fail("The update to version " + version + " is not downloaded.");
    }
  }
  try {
    // Checked again, because the program or its folder may have changed since the download.
    check_installable(executable);
  } catch (const std::exception& e) {
    throw host::CommandError(update_failure("arming", e.what()));
  }
  state.armed = true;
  // Called after the mutex is released and only once arming has succeeded.
  notify(version);
}

void install_armed_update(UpdateState& state, const Updater& updater, const std::string& executable) {
  // Clears the flag as it reads it, so one arming leads to at most one attempt.
  if (!state.armed.exchange(false)) return;
  std::optional<std::pair<Release, std::string>> taken;
  {
    std::lock_guard lock(state.downloadedMutex);
    // Takes the package out of the state. After a failed install it is gone and must be downloaded
    // and armed again.
    taken.swap(state.downloaded);
  }
  if (!taken) return;
  const auto& [release, bytes] = *taken;
  log_record("info", "installing update " + release.version);
  // Kept in the executable's own folder because rename cannot move a file across file systems.
  const std::string temp = executable + ".update-" + std::to_string(::getpid());
  try {
    // Verified again right before writing, on the same bytes that are written below.
    verify_signature(bytes, release.signature, read_public_key(updater.pubkey), release.version);
    struct stat old {};
    if (::stat(executable.c_str(), &old) != 0) fail(files::system_error_text(errno));
    // O_EXCL refuses a name that already exists, so no other file or link is written through.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old.st_mode & 07777);
    if (fd < 0) fail(files::system_error_text(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // write may take fewer bytes than asked. If 3000 of 5000 are taken, the next round starts at
      // 3000 and asks for 2000. An interrupted call is simply repeated.
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (errno != EINTR) error = errno;
    }
    // open reduces the mode by the umask, so the old mode is set again in full. With a umask of
    // 077, 0751 would otherwise end up as 0700.
    if (error == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    // The data must reach the disk before the rename. Otherwise a crash could leave the program's
    // name on an incomplete file.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Closed even after an error, and the first error is the one that is kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    // The rename swaps the file in one step, so the name refers to either the old program or the
    // complete new one.
    if (error == 0 && ::rename(temp.c_str(), executable.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temp.c_str());
      fail(files::system_error_text(error));
    }
  } catch (const std::exception& e) {
    // Logged and not thrown, so a failed install does not stop the caller.
    log_record("error", "update " + release.version + " could not be installed: " + e.what());
  }
}

void check_installable(const std::string& executable) {
  const std::string manager = ". Install the new version with your system's package manager";
  if (executable.empty()) fail("The update cannot be installed: the running program's file was replaced or removed" + manager);
  struct stat status {};
  // lstat does not follow links. A link is refused because the rename would replace the link and
  // not the program it points to.
  if (!fs_guard::is_local_absolute(executable) || ::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    fail("The update cannot be installed: " + executable + " is not a regular file" + manager);
  }
  // The package replaces the executable by a write beside it and a rename: that needs the folder.
  auto parts = fs_guard::components(executable);
  // Drops the file name and leaves the folder. The path is known to name a regular file here, so
  // there is a last part to drop.
  parts.pop_back();
  const std::string folder = fs_guard::join_components(parts);
  if (::access(folder.c_str(), W_OK) != 0) {
    fail("The update cannot be installed: the folder " + folder + " of " + executable + " cannot be written" + manager);
  }
}

std::string running_executable() {
  // realpath allocates the result when given a null buffer, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> path(::realpath("/proc/self/exe", nullptr), &std::free);
  if (!path) return {};
  // A program replaced or removed while it runs: its old name is another file now, or none.
  struct stat running {};
  struct stat named {};
  // Device and inode together identify a file. If they differ, the path now belongs to another
  // file, and the empty result makes check_installable refuse it.
  if (::stat("/proc/self/exe", &running) != 0 || ::stat(path.get(), &named) != 0 || running.st_dev != named.st_dev ||
      running.st_ino != named.st_ino) {
    return {};
  }
  return path.get();
}

}  // namespace updates
