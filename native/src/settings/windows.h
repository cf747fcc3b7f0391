// The settings module's part in the windows of the process: the spelling language of every web
// view and the one preferences window.
#pragma once

#include <string>
#include <string_view>

#include "host/app.h"
#include "src/settings/settings.h"

namespace settings {

inline constexpr std::string_view kPreferencesLabel = "preferences";

// The window of the preferences page: 760 by 540, centred, neither resizable nor maximizable,
// hidden until open_preferences shows it when its page has loaded.
host::WindowOptions preferences_window_options();

// Command `open_preferences` (a task): brings the preferences window to the front when it is
// open, else builds it. One process-wide lock makes the look-up and the building one step, so
// that two calls at once give one window. Throws host::CommandError with the window facility's
// text.
void open_preferences(host::App& app);

// Destroys the preferences window, if open, without asking its page (main thread). A failure is
// only a warning.
void close_preferences_window(host::App& app, const WarningSink& warn = {});

// Gives the web context the spelling language of the settings file (computed once per process):
// spell checking on, that language's dictionary, and the language as the pages' preferred one.
// Without a supported language the system's language is used. Main thread, before the first web
// view is built.
void apply_spelling_language(host::App& app, const WarningSink& warn = {});

// Gives the windows' menus and dialogs the light or dark variant of the GTK theme that the pages
// show (see dark_theme_variant), from the current settings. Main thread: before the first web
// view and after every settings update.
void apply_theme_variant(host::App& app, SettingsState& state);

}  // namespace settings
