/*
 * Runs the program's windows and answers what their pages ask for. Builder collects hooks, routes
 * and commands, and build hands out the App, whose run drives the GTK main loop until the last
 * window is gone. A page's call comes in as a script message or as a POST to the app scheme; both
 * ways end in App::route, which checks the key and the permission before anything runs, and the
 * answer goes back through a Responder. Events travel the other way through deliver. The map
 * windows_ owns the window records, and signal handlers hold plain pointers into it.
 */
#include "host/app.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "host/context_menu.h"
#include "host/drops.h"
#include "host/json_text.h"
#include "host/launch_guard.h"
#include "host/log.h"
#include "host/mime.h"
#include "host/request_body.h"

namespace host {

namespace {

// The web engine frees memory once its process uses a share of a limit it caps at 3 GB, and at half
// of it that work holds the page for seconds at a time. A long document's page and its readers pass
// half of that; the limit is the machine's memory instead, with the engine's shares kept.
WebKitWebContext* new_web_context() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf reports -1 when a value is not available; the engine's own limit then stays in force.
  if (pages <= 0 || pageSize <= 0) return webkit_web_context_new();
  // The multiplication binds tighter than the shift, so the product in bytes is divided by 2^20:
  // 4194304 pages of 4096 bytes give 16384. The casts come first so that the product is formed in
  // 64 bits.
  const unsigned long long megabytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) >> 20;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(std::min<unsigned long long>(megabytes, G_MAXUINT)));
  // The settings can be given only while the context is constructed, hence g_object_new instead of
  // webkit_web_context_new. The context keeps its own copy, so they are freed right after.
  auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  return web;
}

}  // namespace

void register_core_operations(App& app);
void tell_page_lost(Window& window, const std::string& notice);
void stop_single_instance();
void forget_window_menus(const std::string& label);

void Channel::send(const json& value) const {
  // The members are copied into locals so that the closure does not refer to the Channel, which
  // may be gone by the time it runs. The empty event name tells emit_to that this is a channel
  // value and not an event.
  App* app = app_;
  std::string label = window_;
  std::int64_t id = id_;
  run_on_main([app, label, id, value] { app->emit_to(label, "", json{{"channel", id}, {"value", value}}); });
}

// ---- Scheme ----

namespace {

// The largest answer handed to a page: the page's engine cannot hold a text of 2^30 characters or more.
constexpr std::size_t kMaxAnswerBytes = (std::size_t{1} << 30) - 64;

// Images never load from the network directly: remote images come through the program's own
// route, which checks them first. Audio and video play from the network.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' data: blob: https: http:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'";

// A frame's own copy of the handlers' accessor is taken away; the main frame's stays.
constexpr const char* kHideBridgeInFrames =
    "if (window !== window.top && window.webkit) delete Object.getPrototypeOf(window.webkit).messageHandlers;";

// Every answer of the app scheme goes out through here, errors included, so each one carries the
// content policy. g_bytes_new copies the body, and the three unrefs drop this function's own
// references. The headers are not freed, because the response takes them over.
void finish(WebKitURISchemeRequest* request, int status, std::string body, const std::string& contentType) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A length in bytes written in decimal digits; none for anything else.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so stoull cannot
  // overflow. Signs, blanks and longer texts are refused, even when the extra digits are leading
  // zeros.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stoull(std::string(text));
}

