#include "src/settings/windows.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "host/command_error.h"
#include "host/runtime.h"

namespace settings {
namespace {

// Held by open_preferences alone, from the look-up to the end of the building. A std::mutex is
// never left broken: a failing call releases it on the way out.
std::mutex g_preferences_open_lock;

// Whether the preferences window built last has been shown, its page loaded; main thread only.
std::shared_ptr<bool> g_preferences_shown;

}  // namespace

host::WindowOptions preferences_window_options() {
  host::WindowOptions options;
  options.label = std::string(kPreferencesLabel);
  options.url = "/preferences.html";
  options.title = "Preferences";
  options.width = 760;
  options.height = 540;
  options.centered = true;
  options.resizable = false;
  options.maximizable = false;
  // Shown by open_preferences once its page has loaded: shown at once, it stood blank while the
  // page started.
  options.visible = false;
  return options;
}

void open_preferences(host::App& app) {
  std::lock_guard guard(g_preferences_open_lock);
  host::call_on_main([&] {
    const std::string label(kPreferencesLabel);
    try {
      if (app.window(label)) {
        // A window whose page still loads shows itself when the page has loaded.
        if (!g_preferences_shown || *g_preferences_shown) app.present_window(label);
      } else {
        host::WindowOptions options = preferences_window_options();
        auto shown = std::make_shared<bool>(false);
        g_preferences_shown = shown;
        options.onLoad = [&app, shown](host::LoadPhase phase) {
          if (phase != host::LoadPhase::Finished || *shown) return;
          *shown = true;
          app.present_window(std::string(kPreferencesLabel));
        };
        app.create_window(options);
      }
    } catch (const host::CommandError&) {
      throw;
    } catch (const std::exception& error) {
      throw host::CommandError(error.what());
    }
  });
}

void close_preferences_window(host::App& app, const WarningSink& warn) {
  const std::string label(kPreferencesLabel);
  if (!app.window(label)) return;
  try {
    app.destroy_window(label);
  } catch (const std::exception& error) {
    if (warn) warn(std::string("could not close the preferences window: ") + error.what());
  }
}

void apply_spelling_language(host::App& app, const WarningSink& warn) {
  const std::optional<SpellingLanguage>& language = cached_spellcheck_language(warn);
  if (!language) {
    app.set_spell_checking({});
    return;
  }
  app.set_preferred_languages({language->tag});
  if (app.set_spell_checking({language->dictionary}).empty() && warn) {
    warn("no spelling dictionary for " + language->tag + " is installed (the hunspell package of " +
         "that language provides " + language->dictionary + ")");
  }
}

void apply_theme_variant(host::App& app, SettingsState& state) {
  nlohmann::json values;
  try {
    values = read_settings(state);
  } catch (const host::CommandError&) {
    return;  // unusable settings show the default theme, which follows the system
  }
  app.set_dark_theme(dark_theme_variant(values));
}

}  // namespace settings
