// Loaded with LD_PRELOAD into the program or the bare window by startup-stages-probe.mjs: notes, as
// milliseconds since the epoch, when the process reached this library's constructor (its libraries
// loaded), when GTK was set up, when the first web view started its load, when the load was
// committed and finished, and when the window took a title other than the first one; at the title it
// asks the page for its own timings (navigation, the resources it fetched, its paints) and prints
// them too (the probe prints their navigation and DOMContentLoaded). Everything goes to the file named by STARTUP_STAGES_OUT, one "name value" a line.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static FILE* out;
static char* firstTitle;
static gboolean titled;

static double now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static void note(const char* name) {
  if (!out) return;
  fprintf(out, "%s %.1f\n", name, now_ms());
  fflush(out);
}

__attribute__((constructor)) static void on_load(void) {
  const char* path = getenv("STARTUP_STAGES_OUT");
  // The web engine's own processes inherit the variable: only the first process writes.
  unsetenv("STARTUP_STAGES_OUT");
  unsetenv("LD_PRELOAD");
  if (path) out = fopen(path, "a");
  note("libraries-loaded");
}

gboolean gtk_init_check(int* argc, char*** argv) {
  static gboolean (*real)(int*, char***);
  if (!real) real = dlsym(RTLD_NEXT, "gtk_init_check");
  note("gtk-init-start");
  gboolean ok = real(argc, argv);
  note("gtk-init-end");
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  static void (*real)(int*, char***);
  if (!real) real = dlsym(RTLD_NEXT, "gtk_init");
  note("gtk-init-start");
  real(argc, argv);
  note("gtk-init-end");
}

static void on_page_timings(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value) {
    char* text = jsc_value_to_string(value);
    if (out) fprintf(out, "page %s\n", text);
    g_free(text);
    g_object_unref(value);
  }
  note("done");
}

static const char* kPageTimings =
    "JSON.stringify({origin: performance.timeOrigin,"
    " nav: performance.getEntriesByType('navigation').map(e => e.toJSON()),"
    " stages: window.__startupStages || {},"
    " now: performance.now()})";

void gtk_window_set_title(GtkWindow* window, const gchar* title) {
  static void (*real)(GtkWindow*, const gchar*);
  if (!real) real = dlsym(RTLD_NEXT, "gtk_window_set_title");
  real(window, title);
  if (!firstTitle) {
    firstTitle = g_strdup(title ? title : "");
    return;
  }
  if (titled || !title || strcmp(title, firstTitle) == 0) return;
  // The page may show other titles first (the empty untitled document before the start file).
  const char* wanted = g_getenv("STARTUP_STAGES_TITLE");
  if (wanted && strcmp(title, wanted) != 0) return;
  titled = TRUE;
  note("titled");
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  while (view && !WEBKIT_IS_WEB_VIEW(view)) {
    GList* children = GTK_IS_CONTAINER(view) ? gtk_container_get_children(GTK_CONTAINER(view)) : NULL;
    view = children ? GTK_WIDGET(children->data) : NULL;
    g_list_free(children);
  }
  if (view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kPageTimings, -1, NULL, NULL, NULL, on_page_timings, NULL);
  }
}

static const char* kPageStages =
    "(() => { const stages = window.__startupStages = {};"
    " requestAnimationFrame(() => { stages.firstFrame = performance.now(); });"
    " const handlers = window.webkit && window.webkit.messageHandlers;"
    " const host = handlers && handlers.host;"
    " if (!host) return;"
    " const post = host.postMessage.bind(host);"
    " try { Object.defineProperty(host, 'postMessage', { configurable: true, value: (message) => {"
    "   if (stages.firstCall === undefined) stages.firstCall = performance.now();"
    "   return post(message); } }); } catch (e) { stages.error = String(e); }"
    "})();";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) note("load-committed");
  if (event == WEBKIT_LOAD_FINISHED) note("load-finished");
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*real)(WebKitWebView*, const gchar*);
  static gboolean first = TRUE;
  if (!real) real = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (first) {
    first = FALSE;
    note("load-start");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    // In the page: the first animation frame (the first chance to paint) and the page's first call
    // to the host (its scripts evaluated up to the start-up's first request).
    WebKitUserScript* script = webkit_user_script_new(kPageStages, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  real(view, uri);
}

void webkit_web_context_set_spell_checking_languages(WebKitWebContext* context, const gchar* const* languages) {
  static void (*real)(WebKitWebContext*, const gchar* const*);
  if (!real) real = dlsym(RTLD_NEXT, "webkit_web_context_set_spell_checking_languages");
  note("spelling-start");
  real(context, languages);
  note("spelling-end");
}

void g_main_loop_run(GMainLoop* loop) {
  static void (*real)(GMainLoop*);
  static gboolean first = TRUE;
  if (!real) real = dlsym(RTLD_NEXT, "g_main_loop_run");
  if (first) {
    first = FALSE;
    note("event-loop");
  }
  real(loop);
}

// Each request of a custom scheme: when it was asked for and when it was answered, by its path.
struct SchemeCall {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
};

static void note_request(const char* what, WebKitURISchemeRequest* request) {
  if (!out) return;
  fprintf(out, "%s:%s %.1f\n", what, webkit_uri_scheme_request_get_path(request), now_ms());
  fflush(out);
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  struct SchemeCall* call = data;
  note_request("asked", request);
  call->callback(request, call->data);
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer data,
                                            GDestroyNotify destroy) {
  static void (*real)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer, GDestroyNotify);
  if (!real) real = dlsym(RTLD_NEXT, "webkit_web_context_register_uri_scheme");
  struct SchemeCall* call = g_new(struct SchemeCall, 1);
  call->callback = callback;
  call->data = data;
  (void)destroy;
  real(context, scheme, on_scheme_request, call, NULL);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response) {
  static void (*real)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);
  if (!real) real = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
  note_request("answered", request);
  real(request, response);
}

void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                                      const gchar* type) {
  static void (*real)(WebKitURISchemeRequest*, GInputStream*, gint64, const gchar*);
  if (!real) real = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish");
  note_request("answered", request);
  real(request, stream, length, type);
}

// Each answer to a command of the page.
void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static void (*real)(WebKitScriptMessageReply*, JSCValue*);
  if (!real) real = dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  note("reply");
  real(reply, value);
}
