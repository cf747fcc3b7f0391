#include "src/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "config/context.h"
#include "host/command_error.h"
#include "host/paths.h"
#include "host/json_text.h"

namespace settings {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kAsideSuffix = ".invalid";

constexpr std::array<std::string_view, 9> kSpellingLanguages = {
    "en-US", "en-GB", "nl-NL", "nl-BE", "fr-FR", "de-DE", "es-ES", "it-IT", "pt-PT"};

std::string system_error_text(const std::error_code& code) { return host::system_error_text(code.value()); }

// The text of a failure reported by an injected writer or emitter.
std::string failure_text(const std::exception& error) {
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system_error_text(system->code());
  }
  return error.what();
}

// Reads at most `limit` bytes of a regular file; the error code of the failing call on failure. Anything
// but a regular file (a FIFO, a device, a socket) is never read: opening does not wait for a writer.
std::error_code read_bounded(const fs::path& path, std::size_t limit, std::string& bytes, bool& regular) {
  regular = true;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {errno, std::generic_category()};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {err, std::generic_category()};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    regular = S_ISDIR(st.st_mode);  // a folder keeps the system's own text
    return {S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category()};
  }
  std::error_code result;
  bytes.clear();
  std::array<char, 65536> buffer;
  while (bytes.size() < limit) {
    std::size_t want = std::min(buffer.size(), limit - bytes.size());
    ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      result = {errno, std::generic_category()};
      break;
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return result;
}

struct Loaded {
  json values = json::object();
  bool unusable = false;  // the file exists but its content was not used
};

Loaded load_file(const fs::path& path, const WarningSink& warn) {
  auto warning = [&](const std::string& text) {
    if (warn) warn(text);
  };
  Loaded result;
  std::string bytes;
  bool regular = true;
  if (std::error_code code = read_bounded(path, kMaxSettingsBytes + 1, bytes, regular)) {
    if (code == std::errc::no_such_file_or_directory) return result;
    warning("could not read " + path.string() + ": " +
            (regular ? system_error_text(code) : std::string(files::kNotRegularFile)));
    result.unusable = true;
    return result;
  }
  if (bytes.size() > kMaxSettingsBytes) {
    warning(path.string() + " is larger than 1 MB; using the defaults");
    result.unusable = true;
    return result;
  }
  auto not_json = [&](const std::string& reason) {
    warning(path.string() + " is not valid JSON (" + reason + "); using the defaults");
    result.unusable = true;
    return result;
  };
  // The JSON reader would skip a byte-order mark on its own; the file must not have one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return not_json("it begins with a byte-order mark");
  if (host::json_text_nested_deeper_than(bytes, kMaxNestingDepth)) {
    return not_json("nested more than " + std::to_string(kMaxNestingDepth) + " levels deep");
  }
  json parsed;
  try {
    parsed = json::parse(bytes);
  } catch (const json::exception& error) {
    // Any failure of the reader (a syntax error, a number out of range) makes the file unusable.
    return not_json(error.what());
  }
  if (!parsed.is_object()) {
    warning(path.string() + " is not a JSON object; using the defaults");
    result.unusable = true;
    return result;
  }
  result.values = std::move(parsed);
  return result;
}

// How many unusable files are kept beside the settings file at most.
constexpr int kMaxAsideCopies = 100;

// Gives the entry `from` the first free name of settings.json.invalid, settings.json.invalid.1, …
// beside `path`, never replacing an earlier copy: a second name is linked to the entry, then its
// old name removed. Answers the name it took.
fs::path place_aside(const fs::path& from, const fs::path& path) {
  int error = 0;
  for (int n = 0; n < kMaxAsideCopies; ++n) {
    fs::path aside = path;
    aside += kAsideSuffix;
    if (n > 0) aside += "." + std::to_string(n);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), 0) == 0) {
      ::unlink(from.c_str());
      return aside;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  fs::path first = path;
  first += kAsideSuffix;
  throw host::CommandError("The unusable settings file could not be kept as " + first.filename().string() + ": " +
                           system_error_text(std::error_code(error, std::generic_category())));
}

