// The settings of the whole process: the file settings.json in the configuration folder, its
// cache, the two settings commands and the spelling language of the web views.
//
// The native side knows no schema: it keeps every key and value it is given, as long as the
// settings stay one JSON object of at most 1000 members whose written form is at most 1 MiB.
// Checking values and filling defaults is the front end's work.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/json_text.h"
#include "src/files/files.h"

namespace settings {

inline constexpr std::size_t kMaxSettingsKeys = 1000;
inline constexpr std::size_t kMaxSettingsBytes = 1048576;
// Deeper nesting (in the file or in a patch) is treated as not valid JSON, so that no reader,
// writer or copy of a settings value can exhaust the stack.
inline constexpr std::size_t kMaxNestingDepth = host::kMaxJsonNesting;

inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kLogTarget = "app_lib::settings";

// Writes the whole content of a file (the settings file) or throws; the program wires the atomic
// write of the files module here.
using FileWriter = std::function<void(const std::filesystem::path&, std::string_view)>;
// Sends an event with its payload, as data, to every web view of the process; throws on failure.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;
// Receives the module's warnings (log target kLogTarget). Empty: the warnings go nowhere.
using WarningSink = std::function<void(std::string_view text)>;

// $XDG_CONFIG_HOME/dev.quelmar.scribbet, or $HOME/.config/dev.quelmar.scribbet when
// XDG_CONFIG_HOME is unset, empty or relative. Throws host::CommandError when neither names an
// absolute folder.
std::filesystem::path config_folder();
// config_folder() joined with "settings.json".
std::filesystem::path settings_path();

// Reads the settings file. Never fails: a missing file gives an empty object silently; a file
// that cannot be read, is larger than 1 MiB, begins with a byte-order mark, is not valid JSON
// or not an object gives an empty object and a warning.
nlohmann::json load_settings(const std::filesystem::path& path, const WarningSink& warn = {});

// The written form of a settings object: two-space indentation, members in byte order of their
// keys, raw UTF-8, no byte-order mark and no final line break.
std::string settings_text(const nlohmann::json& settings);

// True when the value nests objects and arrays more than `limit` levels deep (a scalar is
// depth 0, an object of scalars depth 1).
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit);

// The managed state of this module, one per process: the cached settings object behind one lock.
// The writer, emitter and warning sink are given when the state is built, or set before any
// command runs.
class SettingsState {
 public:
  explicit SettingsState(FileWriter writer = files::atomic_write, EventEmitter emitter = {},
                         WarningSink warn = {});

  SettingsState(const SettingsState&) = delete;
  SettingsState& operator=(const SettingsState&) = delete;

  // For wiring once the program's writer and event facility exist; call before any command runs.
  void set_file_writer(FileWriter writer);
  void set_event_emitter(EventEmitter emitter);
  void set_warning_sink(WarningSink warn);

 private:
  friend nlohmann::json read_settings(SettingsState&);
  friend std::optional<std::string> update_settings(SettingsState&, const nlohmann::json&);
  friend std::optional<std::string> setting_value(SettingsState&, std::string_view);

  template <class Work>
  auto locked(Work&& work);
  void ensure_loaded(const std::filesystem::path& path);
  // Drops the cache when the file changed on disk since it was read or written (a hand edit).
  void forget_if_changed(const std::filesystem::path& path);
  void warn(const std::string& text) const;

  FileWriter writer_;
  EventEmitter emitter_;
  WarningSink warn_;

  std::mutex mutex_;
  bool poisoned_ = false;                // a task failed while holding the lock
  std::optional<nlohmann::json> values_;  // the cached settings object, once loaded
  std::string file_status_;               // the file's identity, size and time when last read or written
  bool keep_file_aside_ = false;          // the file on disk was unusable and is not yet kept
};

// Command `read_settings`: the settings object (loaded from the file on first use).
nlohmann::json read_settings(SettingsState& state);

// Command `update_settings`: merges the members of `patch` into the settings, writes the file
// and sends "settings-changed" with the whole object to every web view. Throws
// host::CommandError with the text the page receives. Answers what the user is to be told: when an
// unusable settings file was kept aside before this first write over it, where it was kept.
std::optional<std::string> update_settings(SettingsState& state, const nlohmann::json& patch);

// The value of `key` when it is a JSON string; none when it is missing, of another type, or the
// settings cannot be used (with a warning).
std::optional<std::string> setting_value(SettingsState& state, std::string_view key);

// The spelling language of the web views, from the setting `spellcheckLanguage`.
struct SpellingLanguage {
  std::string tag;         // as stored, such as "fr-FR": the web views' preferred language
  std::string dictionary;  // the spell checker's dictionary name, such as "fr_FR"
};

// The supported spelling language named by `spellcheckLanguage` (compared exactly, case
// included), or none.
std::optional<SpellingLanguage> spellcheck_language(const nlohmann::json& settings);

// The spelling language of every web view of this process, computed once, on first use, from a
// direct read of the settings file (the cache of SettingsState is neither read nor filled). A
// change of the setting takes effect at the next start of the program.
const std::optional<SpellingLanguage>& cached_spellcheck_language(const WarningSink& warn = {});

// Whether the windows' own parts (menus, dialogs) take the dark variant of the GTK theme, as the
// pages show the theme of `theme`: "Dark" true, "Light" false, a user theme the stored
// `userThemeMode`; none for "Follow System" (and anything unknown): the system decides.
std::optional<bool> dark_theme_variant(const nlohmann::json& settings);

}  // namespace settings
