/*
 * Connects the callbacks that run_app registers to the modules that do the work. Most functions
 * fetch a managed state from the application by its type and forward a single call, keyed by the
 * window's label, so those states must be registered with the builder before such a hook runs.
 * Handling a lost page and putting together the updater's settings are the two places with
 * decisions of their own.
 */
#include "src/lib/hooks.h"

#include <atomic>
#include <cstdio>

#include "host/log.h"
#include "src/export/export.h"
#include "src/lib/states.h"
#include "src/settings/windows.h"
#include "src/startup/startup.h"
#include "src/windows/windows.h"

namespace lib {

bool is_last_document_window(host::App& app, const std::string& label) {
  return windows::is_last_document_window(app, label);
}

void log_warn(std::string_view target, std::string_view text) { host::log_warn(target, text); }

namespace {
// Fixes the log target, so that the settings functions can take a callback with the text as its
// one argument.
void log_settings_warning(std::string_view text) { log_warn(settings::kLogTarget, text); }
}  // namespace

void close_preferences_window(host::App& app) { settings::close_preferences_window(app, log_settings_warning); }

void prepare_web_views(host::App& app) {
  settings::apply_spelling_language(app, log_settings_warning);
  settings::apply_theme_variant(app, app.state<SettingsState>());
}
void close_export_windows(host::App& app) { exports::close_export_windows(app); }
void forget_document(host::App& app, const std::string& label) {
  app.state<DocumentState>().forget_document(label);
}
void forget_root(host::App& app, const std::string& label) { app.state<FolderState>().forget_root(label); }
void forget_start_path(host::App& app, const std::string& label) { app.state<WindowState>().forget_start_path(label); }
void forget_open_paths(host::App& app, const std::string& label) { app.state<WindowState>().forget_open_paths(label); }
void note_focused(host::App& app, const std::string& label) { app.state<WindowState>().note_focused(label); }
void note_page_load(host::App& app, const std::string& label) { app.state<WindowState>().note_page_load(label); }

void keep_lost_page_document(host::App& app, const std::string& label, std::string& notice) {
  // For any other window `notice` stays as the caller passed it.
  if (!windows::is_document_label(label)) return;
  const documents::LostPage lost = app.state<DocumentState>().page_lost(label);
  auto& windows = app.state<WindowState>();
  // A start path the lost page had not taken yet is dropped too when the document is not opened again.
  if (lost.reopen) {
    // The document is handed back as the window's start path. `lost.document` is dereferenced
    // unchecked, so page_lost must fill it whenever it sets `reopen`.
    windows.set_start_path(label, *lost.document, false);
  } else if (lost.losses > 1) {
    // After a first loss without reopening (`losses` 1) a waiting start path is kept; from the
    // second loss on it is dropped.
    windows.forget_start_path(label);
  }
  notice = documents::lost_page_notice(lost);
}
updates::Updater updater_of(host::App& app) {
  const auto& context = app.context();
  // Only the first configured endpoint is used. An empty list gives an empty string, since front()
  // on an empty vector is undefined.
  return {context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front(), context.updater.pubkey,
          context.version, context.updater.caFile};
}

void install_armed_update(host::App& app) {
  updates::install_armed_update(app.state<UpdateState>(), updater_of(app), updates::running_executable());
}

void on_second_start(host::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  startup::on_second_start(app, args, cwd);
}

void open_start_windows(host::App& app, const std::vector<std::string>& args) {
  windows::open_start_windows(app, startup::start_arguments(args));
}

std::string open_automation_window(host::App& app) { return windows::open_automation_window(app); }

}  // namespace lib
