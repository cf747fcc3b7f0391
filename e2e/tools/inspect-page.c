/* Opens one local page in a fresh WebKit view that reaches no network, and prints what it shows as
   one JSON line: the answer of the probe script given as argument (run by the tool in a world of
   its own, not by the page) and every address other than file: and data: that the page asked for. Usage: inspect-page FILE PROBE. Exit code 0 when the page loaded. */
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GMainLoop* loop;
static GString* requested;
static const char* probe;
static int status = 1;

static void on_resource(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (g_str_has_prefix(uri, "file:") || g_str_has_prefix(uri, "data:") || g_str_has_prefix(uri, "about:")) return;
  g_string_append_printf(requested, "%s\"%s\"", requested->len > 1 ? "," : "", uri);
}

static void on_probed(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    fprintf(stderr, "inspect-page: the probe failed: %s\n", error ? error->message : "?");
  } else {
    char* json = jsc_value_to_json(value, 0);
    g_string_append(requested, "]");
    printf("{\"probe\":%s,\"requested\":%s}\n", json ? json : "null", requested->str);
    g_free(json);
    status = 0;
  }
  g_main_loop_quit(loop);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, probe, -1, "inspect-page", NULL, NULL, on_probed, NULL);
}

static gboolean give_up(gpointer data) {
  fprintf(stderr, "inspect-page: the page did not load in time\n");
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: inspect-page FILE PROBE\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  probe = argv[2];
  requested = g_string_new("[");
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  /* Every web request goes to a proxy that is not there. */
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", NULL);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  WebKitSettings* settings = webkit_settings_new();
  /* Scripts stay on, so that only the page's own policy keeps its scripts from running. */
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  GtkWidget* window = gtk_offscreen_window_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  char* uri = g_filename_to_uri(argv[1], NULL, NULL);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  g_timeout_add_seconds(60, give_up, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return status;
}