// Raw-byte commands: POST app://localhost/__invoke/<command>. The arguments travel as
// percent-encoded "X-Arg-<key>" headers, the bytes as the request body; the answer is the
// response body (raw bytes or JSON) or, with status 400, the error text.
void serve_invoke(App& app, WebKitURISchemeRequest* request, const std::string& cmd) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = app.window_for_view(view);
  // window_for_view also returns null for a window that is being destroyed, so a late request gets
  // the same refusal as a window without the bridge.
  if (!window || !window->bridge) {
    finish(request, 403, "This window may call no command", "text/plain; charset=utf-8");
    return;
  }
  Call call;
  call.cmd = cmd;
  call.window = window->label;
  call.webview = window->label;
  call.app = &app;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // A body longer than the command takes is refused by its declared length before it is read, and
  // never read past the limit: a page cannot hold the program up with one.
  // The engine gives no Content-Length here: the page's bridge declares the length itself.
  std::optional<std::uint64_t> declared;
  if (headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    // A real Content-Length wins over the length the page declares; X-Body-Length is looked at
    // only when there is none.
    declared = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  } else if (const char* length = headers ? soup_message_headers_get_one(headers, "X-Body-Length") : nullptr) {
    declared = parse_length(length);
  }
  // No value means that no limit was registered for this command with Builder::body_limit.
  const std::optional<std::uint64_t> limit = app.body_limit(cmd);
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  RequestBody body = read_request_body(in, declared, limit);
  // The body stream is handed over with a reference of its own, which is given back here. The
  // stream is null for a request without a body.
  if (in) g_object_unref(in);
  call.body = std::move(body.bytes);
  // The call is still routed when the body was too long; this flag lets the command see that the
  // bytes it has are not the whole body.
  call.bodyTooLong = body.tooLong;
  if (body.tooLong) {
    // Reads *limit without a check, so read_request_body may report tooLong only when a limit was
    // passed to it.
    const std::string takes = " than the " + std::to_string(*limit) + " bytes it takes";
    log_info("app_lib::bridge", "the request body of " + cmd +
                                    (declared && *declared > *limit
                                         ? " is declared longer" + takes + " (" + std::to_string(*declared) + "): not read"
                                         : " is longer" + takes + ": not read past them"));
  }
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string key = name;
      // Header names are compared without regard to case, and the six characters of the prefix are
      // cut off: "X-Arg-path" gives the argument "path". If a name comes twice, the later value
      // replaces the earlier one.
      if (g_ascii_strncasecmp(key.c_str(), "x-arg-", 6) == 0) {
        std::string arg = key.substr(6);
        call.headers[arg] = value;
      }
    }
  }
  // The permission check in route reads call.args, so the decoded headers are put there too. On
  // this way each argument is a JSON string; call.headers keeps the values in their encoded form.
  call.args = json::object();
  for (const auto& [k, v] : call.headers) call.args[k] = percent_decode(v);
  // The answer may come long after this handler has returned. This reference keeps the request
  // alive until then and is released right after finish, so the two must stay paired.
  g_object_ref(request);
  call.responder = std::make_shared<Responder>([request](bool ok, std::string payload, std::string type) {
    run_on_main([request, ok, payload = std::move(payload), type = std::move(type)]() mutable {
      finish(request, ok ? 200 : 400, std::move(payload), ok ? type : "text/plain; charset=utf-8");
      g_object_unref(request);
    });
  });
  app.route(call, *window);
}

