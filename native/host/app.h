// Our small desktop framework over GTK 3 and WebKitGTK: the application builder and object,
// windows with one web view each, the bridge through which pages call commands and host
// operations, events to pages, channels, and the asynchronous runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/context.h"
#include "host/command_error.h"
#include "host/runtime.h"

namespace host {

using json = nlohmann::json;

class App;
struct Window;

// The framework's own answers to calls it refuses before any body runs.
std::string no_such_command_text(const std::string& key);
std::string refused_text(const std::string& key, const std::string& window);
std::string too_deep_text();

// The one answer of a call. Thread-safe; answers once, later answers are ignored. A responder
// dropped without an answer tells the page so instead of leaving its call pending.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string payload, std::string contentType)>;
  explicit Responder(Sink sink);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(const json& value);
  void reject(const std::string& text);
  // Raw bytes, for the commands answered over the scheme's response body.
  void resolve_bytes(std::string bytes, std::string contentType);
  bool answered() const { return answered_.load(); }

 private:
  bool claim();
  Sink sink_;
  std::atomic<bool> answered_{false};
};

// A value stream from a command body to the page's pending call.
class Channel {
 public:
  Channel(App* app, std::string window, std::int64_t id) : app_(app), window_(std::move(window)), id_(id) {}
  // The channel a page passes as an argument: {"__channel": <id>}; nullopt for anything else.
  static bool is_reference(const json& value);
  void send(const json& value) const;
  std::int64_t id() const { return id_; }

 private:
  App* app_;
  std::string window_;
  std::int64_t id_;
};

// One call from a page.
struct Call {
  std::string cmd;
  json args = json::object();
  std::string window;   // the calling window's label, known natively
  std::string webview;  // the calling web view's label (the same as the window's)
  // Raw-byte calls over the scheme: the request body and the "X-Arg-" headers by argument name,
  // values as sent (the arguments hold them percent-decoded).
  std::optional<std::string> body;
  // The body was longer than the command takes (Builder::body_limit): none of it is kept.
  bool bodyTooLong = false;
  std::map<std::string, std::string> headers;
  std::shared_ptr<Responder> responder;
  App* app = nullptr;
};

// True when the name is one of the program's commands and the call is now answered by it.
using Dispatcher = std::function<bool(Call&)>;

// A resource of the program's scheme that the program itself serves: GET app://localhost/<path>,
// for the pages of windows with the bridge only. The route gets the request's query (after "?",
// still percent-encoded) on the main thread and answers once, from any thread.
struct SchemeAnswer {
  int status = 200;
  std::string body;
  std::string contentType;
};
using SchemeRoute = std::function<void(const std::string& query, std::function<void(SchemeAnswer)> answer)>;

// PageLost: the window's web process ended unexpectedly; its page is loaded again right after.
enum class WindowEventKind { Destroyed, Focused, Unfocused, CloseRequested, Resized, PageLost };
struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // for Focused/Unfocused
  // For PageLost: what the user is told; the hook may replace it.
  std::string* notice = nullptr;
};
// Failed: the load failed (its Finished follows).
enum class LoadPhase { Started, Finished, Failed };
enum class RunEvent { Ready, Exit };

struct Plugin {
  std::string name;
  // Runs when the application is built, in registration order; a throw fails the build.
  std::function<void(App&)> init;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url = "/index.html";  // an asset path, or an absolute file:// URL for export windows
  int width = 800, height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
  bool focused = true;
  bool centered = false;
  bool skipTaskbar = false;
  bool zoomHotkeys = false;
  bool javascript = true;  // false: the page's scripts never run (export windows)
  // Called on the main thread when a page load of this window starts, finishes or fails.
  std::function<void(LoadPhase)> onLoad;
  // Called on the main thread when the window's web process ends unexpectedly, with what ended it
  // (see `web_process_end_text`). A window with it keeps its lost page as it is (its owner acts);
  // any other window gets its page again and the user is told.
  std::function<void(const std::string& why)> onPageLost;
};

// What ended a page's web process, as the host's log and errors say it: "crashed", "exceeded its
// memory limit" or "was ended by the program" (WebKitWebProcessTerminationReason's values in order).
std::string web_process_end_text(int reason);

