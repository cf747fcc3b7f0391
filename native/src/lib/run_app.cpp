/*
 * Starts the program: run_app fills a builder with plugins, states, handlers and commands, builds
 * the configuration on a thread of its own, turns both into the application and runs its event
 * loop. During the loop, the small handlers at the top pass window, page and exit events on to the
 * hooks. Order matters: the settings state is created before the application it reports to, so its
 * event emitter is connected only after the build.
 */
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/context.h"
#include "host/app.h"
#include "host/clipboard.h"
#include "src/files/files.h"
#include "src/settings/settings.h"
#include "src/startup/startup.h"
#include "src/lib/dispatch.h"
#include "src/lib/hooks.h"
#include "src/lib/lib.h"
#include "src/media/media.h"
#include "src/lib/states.h"

namespace lib {
namespace {

// In bytes: 8 * 1024 * 1024 = 8388608. The error text in build_context_on_big_stack spells the
// size out, so change both together.
constexpr std::size_t kConfigStack = 8u * 1024u * 1024u;


void handle_window_event(host::App& app, host::Window& window, const host::WindowEvent& event) {
  switch (event.kind) {
    case host::WindowEventKind::Destroyed:
      // The preferences and export windows go with the last document window; left open, they would
      // keep the program running.
      if (is_last_document_window(app, window.label)) {
        close_preferences_window(app);
        close_export_windows(app);
      }
      // These entries are keyed by label, so a later window with the same label must not find
      // them.
      forget_document(app, window.label);
      forget_root(app, window.label);
      forget_start_path(app, window.label);
      forget_open_paths(app, window.label);
      break;
    case host::WindowEventKind::Focused:
      // The event also reports losing the focus, which must not change the last focused window.
      if (event.focused) note_focused(app, window.label);
      break;
    case host::WindowEventKind::PageLost:
      // A failure here costs the page its document but not the program: the exception is logged
      // and goes no further into the event loop.
      try {
        keep_lost_page_document(app, window.label, *event.notice);
      } catch (const std::exception& e) {
        log_warn("app_lib::windows", std::string("the document of a lost page was not kept: ") + e.what());
      }
      break;
    default:
      break;
  }
}

void handle_page_load(host::App& app, host::Window& window, host::LoadPhase phase) {
  if (phase == host::LoadPhase::Started) note_page_load(app, window.label);
}

void handle_run_event(host::App& app, host::RunEvent event) {
  if (event == host::RunEvent::Exit) install_armed_update(app);
}

// Carries the result out of the thread. It lives on the starting function's stack, and `context`
// stays empty until the build has succeeded.
struct ConfigJob {
  std::optional<config::AppContext> context;
};

// An exception leaving a thread's start function would terminate the process, so both handlers end
// it here with code 101. _Exit runs no destructors or exit handlers while the main thread is still
// waiting.
void* build_configuration(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->context = config::build_app_context(config::embedded_assets());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated configuration failed while it was being created\n%s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  } catch (...) {
    std::fprintf(stderr, "the generated configuration failed while it was being created\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

config::AppContext build_context_on_big_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) err = pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread{};
  // Each step runs only if the ones before it returned 0, so `err` keeps the first failure for the
  // message.
  if (err == 0) err = pthread_create(&thread, &attr, build_configuration, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    fail("unable to create thread with 8MiB stack: " + host::system_error_text(err));
  }
  pthread_setname_np(thread, "app-context");
  // The join must come before `context` is read and before `job` goes out of scope, because the
  // thread writes into it.
  pthread_join(thread, nullptr);
  if (!job.context) fail("the generated configuration failed while it was being created");
  return std::move(*job.context);
}

}  // namespace

int run_app(int argc, char** argv, const std::function<void(config::AppContext&)>& adjust) {
  // A save past the file-size limit fails with its error; it does not end every window.
  files::fail_writes_past_size_limit();
  std::vector<std::string> args(argv, argv + argc);
  const bool automation = startup::has_option(args, startup::kAutomationOption);

  host::Builder builder;
  builder.plugin(host::single_instance_plugin(on_second_start, args))
      .plugin(host::dialog_plugin())
      .plugin(host::opener_plugin())
      .plugin(host::clipboard_plugin())
      .plugin(host::updater_plugin());
  // The lambda holds its own copy of the arguments, as it is called later by the framework.
  builder.setup([args](host::App& app) { open_start_windows(app, args); });
  // Settings changes reach every web view as data; the emitter is given once the application exists.
  auto settingsState = std::make_shared<SettingsState>(
      files::atomic_write, settings::EventEmitter{},
      [](std::string_view text) { log_warn(settings::kLogTarget, text); });
  builder.before_first_web_view(prepare_web_views);
  builder.manage(settingsState)
      .manage(std::make_shared<DocumentState>())
      .manage(std::make_shared<FolderState>())
      .manage(std::make_shared<WindowState>())
      .manage(std::make_shared<UpdateState>());
  builder.on_window_event(handle_window_event);
  builder.on_page_load(handle_page_load);
  builder.invoke_handler(command_names(), dispatch_command);
  // A limit of 0 means none, so such commands are not registered here.
  for (const CommandEntry& entry : command_table()) {
    if (entry.bodyLimit != 0) builder.body_limit(std::string(entry.name), entry.bodyLimit);
  }
  builder.scheme_route(media::kRemoteImagePath, media::serve_remote_image);
  // Events the program sends and pages rely on: no page may send them.
  builder.reserve_events({std::string(settings::kSettingsChangedEvent), "open-paths", "update-armed"});
  builder.automation(automation);

  config::AppContext context = build_context_on_big_stack();
  // Last chance to change the configuration: the build below takes it over by move.
  if (adjust) adjust(context);

  std::unique_ptr<host::App> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    fail(std::string("error while building the application: ") + e.what());
  }
  // A plain pointer is enough: the application is released at the end and not destroyed, so the
  // emitter never outlives it.
  host::App* running = app.get();
  settingsState->set_event_emitter([running](std::string_view event, const nlohmann::json& payload) {
    running->emit(std::string(event), payload);
  });
  if (automation) app->set_automation_window(open_automation_window);
  // Blocks until the event loop ends; handle_run_event installs an armed update on the Exit event.
  const int code = app->run(handle_run_event);
  // Tasks still running must not hold up the exit; the process ends here.
  (void)app.release();
  return code;
}

}  // namespace lib