// A resource the program serves itself; the answer may come later, from any thread.
void serve_route(App& app, WebKitURISchemeRequest* request, const SchemeRoute& route, const char* method) {
  Window* window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window || !window->bridge) {
    finish(request, 403, "This window may not load this", "text/plain; charset=utf-8");
    return;
  }
  if (!method || std::strcmp(method, "GET") != 0) {
    finish(request, 405, "Method not allowed", "text/plain; charset=utf-8");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* question = uri ? std::strchr(uri, '?') : nullptr;
  // The fragment is dropped from the query: "?u=1#top" becomes "u=1".
  std::string query = question ? question + 1 : "";
  if (const auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
  g_object_ref(request);
  // The flag is shared because the answer function can be copied and called from several threads.
  // exchange lets the first caller through and turns later ones away; a second pass would finish
  // the request again and release a reference it does not hold.
  auto once = std::make_shared<std::atomic<bool>>(false);
  route(query, [request, once](SchemeAnswer answer) {
    if (once->exchange(true)) return;
    run_on_main([request, answer = std::move(answer)]() mutable {
      finish(request, answer.status, std::move(answer.body), answer.contentType);
      g_object_unref(request);
    });
  });
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Registered routes are matched by their exact path and come before the command prefix and the
  // packed assets.
  if (const SchemeRoute* route = app.scheme_route(path)) {
    serve_route(app, request, *route, method);
    return;
  }
  if (path.rfind("/__invoke/", 0) == 0) {
    if (!method || std::strcmp(method, "POST") != 0) {
      finish(request, 405, "Method not allowed", "text/plain; charset=utf-8");
      return;
    }
    // The page percent-encodes the name ("plugin%3Aapp%7Cname").
    serve_invoke(app, request, percent_decode(path.substr(std::strlen("/__invoke/"))));
    return;
  }
  // The root address stands for the start page.
  if (path.empty() || path == "/") path = "/index.html";
  const config::Asset* asset = app.context().assets.find(path);
  if (!asset) {
    finish(request, 404, "Not found", "text/plain; charset=utf-8");
    return;
  }
  try {
    // Assets are stored compressed and unpacked for each request. If that throws, the page gets
    // the text with status 500, and no exception passes through the C code that called this
    // handler.
    finish(request, 200, config::AssetMap::decompress(*asset), std::string(mime_type_for(path)));
  } catch (const std::exception& e) {
    finish(request, 500, e.what(), "text/plain; charset=utf-8");
  }
}

// ---- Window signals ----

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  char* text = jsc_value_to_json(value, 0);
  // A value that has no JSON form, such as undefined, gives no text. It becomes "null", which
  // handle_message then rejects because it is not an object.
  std::string message = text ? text : "null";
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  // The context belongs to the value, and the reply to the signal, so both need a reference of
  // their own to outlast this handler. The closure that sends the answer releases them.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto responder = std::make_shared<Responder>([reply, context](bool ok, std::string payload, std::string type) {
    if (ok && type != "application/json") {
      ok = false;  // raw bytes travel only over the raw-byte route
      payload = "This command answers raw bytes and must be called through the raw-byte route";
    }
    if (ok && payload.size() > kMaxAnswerBytes) {
      ok = false;  // the page could never receive it, and its call would stay pending
      payload = "The answer is too large to send to the page";
    }
    run_on_main([reply, context, ok, payload = std::move(payload)] {
      // A value arrives already serialised; wrapping it avoids parsing large texts again.
      const std::string out = ok ? "{\"ok\":" + payload + "}"
                                 : json{{"err", payload}}.dump(-1, ' ', false, json::error_handler_t::replace);
      // The page receives a string of JSON text, either {"ok": …} or {"err": …}, and has to parse
      // it itself. In the error case invalid UTF-8 is replaced, since dump would otherwise throw.
      JSCValue* result = jsc_value_new_string(context, out.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  window->app->handle_message(*window, std::move(message), responder);
  // TRUE tells WebKit that the reply is taken care of, even if it is sent later.
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->app->window_destroyed(window);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The hooks hear of the request before the page does. If the page does not listen, FALSE lets
  // GTK go on and destroy the window, which leads to on_destroy.
  window->app->window_event(*window, {WindowEventKind::CloseRequested});
  if (window->bridge && window->listens(kCloseRequestedEvent)) {
    window->app->emit_to(window->label, kCloseRequestedEvent, nullptr);
    return TRUE;  // the page decides, and calls destroy when it may close
  }
  return FALSE;
}

// A window built to have the focus takes it once it is on screen; without a window manager
// (a bare X server) nothing else would give it.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
  // Disconnects itself so that later maps, for example after the window was hidden, do not take
  // the focus again. The null has to match the data given when the signal was connected in
  // create_window, or nothing is found to disconnect.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), nullptr);
  gtk_window_present(GTK_WINDOW(widget));
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  gtk_widget_set_has_tooltip(GTK_WIDGET(window->view), TRUE);
  window->app->window_event(*window, {WindowEventKind::Focused, true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A tool tip of the page would stay on the screen, or come up, over a dialog that took the
  // focus (the print dialog, a message): the page's tool tips show only while it has the focus.
  gtk_widget_set_has_tooltip(GTK_WIDGET(window->view), FALSE);
  // Makes GTK ask again at once; as the view has no tool tip any more, one already on the screen
  // goes away.
  gtk_widget_trigger_tooltip_query(GTK_WIDGET(window->view));
  window->app->window_event(*window, {WindowEventKind::Unfocused, false});
  return FALSE;
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // GTK also allocates on a new layout that leaves the size as it was, so a Resized event does not
  // prove that the size changed.
  window->app->window_event(*window, {WindowEventKind::Resized});
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Done before the hooks run, so that an event they send is not delivered on the strength of
    // the old page's listeners.
    window->listeners.clear();  // the new page registers its listeners again
    window->app->page_load(*window, LoadPhase::Started);
    if (window->onLoad) window->onLoad(LoadPhase::Started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->app->page_load(*window, LoadPhase::Finished);
    if (window->onLoad) window->onLoad(LoadPhase::Finished);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // WebKit reports the load as finished right after a failure, so onLoad sees Failed and then
  // Finished. A hook waiting for success has to remember the first.
  if (window->onLoad) window->onLoad(LoadPhase::Failed);
  return FALSE;
}

bool is_app_uri(const char* uri) {
  return uri && std::strncmp(uri, "app://localhost/", std::strlen("app://localhost/")) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // In this handler TRUE means that the decision was made here, and FALSE leaves it to WebKit,
    // which goes ahead with the load.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Program pages load no frames: a frame's page is refused however it got past the page's policy.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const guint button = webkit_navigation_action_get_mouse_button(action);
    // The program's own routes ("/__…": commands, remote images) answer a page, never become one.
    const bool route = uri && std::strncmp(uri, "app://localhost/__", std::strlen("app://localhost/__")) == 0;
    // A program window may move among the program's pages. A window with an allowedUrl may load
    // that one address, compared as a whole text, so even the same file with "#part" added is
    // refused.
    bool allowed = window->allowedUrl.empty() ? is_app_uri(uri) && !route : (uri && window->allowedUrl == uri);
    if ((modifiers & GDK_CONTROL_MASK) || button == 2) allowed = false;  // never "open in a new tab" here
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning no widget makes WebKit give up opening another view for the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Clipboard access asked by a page (a read without a user gesture): allowed for the program's
// own pages only; every other permission is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && is_app_uri(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The web process of a window ended (a crash, or too much memory): the window would stay blank. It
// gets its page again, and the user is told; the window-event hook learns of it before the reload.
// A window with its own handler of the loss leaves that to it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The web process may also end while its window is being torn down; there is no page to bring
  // back then.
  if (window->destroying) return;
  const std::string why = web_process_end_text(reason);
  log_warn("app_lib::windows", "the web process of the window " + window->label + " " + why);
  // Comes before the test for an end made by the program itself, so a window's own handler hears
  // of that case too. The return keeps the general reload and notice away from it.
  if (window->onPageLost) {
    window->onPageLost(why);
    return;
  }
  // The program ended the process on purpose, so nothing is loaded again and the user is told
  // nothing.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::string notice =
      "The page of this window stopped unexpectedly and was loaded again. Changes that were not saved are lost; "
      "the saved file is unchanged.";
  // The event carries the address of a local string, so a hook may read it during the call but
  // must not keep the pointer. The same string is then given to tell_page_lost.
  window->app->window_event(*window, {WindowEventKind::PageLost, false, &notice});
  webkit_web_view_reload(view);
  tell_page_lost(*window, notice);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A page that closes itself goes straight to destruction: no CloseRequested event is sent, and
  // the page is not asked again.
  window->app->destroy_window(window->label);
}

}  // namespace

// Gives the end of a sentence that begins with the window's name, as in the log line above. A
// reason not listed counts as a crash.
std::string web_process_end_text(int reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
    default:
      return "crashed";
  }
}

// ---- App ----

App::~App() = default;

// Returns null for an unknown label and also for a window whose destruction has begun, although
// its record is still in the map. Callers therefore need no test of destroying.
Window* App::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroying ? nullptr : it->second.get();
}

// Searches by the address of the view, since a scheme request tells which view sent it but not the
// label.
Window* App::window_for_view(void* view) {
  for (auto& [label, w] : windows_) {
    if (w->view == view && !w->destroying) return w.get();
  }
  return nullptr;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) {
    if (!w->destroying) out.push_back(label);
  }
  return out;
}

Window& App::create_window(const WindowOptions& options) {
  if (options.label.empty()) throw std::runtime_error("a window needs a label");
  // Looks at the map itself and not at window(), so a label stays taken while the hooks of its
  // window's destruction are running.
  if (windows_.count(options.label)) throw std::runtime_error("a window labelled " + options.label + " already exists");
  auto record = std::make_unique<Window>();
  // The record lives on the heap, so this pointer stays valid when ownership moves into windows_
  // below. The signal handlers rely on that.
  Window* w = record.get();
  w->app = this;
  w->label = options.label;
  w->bridge = window_gets_bridge(options.label);
  w->onLoad = options.onLoad;
  w->onPageLost = options.onPageLost;

  if (beforeFirstWebView_) {
    // Taken out and cleared before the call, so the hook runs once even if it opens a window
    // itself and comes back through here. Its failure is printed and does not stop the window.
    auto hook = std::move(beforeFirstWebView_);
    beforeFirstWebView_ = nullptr;
    try {
      hook(*this);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "scribbet: preparing the web views failed: %s\n", e.what());
    }
  }

  auto* ucm = webkit_user_content_manager_new();
  if (w->bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "host", nullptr);
    // Connected only for windows with the bridge; on the others the handler "host" is not
    // registered, so a page has nothing to post its messages to.
    g_signal_connect(ucm, "script-message-with-reply-received::host", G_CALLBACK(on_message), w);
    // Only a page's main frame reaches the bridge: a frame's document loses it before its first script.
    auto* script = webkit_user_script_new(kHideBridgeInFrames, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!options.javascript) {
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
  }
  // The web context, the content manager and the automation flag are fixed at construction and
  // cannot be set on a finished view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_, "user-content-manager",
                                            ucm, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own references to both objects, so those from their creation can go. The
  // plain pointer kept in contentManager stays good for as long as the view lives.
  g_object_unref(settings);
  g_object_unref(ucm);
  w->view = view;
  w->contentManager = ucm;
  // A non-empty allowedUrl switches on_decide_policy from the program's pages to this single
  // address, and it also selects the load address further down.
  if (options.url.rfind("file://", 0) == 0) w->allowedUrl = options.url;  // an export window's one page

  GtkWidget* gw = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gw), bounded_text(options.title, kMaxLabelBytes).c_str());
  gtk_window_set_default_size(GTK_WINDOW(gw), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(gw), options.resizable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gw), options.skipTaskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(gw), options.focused);
  if (options.centered) gtk_window_set_position(GTK_WINDOW(gw), GTK_WIN_POS_CENTER);
  // GTK 3 has no setting for the maximise button alone; window managers usually leave it off for
  // windows of the dialog type.
  if (!options.maximizable) gtk_window_set_type_hint(GTK_WINDOW(gw), GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end and allowed to grow, the view fills whatever the box has left, and widgets
  // packed from the start appear above it.
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gw), box);
  w->gtkWindow = gw;
  w->box = box;

  // The handlers are connected before the load begins, so that its first signals and policy
  // decision are not lost.
  g_signal_connect(gw, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete), w);
  if (options.focused) g_signal_connect(gw, "map-event", G_CALLBACK(on_first_map), nullptr);
  g_signal_connect(gw, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(gw, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(gw, "size-allocate", G_CALLBACK(on_size_allocate), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  attach_file_drops(*w);
  trim_context_menus(*w);

  // The record must be in the map before the page loads, because window_for_view searches there
  // and requests from an unlisted window are refused with 403.
  windows_[options.label] = std::move(record);
  const std::string url = w->allowedUrl.empty() ? std::string(kOrigin) + options.url : options.url;
  webkit_web_view_load_uri(view, url.c_str());
  // The contents are shown even if the window itself stays hidden. present_window then needs to
  // show just the outer window.
  gtk_widget_show_all(box);
  if (options.visible) gtk_widget_show(gw);
  return *w;
}

// Closes without asking the page. gtk_widget_destroy emits "destroy" at once, which runs
// window_destroyed and erases the map entry, so the iterator must not be used after the call.
void App::destroy_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->destroying) return;
  gtk_widget_destroy(GTK_WIDGET(it->second->gtkWindow));
}

