// What the application's hooks call. Each operation belongs to a later module and does nothing
// here until that module lands; then its body moves there and this file forwards to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "src/updates/updates.h"

namespace lib {

// True when `label` is a document window and no other document window is open.
bool is_last_document_window(host::App& app, const std::string& label);

void close_preferences_window(host::App& app);
// Settings of the web context that every web view follows; run once before the first one.
void prepare_web_views(host::App& app);
// Records of a log target. The program installs no log sink, so they go nowhere.
void log_warn(std::string_view target, std::string_view text);
void close_export_windows(host::App& app);
void forget_document(host::App& app, const std::string& label);
void forget_root(host::App& app, const std::string& label);
void forget_start_path(host::App& app, const std::string& label);
void forget_open_paths(host::App& app, const std::string& label);
void note_focused(host::App& app, const std::string& label);
void note_page_load(host::App& app, const std::string& label);
// A document window's page was lost: its reloaded page gets back its document and kept text, or
// less after losses in a row, and `notice` (what the user is told) says what.
void keep_lost_page_document(host::App& app, const std::string& label, std::string& notice);
void install_armed_update(host::App& app);
// The updater of this build: its endpoint and key, and the running version.
updates::Updater updater_of(host::App& app);
// A later start of the program handed over its arguments (program name first) and working folder.
void on_second_start(host::App& app, const std::vector<std::string>& args, const std::string& cwd);
// Creates the start windows from the program's arguments (the program name first): `main` with
// the first start path, a window of its own for each further one.
void open_start_windows(host::App& app, const std::vector<std::string>& args);
// A document window for an automation session (tests only); answers its label.
std::string open_automation_window(host::App& app);

}  // namespace lib