// Host operations ("plugin:window|set_title", …): run on the main thread after the permission
// check; they answer through the responder (at once or later).
using Operation = std::function<void(App&, Window&, const json& args, std::shared_ptr<Responder>)>;

// Decodes %XX escapes (the page percent-encodes the header arguments of raw-byte calls); any
// other character, and a "%" not followed by two hex digits, stays as it is.
std::string percent_decode(std::string_view text);

// Longest texts the host hands to the window system: a window title, a menu label or a button
// (X refuses a window property of many megabytes and ends the whole program), and a dialog's message.
inline constexpr std::size_t kMaxLabelBytes = 4096;
inline constexpr std::size_t kMaxMessageBytes = 65536;
// The text cut to at most `maxBytes` bytes at a character boundary, ending in "…" when cut; each
// NUL becomes "␀" first, so that nothing after it is lost.
std::string bounded_text(std::string text, std::size_t maxBytes);

// Whether the web view of a window with this label gets the bridge at all (export windows get none).
bool window_gets_bridge(const std::string& label);

// The event sent to a page that asked to be told of close requests.
inline constexpr const char* kCloseRequestedEvent = "window-close-requested";
// The event that carries the id of an activated item of a window's menu to its page.
inline constexpr const char* kMenuEvent = "menu";

// The event that carries the paths of files dropped on a window to its page.
inline constexpr const char* kFileDropEvent = "file-drop";

// The origin every page of the program is served from.
inline constexpr const char* kOrigin = "app://localhost";

class Builder;

class App {
 public:
  ~App();