// Acts like the close button: the window gets a delete event, and on_delete may leave the decision
// to the page.
void App::request_close(const std::string& label) {
  if (Window* w = window(label)) gtk_window_close(GTK_WINDOW(w->gtkWindow));
}

void App::present_window(const std::string& label) {
  if (Window* w = window(label)) {
    gtk_window_deiconify(GTK_WINDOW(w->gtkWindow));
    gtk_widget_show(GTK_WIDGET(w->gtkWindow));
    gtk_window_present(GTK_WINDOW(w->gtkWindow));
  }
}

std::vector<std::string> App::set_spell_checking(const std::vector<std::string>& dictionaries) {
  auto* web = WEBKIT_WEB_CONTEXT(webContext_);
  webkit_web_context_set_spell_checking_enabled(web, TRUE);
  std::vector<const gchar*> list;
  // The list holds pointers into the caller's strings and ends with a null, as the C interface
  // demands. The strings have to stay unchanged until the call below has returned.
  for (const auto& d : dictionaries) list.push_back(d.c_str());
  list.push_back(nullptr);
  // An empty list makes WebKit take the language of the system.
  webkit_web_context_set_spell_checking_languages(web, list.data());
  std::vector<std::string> inUse;
  // Reads back what WebKit took, which may differ from what was asked, for instance when a
  // dictionary is not installed.
  if (const gchar* const* got = webkit_web_context_get_spell_checking_languages(web)) {
    for (; *got; ++got) inUse.emplace_back(*got);
  }
  return inUse;
}

