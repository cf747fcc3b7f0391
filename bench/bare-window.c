// The baseline of the memory and start-up benchmark: a bare GTK 3 window with one WebKitGTK 4.1 web
// view that shows one page served from memory through a custom scheme, and takes the page's title
// as the window's title. It does what the program must do at the least to show a document, and
// nothing else. Built by bench/memory.sh with the same compiler and libraries as the program.
//
// Usage: bare-window NAME   (the page's title, and so the window's, becomes NAME)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

static const char* page_name = "bare";

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  gchar* html = g_strdup_printf(
      "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
      "<body><p>One line of text.</p><script>document.title = %s;</script></body></html>",
      "document.location.hash.slice(1)");
  gsize length = strlen(html);
  GInputStream* stream = g_memory_input_stream_new_from_data(html, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, "text/html");
  g_object_unref(stream);
}

static void on_title(WebKitWebView* view, GParamSpec* property, gpointer window) {
  (void)property;
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

int main(int argc, char** argv) {
  if (argc > 1) page_name = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme, NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* uri = g_strdup_printf("bare://page/#%s", page_name);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