  // The managed state of type T; stops the process when none was registered.
  template <class T>
  T& state() {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      std::fprintf(stderr, "state %s was used before it was registered with the application\n", typeid(T).name());
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

  const config::AppContext& context() const { return context_; }
  Runtime& runtime() { return *runtime_; }

  // Main thread only.
  Window& create_window(const WindowOptions& options);  // throws std::runtime_error
  Window* window(const std::string& label);
  std::vector<std::string> window_labels() const;
  // Destroys the window without asking its page.
  void destroy_window(const std::string& label);
  // Asks the window to close, as the user's close button does: a page that listens to close
  // requests decides; otherwise the window is destroyed.
  void request_close(const std::string& label);
  // Un-minimises the window, shows it and gives it the focus.
  void present_window(const std::string& label);
  // Spell checking of every web view: turned on, with these dictionaries (such as "fr_FR"); an
  // empty list means the language of the system. Answers the dictionaries in use, which leaves
  // out those that are not installed. Main thread.
  std::vector<std::string> set_spell_checking(const std::vector<std::string>& dictionaries);
  // The languages that pages see (navigator.language, Intl) and that requests ask for, such as
  // "fr-FR"; they reach the web views built afterwards. Main thread.
  void set_preferred_languages(const std::vector<std::string>& languages);
  // The dark variant of the GTK theme for every window, menu and dialog (true), the light one
  // (false), or the system's own choice again (nullopt). Main thread.
  void set_dark_theme(std::optional<bool> dark);
  // Events to pages (any thread). `emit` goes to every window, `emit_to` to one label.
  void emit(const std::string& event, const json& payload);
  void emit_to(const std::string& label, const std::string& event, const json& payload);
  // Events a page sends (main thread): never one of the reserved names, and only to the windows that
  // may send events themselves (the windows of the calling page's kind). Throws CommandError.
  void emit_from_page(const std::string& event, const json& payload);
  void emit_to_from_page(const std::string& label, const std::string& event, const json& payload);

  // Runs the main loop until no window is left; answers the exit code.
  int run(std::function<void(App&, RunEvent)> onRunEvent);

  // Framework internals used by the window and bridge code.
  void handle_message(Window& window, std::string messageJson, std::shared_ptr<Responder> responder);
  void route(Call& call, Window& window);
  void window_destroyed(Window* window);
  void window_event(Window& window, WindowEvent event);
  void page_load(Window& window, LoadPhase phase);
  void register_operation(const std::string& key, Operation op);
  bool automation() const { return automation_; }
  void* web_context() const { return webContext_; }
  Window* window_for_view(void* view);
  // The route registered for a path of the scheme; null for none.
  const SchemeRoute* scheme_route(const std::string& path) const;
  // The most bytes a raw-byte call of the command may send as its body; none: no limit.
  std::optional<std::uint64_t> body_limit(const std::string& command) const;

 private:
  friend class Builder;
  App() = default;
  void deliver(Window& window, const std::string& kind, const json& id, const json& payload);

  config::AppContext context_;
  std::unique_ptr<Runtime> runtime_;
  std::vector<Plugin> plugins_;
  std::function<void(App&)> setup_;
  std::function<void(App&)> beforeFirstWebView_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::function<void(App&, Window&, const WindowEvent&)>> windowHooks_;
  std::function<void(App&, Window&, LoadPhase)> pageLoad_;
  std::set<std::string> commands_;
  Dispatcher dispatcher_;
  std::map<std::string, SchemeRoute> schemeRoutes_;
  std::map<std::string, std::uint64_t> bodyLimits_;
  std::map<std::string, Operation> operations_;
  std::set<std::string> reservedEvents_{kCloseRequestedEvent, kMenuEvent, kFileDropEvent};
  bool receives_page_events(const Window& window) const;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  void* webContext_ = nullptr;
  void* mainLoop_ = nullptr;
  bool automation_ = false;
  std::function<void(App&, RunEvent)> onRunEvent_;
  std::function<std::string(App&)> automationWindow_;

 public:
  // Called for a window the automation session asks for; answers the new window's label.
  void set_automation_window(std::function<std::string(App&)> make) { automationWindow_ = std::move(make); }
  void automation_window_request(void** viewOut);
};

class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin p);
  Builder& setup(std::function<void(App&)> hook);  // a throw ends start-up
  // Runs once, on the main thread, right before the first web view of the process is built: the
  // place for settings of the web context that only web views built afterwards follow.
  Builder& before_first_web_view(std::function<void(App&)> hook);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    app_->states_[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  Builder& on_window_event(std::function<void(App&, Window&, const WindowEvent&)> hook);
  Builder& on_page_load(std::function<void(App&, Window&, LoadPhase)> hook);
  Builder& invoke_handler(std::vector<std::string> commands, Dispatcher dispatcher);
  // A raw-byte call of the command with a longer body reaches it with none and Call::bodyTooLong.
  Builder& body_limit(const std::string& command, std::uint64_t bytes);
  // `path` begins with "/__"; the front end's own files never do.
  Builder& scheme_route(const std::string& path, SchemeRoute route);
  // Names of events that only the program sends (besides the framework's own close requests and menu
  // activations): pages may listen to them but never send them.
  Builder& reserve_events(const std::vector<std::string>& names);
  Builder& automation(bool on);
  // Creates the event loop, registers the framework's own facilities and initialises each plug-in
  // in registration order. Throws BuildError.
  std::unique_ptr<App> build(config::AppContext context);

 private:
  std::unique_ptr<App> app_;
};

// Window record: one GtkWindow with one web view.
struct Window {
  App* app = nullptr;
  std::string label;
  void* gtkWindow = nullptr;   // GtkWindow*
  void* box = nullptr;         // GtkBox* holding the menu bar and the web view
  void* view = nullptr;        // WebKitWebView*
  void* contentManager = nullptr;
  void* menuBar = nullptr;     // GtkWidget* of the window menu, when set
  std::int64_t menuId = 0;
  std::string allowedUrl;      // the one page an export window may show
  std::function<void(LoadPhase)> onLoad;
  std::function<void(const std::string&)> onPageLost;
  std::map<std::int64_t, std::string> listeners;  // event listener ids of the page
  bool bridge = false;
  bool destroying = false;
  bool listens(const std::string& event) const;
};

// Plug-ins of the framework.
Plugin single_instance_plugin(std::function<void(App&, std::vector<std::string> args, std::string cwd)> callback,
                              std::vector<std::string> args);
Plugin dialog_plugin();
Plugin opener_plugin();
Plugin updater_plugin();

// Answers a dialog from the automation script (see the dialog plug-in); false when dialogs are
// not scripted and the real dialog is to be shown.
bool answer_dialog_from_script(const char* kind, const json& args, Responder& responder);

// Tells the user something in a warning message dialog over the window (titled with the product's
// name, one "OK" button); returns at once. On the main thread.
void tell_user(Window& window, const std::string& message);

}  // namespace host