void App::set_preferred_languages(const std::vector<std::string>& languages) {
  std::vector<const gchar*> list;
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(WEBKIT_WEB_CONTEXT(webContext_), list.data());
}

// No value means a return to the choice that was in force before the program changed it.
void App::set_dark_theme(std::optional<bool> dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // The setting is read at the first call, before anything is written, since afterwards it would
  // show the program's own choice. It is kept for the life of the process, so later changes of the
  // system are not followed.
  static std::optional<gboolean> systemChoice;
  if (!systemChoice) {
    gboolean prefers = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers, nullptr);
    systemChoice = prefers;
  }
  const gboolean wanted = dark ? (*dark ? TRUE : FALSE) : *systemChoice;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  // Writing the property makes GTK work out its styles again, so an unchanged value is not
  // written.
  if (current != wanted) g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
}

void App::window_destroyed(Window* window) {
  // Set before the hooks run, so that window(), window_labels and emit already treat the window as
  // gone.
  window->destroying = true;
  WindowEvent event{WindowEventKind::Destroyed};
  // Calls the hooks directly, because window_event ignores a window that is being destroyed and
  // would drop this event.
  for (auto& hook : windowHooks_) hook(*this, *window, event);
  const std::string label = window->label;
  forget_window_menus(label);
  // No more signals reach the record; it is freed once this signal's emission is over.
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->contentManager, window);
  g_signal_handlers_disconnect_by_data(window->gtkWindow, window);
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    // The record leaves the map now but is not deleted: the signal that led here still carries its
    // address. The idle callback deletes it when control is back in the main loop.
    auto* keep = it->second.release();
    windows_.erase(it);
    g_idle_add(
        [](gpointer data) -> gboolean {
          delete static_cast<Window*>(data);
          return G_SOURCE_REMOVE;
        },
        keep);
  }
  // The last window ends the program. Outside of run, mainLoop_ is null and there is nothing to
  // quit.
  if (windows_.empty() && mainLoop_) g_main_loop_quit(static_cast<GMainLoop*>(mainLoop_));
}