// Keeps the unusable file at `path` beside it (see place_aside) before it is overwritten: a copy
// when it is a regular file that can be read, else the entry itself. A folder standing at the
// settings path is left where it is and fails the write with the system error.
fs::path keep_aside(const fs::path& path, const WarningSink& warn) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};  // gone meanwhile: nothing to keep
    throw host::CommandError(system_error_text(std::error_code(errno, std::generic_category())));
  }
  if (S_ISDIR(status.st_mode)) {
    throw host::CommandError(system_error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  fs::path kept;
  if (S_ISREG(status.st_mode)) {
    fs::path temporary = path.parent_path() / ("." + path.filename().string() + kAsideSuffix.data() + "." +
                                               std::to_string(::getpid()) + ".tmp");
    std::error_code code;
    fs::copy_file(path, temporary, fs::copy_options::overwrite_existing, code);
    if (!code) {
      try {
        kept = place_aside(temporary, path);
      } catch (const host::CommandError&) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
      }
    }
  }
  if (kept.empty()) kept = place_aside(path, path);
  if (warn) warn(path.string() + " could not be used; its content is kept in " + kept.string());
  return kept;
}

}  // namespace

fs::path config_folder() { return host::app_config_dir(config::kIdentifier); }

fs::path settings_path() { return config_folder() / kFileName; }

json load_settings(const fs::path& path, const WarningSink& warn) {
  return load_file(path, warn).values;
}

std::string settings_text(const json& settings) {
  // Objects are ordered maps of std::string, whose comparison is that of unsigned bytes.
  return settings.dump(2, ' ', false, json::error_handler_t::strict);
}

bool nested_deeper_than(const json& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  for (const auto& element : value) {
    if (nested_deeper_than(element, limit - 1)) return true;
  }
  return false;
}

SettingsState::SettingsState(FileWriter writer, EventEmitter emitter, WarningSink warn)
    : writer_(std::move(writer)), emitter_(std::move(emitter)), warn_(std::move(warn)) {}

void SettingsState::set_file_writer(FileWriter writer) {
  std::lock_guard guard(mutex_);
  writer_ = std::move(writer);
}

void SettingsState::set_event_emitter(EventEmitter emitter) {
  std::lock_guard guard(mutex_);
  emitter_ = std::move(emitter);
}

void SettingsState::set_warning_sink(WarningSink warn) {
  std::lock_guard guard(mutex_);
  warn_ = std::move(warn);
}

void SettingsState::warn(const std::string& text) const {
  if (warn_) warn_(text);
}

