/*
 * Takes over outside file drags on the web view's signals, then turns their URIs into local paths
 * for the page. Motion accepts the drag, the drop sets a pending mark on the widget and requests
 * the data, and the arriving data clears the mark and goes to deliver_file_drop. Automation enters
 * at that last step, so both routes share the path filtering and the scaling.
 */
#include "host/drops.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace host {
namespace {

constexpr const char* kDropPending = "scribbet-file-drop-pending";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag that carries URIs and started outside the program; drags inside the page stay the web
// view's own.
bool outside_uri_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!outside_uri_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // The motion handler kept this drag from the view, so the leave is kept from it too.
  if (outside_uri_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!outside_uri_drag(context)) return FALSE;
  // The mark tells on_drag_data_received that the coming data answers this request and not one
  // made by the web view itself.
  g_object_set_data(G_OBJECT(widget), kDropPending, GINT_TO_POINTER(1));
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer user) {
  if (!g_object_get_data(G_OBJECT(widget), kDropPending)) return;
  g_object_set_data(G_OBJECT(widget), kDropPending, nullptr);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  // Success is reported only when URIs came, and FALSE tells the source not to delete its data.
  gtk_drag_finish(context, !uris.empty(), FALSE, time);
  deliver_file_drop(*static_cast<Window*>(user), uris, x, y);
}

}  // namespace

// The handlers receive the address of window, so it must outlive their connection to the view.
void attach_file_drops(Window& window) {
  GObject* view = G_OBJECT(window.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
}

void deliver_file_drop(Window& window, const std::vector<std::string>& uris, double x, double y) {
  json paths = json::array();
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A URI without a host, or with localhost, is local; one naming another machine is left out
    // even though it yields a path.
    if (path && (!host || std::strcmp(host, "localhost") == 0)) paths.push_back(path);
    g_free(path);
    g_free(host);
  }
  if (paths.empty()) return;
  // GTK's widget pixels are already logical ones; the page's zoom scales CSS pixels further.
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(window.view));
  // Guards the division below; at zoom 1.5 an x of 300 is sent as 200.
  if (!(zoom > 0)) zoom = 1;
  window.app->emit_to(window.label, kFileDropEvent, json{{"paths", paths}, {"position", {{"x", x / zoom}, {"y", y / zoom}}}});
}

// Entries of uris that are not strings are skipped, and the call resolves with null even when no
// local path was found and no event was sent.
void automation_drop_files(Window& window, const json& args, Responder& responder) {
  if (!args.contains("uris") || !args["uris"].is_array() || !args.contains("x") || !args["x"].is_number() ||
      !args.contains("y") || !args["y"].is_number()) {
    responder.reject("A drop needs uris, x and y");
    return;
  }
  std::vector<std::string> uris;
  for (const auto& u : args["uris"]) {
    if (u.is_string()) uris.push_back(u.get<std::string>());
  }
  deliver_file_drop(window, uris, args["x"].get<double>(), args["y"].get<double>());
  responder.resolve(nullptr);
}

}  // namespace host