void App::window_event(Window& window, WindowEvent event) {
  // Signals such as a loss of focus can still arrive during destruction; the hooks hear of that
  // only as Destroyed.
  if (window.destroying) return;
  for (auto& hook : windowHooks_) hook(*this, window, event);
}

void App::page_load(Window& window, LoadPhase phase) {
  if (pageLoad_) pageLoad_(*this, window, phase);
}

// A second registration under the same key replaces the first.
void App::register_operation(const std::string& key, Operation op) { operations_[key] = std::move(op); }

void App::handle_message(Window& window, std::string messageJson, std::shared_ptr<Responder> responder) {
  // The message is {"cmd": …, "args": {…}}: each argument may nest kMaxJsonNesting levels. Deeper text
  // is refused before it is parsed, so that no copy or write of it can exhaust the stack.
  if (json_text_nested_deeper_than(messageJson, kMaxJsonNesting + 2)) {
    // The limit has two levels more than an argument may have, one for the message object and one
    // for its args object.
    responder->reject(too_deep_text());
    return;
  }
  replace_lone_surrogate_escapes(messageJson);
  // With exceptions switched off, text that is not JSON gives a discarded value, which the
  // is_object test below turns down along with arrays and plain values.
  json message = json::parse(messageJson, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder->reject("A call needs a command name");
    return;
  }
  Call call;
  call.cmd = message["cmd"].get<std::string>();
  // Arguments that are absent or null are accepted, and call.args then keeps its initial value.
  if (message.contains("args") && !message["args"].is_null()) {
    if (!message["args"].is_object()) {
      responder->reject("The arguments of " + call.cmd + " must be an object");
      return;
    }
    call.args = std::move(message["args"]);
  }
  call.window = window.label;
  call.webview = window.label;
  call.responder = std::move(responder);
  call.app = this;
  route(call, window);
}

// The one gate for script messages and raw-byte requests. It asks first whether the name exists,
// then whether this window and page may use it, and only then runs it. That order gives an unknown
// name a different answer from a refused one.
void App::route(Call& call, Window& window) {
  // Taken before the table and the permission check, since this name stands in neither. It is
  // recognised only in automation mode; otherwise it runs through the checks like any other name.
  if (automation_ && call.cmd == kAutomationDropOperation) {
    automation_drop_files(window, call.args, *call.responder);
    return;
  }
  const bool isOperation = call.cmd.rfind("plugin:", 0) == 0;
  const bool known = isOperation ? operations_.count(call.cmd) > 0 : commands_.count(call.cmd) > 0;
  if (!known) {
    call.responder->reject(no_such_command_text(call.cmd));
    return;
  }
  // The address is read anew for each call, because the view may have moved to another page since
  // the last one.
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(window.view));
  const bool ownOrigin = window.bridge && is_app_uri(uri);
  if (!context_.authority.admits(call.cmd, window.label, window.label, ownOrigin, call.args)) {
    call.responder->reject(refused_text(call.cmd, window.label));
    return;
  }
  if (isOperation) {
    try {
      // The operation gets the shared responder, so it may keep it and answer after this call has
      // returned. What it throws before that becomes a rejection below.
      operations_[call.cmd](*this, window, call.args, call.responder);
    } catch (const CommandError& e) {
      call.responder->reject(e.what());
    } catch (const json::exception&) {
      // This handler has to stand before the one for std::exception, from which the JSON
      // exceptions derive. It replaces the library's own message with one that names the command.
      call.responder->reject("The arguments of command " + call.cmd + " are not valid");
    } catch (const std::exception& e) {
      call.responder->reject(e.what());
    }
    return;
  }
  // The dispatcher returns false for a name it does not handle. A name listed in commands_ but not
  // dispatched thus still gets an answer, and the page's call does not stay pending.
  if (!dispatcher_ || !dispatcher_(call)) call.responder->reject(no_such_command_text(call.cmd));
}