// Runs `work` under the lock. A failure other than a command error leaves the lock broken for
// good, as the settings may then be half changed.
template <class Work>
auto SettingsState::locked(Work&& work) {
  std::lock_guard guard(mutex_);
  if (poisoned_) throw host::CommandError(std::string(kPoisonedLock));
  try {
    return work();
  } catch (const host::CommandError&) {
    throw;
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

// The file's identity, size and times, or "" when it cannot be seen; compared with `known`, the
// status taken before (a hash of the content in it is taken again).
std::string file_status(const fs::path& path, std::string_view known = {}) {
  try {
    const auto stat = files::stat_file(path.string(), known);
    return stat ? stat->stamp + ":" + std::to_string(stat->size) : "";
  } catch (const host::CommandError&) {
    return "";
  }
}

void SettingsState::forget_if_changed(const fs::path& path) {
  if (values_ && file_status(path, file_status_) != file_status_) values_.reset();
}

void SettingsState::ensure_loaded(const fs::path& path) {
  if (values_) return;
  file_status_ = file_status(path);
  Loaded loaded = load_file(path, warn_);
  values_ = std::move(loaded.values);
  keep_file_aside_ = loaded.unusable;
}

json read_settings(SettingsState& state) {
  fs::path path = settings_path();
  return state.locked([&] {
    state.ensure_loaded(path);
    return *state.values_;
  });
}

std::optional<std::string> update_settings(SettingsState& state, const json& patch) {
  fs::path path = settings_path();
  std::optional<std::string> notice;
  state.locked([&] {
    state.forget_if_changed(path);
    state.ensure_loaded(path);
    if (!patch.is_object()) throw host::CommandError("The settings patch must be a JSON object");
    if (nested_deeper_than(patch, kMaxNestingDepth)) {
      throw host::CommandError("Settings are not valid JSON: nested more than " +
                               std::to_string(kMaxNestingDepth) + " levels deep");
    }

    json merged = *state.values_;
    for (const auto& [key, value] : patch.items()) merged[key] = value;
    if (merged.size() > kMaxSettingsKeys) {
      throw host::CommandError("Settings may have at most " + std::to_string(kMaxSettingsKeys) +
                               " keys");
    }
    std::string text;
    try {
      text = settings_text(merged);
    } catch (const json::type_error&) {
      throw host::CommandError("Settings are not valid UTF-8");
    }
    if (text.size() > kMaxSettingsBytes) throw host::CommandError("Settings may be at most 1 MB");

    std::error_code code;
    fs::create_directories(path.parent_path(), code);
    if (code) throw host::CommandError(system_error_text(code));

    if (state.keep_file_aside_) {
      const fs::path kept = keep_aside(path, state.warn_);
      state.keep_file_aside_ = false;
      if (!kept.empty()) {
        notice = "The settings file " + path.string() + " could not be used, so the defaults were in effect. It now " +
                 "holds the settings changed since; what it held before is kept in " + kept.string() + ".";
      }
    }

    try {
      state.writer_(path, text);
    } catch (const host::CommandError&) {
      throw;
    } catch (const std::exception& error) {
      throw host::CommandError(failure_text(error));
    }
    state.values_ = merged;
    state.file_status_ = file_status(path);

    if (state.emitter_) {
      try {
        state.emitter_(kSettingsChangedEvent, merged);
      } catch (const host::CommandError&) {
        throw;
      } catch (const std::exception& error) {
        throw host::CommandError(failure_text(error));
      }
    }
  });
  return notice;
}

std::optional<std::string> setting_value(SettingsState& state, std::string_view key) {
  fs::path path;
  try {
    path = settings_path();
  } catch (const host::CommandError& error) {
    state.warn("no settings path for " + std::string(key) + ": " + error.what());
    return std::nullopt;
  }
  try {
    return state.locked([&]() -> std::optional<std::string> {
      state.ensure_loaded(path);
      auto found = state.values_->find(key);
      if (found == state.values_->end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    });
  } catch (const host::CommandError& error) {
    state.warn("settings unusable for " + std::string(key) + ": " + error.what());
    return std::nullopt;
  }
}

std::optional<SpellingLanguage> spellcheck_language(const json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto found = settings.find("spellcheckLanguage");
  if (found == settings.end() || !found->is_string()) return std::nullopt;
  const std::string& tag = found->get_ref<const std::string&>();
  for (std::string_view language : kSpellingLanguages) {
    if (tag == language) {
      std::string dictionary = tag;
      dictionary[2] = '_';
      return SpellingLanguage{tag, dictionary};
    }
  }
  return std::nullopt;
}

std::optional<bool> dark_theme_variant(const json& settings) {
  if (!settings.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::string {
    auto found = settings.find(key);
    return found != settings.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const std::string theme = text("theme");
  if (theme.empty() || theme == "Follow System") return std::nullopt;
  if (theme == "Light" || theme == "Dark") return theme == "Dark";
  const std::string mode = text("userThemeMode");
  if (mode == "light" || mode == "dark") return mode == "dark";
  return std::nullopt;
}

const std::optional<SpellingLanguage>& cached_spellcheck_language(const WarningSink& warn) {
  static const std::optional<SpellingLanguage> language = [&]() -> std::optional<SpellingLanguage> {
    fs::path path;
    try {
      path = settings_path();
    } catch (const host::CommandError& error) {
      if (warn) warn(std::string("no settings path for the spelling language: ") + error.what());
      return std::nullopt;
    }
    return spellcheck_language(load_settings(path, warn));
  }();
  return language;
}

}  // namespace settings
