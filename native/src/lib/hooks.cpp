#include "src/lib/hooks.h"

#include <atomic>
#include <cstdio>

#include "src/lib/states.h"
#include "src/settings/windows.h"

namespace lib {

bool is_document_window(const std::string& label) {
  if (label == "main") return true;
  if (label.rfind("doc-", 0) != 0) return false;
  const std::string digits = label.substr(4);
  if (digits.empty() || digits.size() > 20) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_last_document_window(host::App& app, const std::string& label) {
  if (!is_document_window(label)) return false;
  for (const auto& other : app.window_labels()) {
    if (other != label && is_document_window(other)) return false;
  }
  return true;
}

void log_warn(std::string_view, std::string_view) {}

namespace {
void log_settings_warning(std::string_view text) { log_warn(settings::kLogTarget, text); }
}  // namespace

void close_preferences_window(host::App& app) { settings::close_preferences_window(app, log_settings_warning); }

void prepare_web_views(host::App& app) { settings::apply_spelling_language(app, log_settings_warning); }
void close_export_windows(host::App&) {}
void forget_document(host::App& app, const std::string& label) {
  app.state<DocumentState>().forget_document(label);
}
void forget_root(host::App&, const std::string&) {}
void forget_start_path(host::App&, const std::string&) {}
void forget_open_paths(host::App&, const std::string&) {}
void note_focused(host::App&, const std::string&) {}
void note_page_load(host::App&, const std::string&) {}
updates::Updater updater_of(host::App& app) {
  const auto& context = app.context();
  return {context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front(), context.updater.pubkey,
          context.version, std::nullopt};
}

void install_armed_update(host::App& app) {
  updates::install_armed_update(app.state<UpdateState>(), updater_of(app), updates::running_executable());
}

void on_second_start(host::App&, const std::vector<std::string>& args, const std::string& cwd) {
  std::fprintf(stderr, "scribbet: a later start handed over %zu argument(s) from %s\n", args.size(), cwd.c_str());
}

void open_start_windows(host::App& app) {
  host::WindowOptions main;
  main.label = "main";
  main.title = "Scribbet";
  main.url = "/index.html";
  main.width = 1100;
  main.height = 750;
  main.resizable = true;
  main.zoomHotkeys = false;
  app.create_window(main);
}

std::string open_automation_window(host::App& app) {
  static std::atomic<int> counter{0};
  host::WindowOptions options;
  options.label = "doc-" + std::to_string(900000 + ++counter);
  options.title = "Scribbet";
  options.width = 1100;
  options.height = 750;
  app.create_window(options);
  return options.label;
}

}  // namespace lib