void App::deliver(Window& window, const std::string& kind, const json& id, const json& payload) {
  json message{{"kind", kind}, {"id", id}, {"payload", payload}};
  // Invalid UTF-8 is replaced, because dump would otherwise throw, and g_variant_new_string below
  // accepts valid UTF-8 only.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // The message is passed as an argument and not written into the script, so quotes or line breaks
  // in it cannot change the code that runs.
  g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(text.c_str()));
  // Nobody waits for the result. If the page has not yet set up its receiver, the script does
  // nothing and the message is lost.
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(window.view),
      "const h = window.__scribbetHost; if (h) h.receive(JSON.parse(message)); return null;", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void App::emit(const std::string& event, const json& payload) {
  // Event and payload are copied into the closure. Which windows listen is decided when it runs,
  // not when emit is called.
  run_on_main([this, event, payload] {
    for (auto& [label, w] : windows_) {
      if (!w->destroying && w->bridge && w->listens(event)) deliver(*w, "event", event, payload);
    }
  });
}

void App::emit_to(const std::string& label, const std::string& event, const json& payload) {
  run_on_main([this, label, event, payload] {
    // Looked up inside the closure, by label, because the window may have been closed since the
    // call was made. A pointer captured earlier could be stale.
    Window* w = window(label);
    if (!w || !w->bridge) return;
    // An empty event marks a value from Channel::send: {"channel": 7, "value": x} is delivered as
    // kind "channel" with id 7. It needs no listener, unlike a named event.
    if (event.empty()) {
      deliver(*w, "channel", payload["channel"], payload["value"]);
    } else if (w->listens(event)) {
      deliver(*w, "event", event, payload);
    }
  });
}

// A window receives events from other pages only if it could send them itself. The preferences
// window has no grant for emit, so page events do not reach it, while events from the program
// through emit still do.
bool App::receives_page_events(const Window& window) const {
  return window.bridge && !window.destroying &&
         context_.authority.admits("plugin:event|emit", window.label, window.label, true, json::object());
}

void App::emit_from_page(const std::string& event, const json& payload) {
  if (reservedEvents_.count(event)) throw CommandError("The event " + event + " is sent only by the program");
  // Delivers directly, without run_on_main, so the caller must already be on the main thread. The
  // sending window is not left out if it listens.
  for (auto& [label, w] : windows_) {
    if (receives_page_events(*w) && w->listens(event)) deliver(*w, "event", event, payload);
  }
}

void App::emit_to_from_page(const std::string& label, const std::string& event, const json& payload) {
  if (reservedEvents_.count(event)) throw CommandError("The event " + event + " is sent only by the program");
  Window* target = window(label);
  // A window that does not exist is passed over in silence, as is one that does not listen; a
  // window that may not receive page events gives the sender an error.
  if (!target) return;
  if (!receives_page_events(*target)) throw CommandError("A page may not send events to the window " + label);
  if (target->listens(event)) deliver(*target, "event", event, payload);
}

void App::automation_window_request(void** viewOut) {
  *viewOut = nullptr;
  if (!automationWindow_) return;
  try {
    // The hook returns a label, which is looked up again. If the window has gone in the meantime,
    // or the hook throws, the caller finds null in its place.
    std::string label = automationWindow_(*this);
    if (Window* w = window(label)) *viewOut = w->view;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scribbet: the automation window could not be created: %s\n", e.what());
  }
}

// Blocks until the main loop ends. The Ready event is sent from inside the loop, after the set-up
// hook, and Exit after the loop has gone.
int App::run(std::function<void(App&, RunEvent)> onRunEvent) {
  guard_web_process_launches();
  onRunEvent_ = std::move(onRunEvent);
  auto* loop = g_main_loop_new(nullptr, FALSE);
  mainLoop_ = loop;
  // Set-up runs as the loop's first work and not before it, because g_main_loop_quit has no effect
  // on a loop that has not started. A window closed during set-up can thus still end the program.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        try {
          if (app->setup_) app->setup_(*app);
          if (app->onRunEvent_) app->onRunEvent_(*app, RunEvent::Ready);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "error while running the set-up hook: %s\n", e.what());
          // An exception must not pass through GLib's C code, and a program whose set-up failed
          // has nothing to run, so the process ends here.
          std::exit(101);
        }
        // If set-up left no window open, no later destruction would quit the loop, and it would
        // run for ever.
        if (app->windows_.empty()) g_main_loop_quit(static_cast<GMainLoop*>(app->mainLoop_));
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop);
  // Cleared before the loop is released, so that window_destroyed cannot quit a loop that no
  // longer exists.
  mainLoop_ = nullptr;
  g_main_loop_unref(loop);
  // No window will open any more: a later start now becomes the first instead of handing over.
  stop_single_instance();
  if (onRunEvent_) onRunEvent_(*this, RunEvent::Exit);
  return 0;
}

