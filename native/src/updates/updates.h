// Updates: the check of the update endpoint, the download and verification of the signed package,
// arming it, and replacing the program's executable with it when the program exits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace updates {

using json = nlohmann::json;

// The key of this build's package in a release document's "platforms".
inline constexpr char kPlatform[] = "linux-x86_64";
inline constexpr std::size_t kReleaseCap = 1048576;       // the release document
inline constexpr std::size_t kPackageCap = 268435456;     // the package, held in memory
inline constexpr std::chrono::seconds kCheckLimit{15};
inline constexpr std::chrono::seconds kDownloadLimit{600};
inline constexpr std::uint64_t kProgressStep = 262144;
inline constexpr std::string_view kArmedEvent = "update-armed";

inline constexpr char kAlreadyDownloading[] = "An update is already downloading.";

// What the updater works with: the build-time configuration and the running version. The CA file
// is for tests only; the program never sets it.
struct Updater {
  std::string endpoint;
  std::string pubkey;
  std::string currentVersion;
  std::optional<std::string> caFile;
};

// One available update, as a release document describes it.
struct Release {
  std::string version;
  std::string currentVersion;
  std::string notes;
  json raw;  // the whole release document
  std::string url;
  std::string signature;
};

// Whether the build's updater has a real key and endpoint (no "REPLACE_WITH_" placeholder).
bool updater_configured(const std::string& pubkey, const std::vector<std::string>& endpoints);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b` (semantic versions: numbers compared
// as numbers, a pre-release older than its release). None when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The update a release document offers, when it is newer than `current`. Throws host::CommandError
// for a document that is not one (not JSON, no version, no package for this platform, a package
// address that is not https).
std::optional<Release> read_release(std::string_view text, const std::string& current);

// {"version", "currentVersion", "notes" (trimmed, at most 4000 characters), "date"}.
json update_info(const Release& release);

// The managed state of updates, one per process.
class UpdateState {
 public:
  std::mutex availableMutex;
  std::optional<Release> available;
  std::mutex downloadedMutex;
  std::optional<std::pair<Release, std::string>> downloaded;
  std::atomic<bool> startupChecked{false};
  std::atomic<bool> armed{false};
  std::atomic<bool> downloading{false};
};

// Command bodies. `configured` tells whether the build's updater is configured.
json check_update(UpdateState& state, const Updater& updater, bool configured, bool startup);
using ProgressSink = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
// Installability (`check_installable`) is checked before anything is downloaded.
void download_update(UpdateState& state, const Updater& updater, const std::string& executable, const std::string& version,
                     const ProgressSink& progress);
// Arms the downloaded package to replace `executable` at exit; `notify` sends "update-armed".
void install_update_on_exit(UpdateState& state, const std::string& version, const std::string& executable,
                            const std::function<void(const std::string&)>& notify);

// At exit: when armed, verifies the package again and puts it in place of `executable`.
void install_armed_update(UpdateState& state, const Updater& updater, const std::string& executable);

// Throws, with the reason, unless `executable` is an existing regular file in a folder this user
// may write: the package replaces it there at exit.
void check_installable(const std::string& executable);

// The running program's executable; empty when it was replaced or removed since it started.
std::string running_executable();

}  // namespace updates