// ---- Builder ----

Builder::Builder() : app_(new App()) {}

Builder& Builder::plugin(Plugin p) {
  // Plug-ins are kept in the order they were added, and build initialises them in that order.
  app_->plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::setup(std::function<void(App&)> hook) {
  // There is one set-up hook: a second call replaces the first. Window-event hooks, in contrast,
  // add up and run in the order they were added.
  app_->setup_ = std::move(hook);
  return *this;
}
Builder& Builder::before_first_web_view(std::function<void(App&)> hook) {
  app_->beforeFirstWebView_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, Window&, const WindowEvent&)> hook) {
  app_->windowHooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::on_page_load(std::function<void(App&, Window&, LoadPhase)> hook) {
  app_->pageLoad_ = std::move(hook);
  return *this;
}
Builder& Builder::scheme_route(const std::string& path, SchemeRoute route) {
  // on_decide_policy refuses to navigate to addresses that begin with "/__". Holding each route to
  // that prefix keeps its answers from being opened as a page.
  if (path.rfind("/__", 0) != 0) throw BuildError("a scheme route's path must begin with /__: " + path);
  app_->schemeRoutes_[path] = std::move(route);
  return *this;
}

const SchemeRoute* App::scheme_route(const std::string& path) const {
  const auto it = schemeRoutes_.find(path);
  return it == schemeRoutes_.end() ? nullptr : &it->second;
}

Builder& Builder::body_limit(const std::string& command, std::uint64_t bytes) {
  app_->bodyLimits_[command] = bytes;
  return *this;
}

std::optional<std::uint64_t> App::body_limit(const std::string& command) const {
  const auto it = bodyLimits_.find(command);
  if (it == bodyLimits_.end()) return std::nullopt;
  return it->second;
}

Builder& Builder::invoke_handler(std::vector<std::string> commands, Dispatcher dispatcher) {
  // This set is what route compares names with, so a command absent from the list is rejected even
  // if the dispatcher would handle it.
  app_->commands_ = std::set<std::string>(commands.begin(), commands.end());
  app_->dispatcher_ = std::move(dispatcher);
  return *this;
}
Builder& Builder::reserve_events(const std::vector<std::string>& names) {
  // Reserved names add up over several calls. emit_from_page and emit_to_from_page refuse them, so
  // a page cannot pass off an event of its own as one from the program.
  app_->reservedEvents_.insert(names.begin(), names.end());
  return *this;
}
Builder& Builder::automation(bool on) {
  // Has to be set before build, which prepares the web context for automation only if the flag is
  // already on.
  app_->automation_ = on;
  return *this;
}

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Scribbet");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // WebKit asks for a view when the automation client wants a window. The plus sign turns the
  // lambda into the plain function pointer that G_CALLBACK casts, and the app travels as the
  // signal's data.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     void* view = nullptr;
                     static_cast<App*>(d)->automation_window_request(&view);
                     return static_cast<WebKitWebView*>(view);
                   }),
                   data);
}

}  // namespace

// Prepares everything up to the first window and gives the App away. Failures that stop the start
// are reported as BuildError. The builder is empty afterwards, so this may be called once.
std::unique_ptr<App> Builder::build(config::AppContext context) {
  App& app = *app_;
  app.context_ = std::move(context);
  try {
    app.runtime_ = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    throw BuildError(std::string("the asynchronous runtime could not start: ") + e.what());
  }
  // The core operations come before the plug-ins, so a plug-in that registers the same key
  // replaces the core one.
  register_core_operations(app);
  for (auto& p : app.plugins_) {
    try {
      if (p.init) p.init(app);
    } catch (const std::exception& e) {
      throw BuildError("plug-in " + p.name + " failed to initialise: " + e.what());
    }
  }
  // The program name must be set before GTK starts, because GTK derives from it the class name
  // that window managers see.
  g_set_prgname(app.context_.identifier.c_str());
  g_set_application_name(app.context_.productName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) throw BuildError("cannot open display");
  WebKitWebContext* web = new_web_context();
  app.webContext_ = web;
  if (app.automation_) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  // Registered before any view exists. The handler keeps the address of the App, which does not
  // change when the unique_ptr is moved out at the end.
  webkit_web_context_register_uri_scheme(web, "app", on_app_scheme, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Marks the scheme as secure, so that pages count as a secure context, and then as open to
  // cross-origin requests, which are otherwise refused for a scheme the engine does not know.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  return std::move(app_);
}

}  // namespace host
