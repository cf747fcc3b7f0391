// The framework's own operations for pages (window, web view, events, paths, application, menus)
// and the plug-ins (single instance, dialogs, opener, updater).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app.h"
#include "host/opener.h"
#include "host/paths.h"
#include "host/single_instance.h"

namespace host {
namespace {

// Argument checks answer the texts of the command dispatcher. `op` is the operation's key
// ("plugin:menu|new"); the arguments of a menu item are named with the item's place in it.
[[noreturn]] void wrong_type(const char* key, const std::string& op, const char* type) {
  // Throws the shared text for an argument of the wrong type, such as "Argument value of command
  // plugin:window|set_title must be text". As it does not return, callers read the value straight
  // after their check.
  throw CommandError(std::string("Argument ") + key + " of command " + op + " must be " + type);
}

// The tests run in this order because args is const: there, nlohmann's operator[] may not be used
// on a key that is absent or on a value that is not an object. A null counts as missing. The
// result refers into args, so it lives only as long as they do.
const json& arg(const json& args, const char* key, const std::string& op) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    throw CommandError("Command " + op + " is missing its argument " + key);
  }
  return args[key];
}

std::string text_arg(const json& args, const char* key, const std::string& op) {
  const json& v = arg(args, key, op);
  if (!v.is_string()) wrong_type(key, op, "text");
  return v.get<std::string>();
}

// Missing and null both give nullopt, so the caller picks the default, often with value_or; a
// present value of another type throws. contains is false for arguments that are no object, so
// those read as having no options.
std::optional<std::string> optional_text(const json& args, const char* key, const std::string& op) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_string()) wrong_type(key, op, "text or null");
  return args[key].get<std::string>();
}

bool flag_arg(const json& args, const char* key, const std::string& op) {
  const json& v = arg(args, key, op);
  if (!v.is_boolean()) wrong_type(key, op, "true or false");
  return v.get<bool>();
}

bool optional_flag(const json& args, const char* key, const std::string& op, bool fallback) {
  if (!args.contains(key) || args[key].is_null()) return fallback;
  if (!args[key].is_boolean()) wrong_type(key, op, "true, false or null");
  return args[key].get<bool>();
}

GtkWindow* gtk_of(Window& w) { return GTK_WINDOW(w.gtkWindow); }

// A full-screen request waiting for the window to reach the state.
constexpr guint kFullscreenWaitMs = 1000;
// Lives on the heap from the request until finish_fullscreen_wait deletes it. Two callbacks hold
// its plain pointer, the window's state signal and the timeout, and a GWeakRef must stay at one
// address, so the struct may not be copied or moved.
struct FullscreenWait {
  bool on;
  std::shared_ptr<Responder> responder;
  GWeakRef window{};
  gulong handler = 0;
  guint timeout = 0;
};

// Ends a wait once: whichever callback comes first cancels the other here, answers the page and
// frees the struct, so neither may touch wait after this call. The page gets the same null after
// success and after a timeout and has to ask is_fullscreen for the outcome.
void finish_fullscreen_wait(FullscreenWait* wait, bool timedOut) {
  // g_weak_ref_get gives a strong reference, to be given back below, or null when the window is
  // gone and its handler with it.
  if (auto* window = static_cast<GObject*>(g_weak_ref_get(&wait->window))) {
    g_signal_handler_disconnect(window, wait->handler);
    g_object_unref(window);
  }
  // After a timeout the source is the one now running, and its callback ends it by returning
  // G_SOURCE_REMOVE.
  if (!timedOut) g_source_remove(wait->timeout);
  g_weak_ref_clear(&wait->window);
  wait->responder->resolve(nullptr);
  delete wait;
}

std::string bounded_label(std::string text) { return bounded_text(std::move(text), kMaxLabelBytes); }

// ---- window, web view, application ----

void register_window_operations(App& app) {
  app.register_operation("plugin:window|set_title", [](App&, Window& w, const json& a, auto r) {
    gtk_window_set_title(gtk_of(w), bounded_label(text_arg(a, "value", "plugin:window|set_title")).c_str());
    r->resolve(nullptr);
  });
  app.register_operation("plugin:window|title", [](App&, Window& w, const json&, auto r) {
    const char* t = gtk_window_get_title(gtk_of(w));
    r->resolve(t ? t : "");
  });
  app.register_operation("plugin:window|destroy", [](App& a, Window& w, const json&, auto r) {
    // Answered first, since the page that waits for the answer goes away with its window.
    r->resolve(nullptr);
    a.destroy_window(w.label);
  });
  // A window that is not realized has no GdkWindow: it reports no state bits and so counts as
  // neither full screen nor maximized.
  auto state = [](Window& w) -> GdkWindowState {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtkWindow));
    return g ? gdk_window_get_state(g) : GdkWindowState(0);
  };
  // Full screen is granted by the window manager later, or never: answer once the window reports
  // the state asked for, or after a timeout, so that the page reads the state really reached.
  app.register_operation("plugin:window|set_fullscreen", [state](App&, Window& w, const json& a, auto r) {
    const bool on = flag_arg(a, "value", "plugin:window|set_fullscreen");
    // Already there: no change would follow, and the page would wait out the whole timeout.
    if (((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0) == on) {
      r->resolve(nullptr);
      return;
    }
    auto* wait = new FullscreenWait{on, std::move(r)};
    g_weak_ref_init(&wait->window, w.gtkWindow);
    // The signal also reports other changes, such as maximizing or losing the focus, so the bit is
    // compared with the state asked for and other events leave the wait running. FALSE lets
    // further handlers see the event.
    wait->handler = g_signal_connect(w.gtkWindow, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
      auto* wait = static_cast<FullscreenWait*>(data);
      if (((e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0) == wait->on) finish_fullscreen_wait(wait, false);
      return FALSE;
    }), wait);
    wait->timeout = g_timeout_add(kFullscreenWaitMs, +[](gpointer data) -> gboolean {
      finish_fullscreen_wait(static_cast<FullscreenWait*>(data), true);
      return G_SOURCE_REMOVE;
    }, wait);
    // The request comes last, when both callbacks are in place and wait->timeout is set, as
    // finish_fullscreen_wait needs it.
    if (on) {
      gtk_window_fullscreen(gtk_of(w));
    } else {
      gtk_window_unfullscreen(gtk_of(w));
    }
  });
  app.register_operation("plugin:window|is_fullscreen", [state](App&, Window& w, const json&, auto r) {
    r->resolve((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
  app.register_operation("plugin:window|is_maximized", [state](App&, Window& w, const json&, auto r) {
    r->resolve((state(w) & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  });
  app.register_operation("plugin:window|is_focused", [](App&, Window& w, const json&, auto r) {
    r->resolve(gtk_window_is_active(gtk_of(w)) != FALSE);
  });
  app.register_operation("plugin:window|scale_factor", [](App&, Window& w, const json&, auto r) {
    r->resolve(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtkWindow)));
  });
  app.register_operation("plugin:window|inner_size", [](App&, Window& w, const json&, auto r) {
    // GTK measures in logical pixels, while the page gets device pixels: a view of 800 by 600 at
    // scale 2 answers 1600 by 1200. The view is measured and not the window, so the menu bar's
    // height does not count.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtkWindow));
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
    r->resolve(json{{"width", width * scale}, {"height", height * scale}});
  });
  app.register_operation("plugin:webview|set_webview_zoom", [](App&, Window& w, const json& a, auto r) {
    const json& v = arg(a, "value", "plugin:webview|set_webview_zoom");
    if (!v.is_number() || v.get<double>() <= 0) throw CommandError("Argument value of set_webview_zoom must be a positive number");
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(w.view), v.get<double>());
    r->resolve(nullptr);
  });
  app.register_operation("plugin:app|name", [](App& a, Window&, const json&, auto r) { r->resolve(a.context().productName); });
  app.register_operation("plugin:app|version", [](App& a, Window&, const json&, auto r) { r->resolve(a.context().version); });
  app.register_operation("plugin:app|identifier",
                         [](App& a, Window&, const json&, auto r) { r->resolve(a.context().identifier); });
}

// ---- events ----

std::int64_t g_nextListener = 1;

void register_event_operations(App& app) {
  app.register_operation("plugin:event|listen", [](App&, Window& w, const json& a, auto r) {
    std::string event = text_arg(a, "event", "plugin:event|listen");
    if (event.empty()) throw CommandError("Argument event of listen must not be empty");
    // One counter serves all windows, so two listeners never share an id. The page keeps the
    // number as the handle that unlisten takes.
    const std::int64_t id = g_nextListener++;
    w.listeners[id] = event;
    r->resolve(id);
  });
  app.register_operation("plugin:event|unlisten", [](App&, Window& w, const json& a, auto r) {
    const json& id = arg(a, "eventId", "plugin:event|unlisten");
    if (!id.is_number_integer()) throw CommandError("Argument eventId of unlisten must be a number");
    w.listeners.erase(id.get<std::int64_t>());
    r->resolve(nullptr);
  });
  app.register_operation("plugin:event|emit", [](App& app, Window& w, const json& a, auto r) {
    const std::string event = text_arg(a, "event", "plugin:event|emit");
    // value() throws for arguments that are no object, but text_arg has already refused those. A
    // missing payload goes out as null.
    app.emit_from_page(event, a.value("payload", json()));
    r->resolve(nullptr);
  });
  app.register_operation("plugin:event|emit_to", [](App& app, Window& w, const json& a, auto r) {
    const std::string target = text_arg(a, "target", "plugin:event|emit_to");
    const std::string event = text_arg(a, "event", "plugin:event|emit_to");
    app.emit_to_from_page(target, event, a.value("payload", json()));
    r->resolve(nullptr);
  });
}

// ---- paths ----

void register_path_operations(App& app) {
  app.register_operation("plugin:path|basename", [](App&, Window&, const json& a, auto r) {
    r->resolve(path_basename(text_arg(a, "path", "plugin:path|basename"), optional_text(a, "ext", "plugin:path|basename").value_or("")));
  });
  app.register_operation("plugin:path|dirname", [](App&, Window&, const json& a, auto r) {
    r->resolve(path_dirname(text_arg(a, "path", "plugin:path|dirname")));
  });
  app.register_operation("plugin:path|extname", [](App&, Window&, const json& a, auto r) {
    r->resolve(path_extname(text_arg(a, "path", "plugin:path|extname")));
  });
  app.register_operation("plugin:path|is_absolute", [](App&, Window&, const json& a, auto r) {
    // text_arg runs first, so the path is known to be a text when a["path"] is read again, and the
    // test for an empty one comes before [0]. Only a leading slash counts: "~/notes" is not
    // absolute.
    r->resolve(!text_arg(a, "path", "plugin:path|is_absolute").empty() && a["path"].get<std::string>()[0] == '/');
  });
  app.register_operation("plugin:path|normalize", [](App&, Window&, const json& a, auto r) {
    r->resolve(path_normalize(text_arg(a, "path", "plugin:path|normalize")));
  });
  app.register_operation("plugin:path|join", [](App&, Window&, const json& a, auto r) {
    const json& parts = arg(a, "paths", "plugin:path|join");
    if (!parts.is_array()) throw CommandError("Argument paths of join must be a list of texts");
    std::vector<std::string> list;
    for (const auto& p : parts) {
      if (!p.is_string()) throw CommandError("Argument paths of join must be a list of texts");
      list.push_back(p.get<std::string>());
    }
    r->resolve(path_join(list));
  });
  app.register_operation("plugin:path|resolve_directory", [](App& app, Window&, const json& a, auto r) {
    std::string dir = resolve_directory(text_arg(a, "directory", "plugin:path|resolve_directory"), app.context().identifier);
    if (auto sub = optional_text(a, "path", "plugin:path|resolve_directory")) dir = path_join({dir, *sub});
    r->resolve(dir);
  });
}

// ---- menus ----

struct Menu {
  std::int64_t id = 0;
  // Label of the window whose page made the menu: menu_of lets only that window reach it, and the
  // events of its items go there.
  std::string owner;
  // Holds a reference of its own, taken by g_object_ref_sink in plugin:menu|new, so the bar
  // outlives being taken out of a window's box. plugin:resources|close or forget_window_menus
  // gives it back.
  GtkWidget* bar = nullptr;
  // Widgets by the id the page gave them, those in submenus too; separators and items without an
  // id are not in it. The pointers hold no reference, so an entry has to go before its widget is
  // destroyed, which is the work of forget_items.
  std::map<std::string, GtkWidget*> items;
  // Set while set_checked changes a mark. GTK emits "activate" for that change as for a click, and
  // on_item_activate must not report it to the page as the user's choice.
  bool updating = false;
  App* app = nullptr;
};
// The pointers keep each Menu at one address, which the "activate" handlers of its items rely on:
// they hold it as a plain pointer.
std::map<std::int64_t, std::shared_ptr<Menu>> g_menus;
std::int64_t g_nextMenu = 1;

// Splits the text at its plus signs: the last part is the key, the others are modifiers.
// "Ctrl+Shift+S" gives the control and shift masks and the key s. An unknown modifier, an empty
// key or an unknown key name answers false; key and mods may be partly filled then and must not be
// used.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = GdkModifierType(0);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    // In "Ctrl++" the plus at 4 ends "Ctrl" and start becomes 5; the plus at 5 is the last
    // character and so is the key itself. "Ctrl+" leaves an empty last part instead, which is
    // refused below.
    if (plus == start && plus + 1 == text.size()) {  // a trailing "+" key
      parts.push_back("+");
      break;
    }
    parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    gchar* lower = g_ascii_strdown(parts[i].c_str(), -1);
    std::string m = lower;
    g_free(lower);
    if (m == "ctrl" || m == "control" || m == "cmd" || m == "cmdorctrl") {
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    } else if (m == "shift") {
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    } else if (m == "alt" || m == "option") {
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    } else {
      return false;
    }
  }
  const std::string& k = parts.back();
  if (k.empty()) return false;
  // Counts characters and not bytes, so a single letter outside ASCII is a key too. It is
  // lower-cased because a capital has a keyval of its own, and "S" and "s" have to give the same
  // key.
  if (g_utf8_strlen(k.c_str(), -1) == 1) {
    key = gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(k.c_str())));
  } else if (k == "Enter" || k == "↩") {
    key = GDK_KEY_Return;
  } else if (k == "Backspace" || k == "⌫") {
    key = GDK_KEY_BackSpace;
  } else {
    key = gdk_keyval_from_name(k.c_str());
  }
  return key != 0 && key != GDK_KEY_VoidSymbol;
}

json describe(Menu& menu, GtkWidget* item);

// Cut, Copy and Paste of the menu run as the web view's own editing commands, so that the page
// gets the same clipboard events as from the keys (and the clipboard access that comes with them).
const char* editing_command_of(const std::string& id) {
  if (id == "edit.cut") return WEBKIT_EDITING_COMMAND_CUT;
  if (id == "edit.copy") return WEBKIT_EDITING_COMMAND_COPY;
  if (id == "edit.paste") return WEBKIT_EDITING_COMMAND_PASTE;
  return nullptr;
}

// Runs when the user picks an item and also when code changes a check mark. Editing commands go
// straight to the owner's web view, other ids to the owning page as kMenuEvent. If the owner's
// window or its view is gone, an editing id goes out as an event as well.
void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* menu = static_cast<Menu*>(data);
  if (menu->updating || gtk_menu_item_get_submenu(item)) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "scribbet-id"));
  if (!id) return;
  if (const char* command = editing_command_of(id)) {
    Window* window = menu->app->window(menu->owner);
    if (window && window->view) {
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(window->view), command);
      return;
    }
  }
  menu->app->emit_to(menu->owner, kMenuEvent, id);
}

// `op` names the operation and the item's place, such as "plugin:menu|new (item 2.1)".
GtkWidget* build_item(Menu& menu, const json& d, const std::string& op) {
  if (!d.is_object()) throw CommandError("Argument items of command " + op + " must be an object");
  const std::string kind = optional_text(d, "kind", op).value_or("item");
  if (kind == "separator") return gtk_separator_menu_item_new();
  // A separator, returned above, carries neither id nor kind: no operation can name it, and
  // describe knows it by its widget type.
  if (kind != "item" && kind != "check" && kind != "submenu") throw CommandError("Unknown menu item kind " + kind);
  const std::string text = bounded_label(optional_text(d, "text", op).value_or(""));
  const std::string id = optional_text(d, "id", op).value_or("");
  const bool checked = optional_flag(d, "checked", op, false);
  const bool enabled = optional_flag(d, "enabled", op, true);
  const auto accelerator = optional_text(d, "accelerator", op);
  GtkWidget* item = kind == "check" ? gtk_check_menu_item_new_with_label(text.c_str()) : gtk_menu_item_new_with_label(text.c_str());
  // Set before "activate" is connected further down, so the starting mark is not reported to the
  // page.
  if (kind == "check") gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
  // One choice of several: drawn and announced as a radio item. It stays a check item, whose mark
  // the page sets, so that a group may have none marked (the side bar hidden).
  if (kind == "check" && optional_flag(d, "radio", op, false)) {
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    atk_object_set_role(gtk_widget_get_accessible(item), ATK_ROLE_RADIO_MENU_ITEM);
  }
  if (accelerator) {
    guint key;
    GdkModifierType mods;
    const std::string accel = bounded_label(*accelerator);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    // The key is only drawn beside the text; nothing here makes it trigger the item. An
    // accelerator that cannot be parsed is shown as written, after a tab, so that the user still
    // sees it.
    if (parse_accelerator(accel, key, mods) && GTK_IS_ACCEL_LABEL(child)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
    } else if (GTK_IS_LABEL(child)) {
      gtk_label_set_text(GTK_LABEL(child), (text + "\t" + accel).c_str());
    }
  }
  gtk_widget_set_sensitive(item, enabled);
  if (!id.empty()) {
    g_object_set_data_full(G_OBJECT(item), "scribbet-id", g_strdup(id.c_str()), g_free);
    // A second item with the same id takes over the entry: operations then reach the later one,
    // while both still report the id when chosen.
    menu.items[id] = item;
  }
  g_object_set_data_full(G_OBJECT(item), "scribbet-kind", g_strdup(kind.c_str()), g_free);
  if (kind == "submenu") {
    GtkWidget* sub = gtk_menu_new();
    if (d.contains("items") && !d["items"].is_null()) {
      if (!d["items"].is_array()) throw CommandError("Argument items of command " + op + " must be a list");
      std::size_t place = 0;
      for (const auto& child : d["items"]) {
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(menu, child, op + "." + std::to_string(++place)));
      }
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
  } else {
    // Submenus get no handler, as opening one is no choice. The handler keeps the address of menu,
    // which therefore must not be a temporary.
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &menu);
  }
  return item;
}

// Rebuilds an item's description from the live widgets, so later changes of text, mark or state
// show in it. The form is the one build_item takes, without the accelerator. Submenus are
// described recursively.
json describe(Menu& menu, GtkWidget* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return json{{"kind", "separator"}};
  const char* kind = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "scribbet-kind"));
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "scribbet-id"));
  json d{{"kind", kind ? kind : "item"},
         {"id", id ? id : ""},
         {"text", gtk_menu_item_get_label(GTK_MENU_ITEM(item)) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : ""},
         {"enabled", gtk_widget_get_sensitive(item) != FALSE}};
  if (GTK_IS_CHECK_MENU_ITEM(item)) d["checked"] = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
  if (GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(item))) d["radio"] = true;
  if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
    json children = json::array();
    GList* list = gtk_container_get_children(GTK_CONTAINER(sub));
    for (GList* l = list; l; l = l->next) children.push_back(describe(menu, GTK_WIDGET(l->data)));
    g_list_free(list);
    d["items"] = children;
  }
  return d;
}

// Finds the menu that a page names by "rid", the number plugin:menu|new answered. A menu of
// another window gets the same error as an unknown number. The reference is good only while the
// entry stays in g_menus.
Menu& menu_of(Window& w, const json& a, const std::string& op) {
  const json& rid = arg(a, "rid", op);
  if (!rid.is_number_integer()) wrong_type("rid", op, "a number");
  auto it = g_menus.find(rid.get<std::int64_t>());
  if (it == g_menus.end() || it->second->owner != w.label) throw CommandError("No such menu");
  return *it->second;
}

GtkWidget* item_of(Menu& menu, const json& a, const std::string& op) {
  std::string id = text_arg(a, "id", op);
  auto it = menu.items.find(id);
  if (it == menu.items.end()) throw CommandError("No menu item " + id);
  return it->second;
}

// Drops an item and all that its submenus hold from menu.items. It compares pointers, since an
// item without an id, or one whose id a later item took over, cannot be found by name. It reads
// the submenu off the widget, so it has to run before gtk_widget_destroy.
void forget_items(Menu& menu, GtkWidget* item) {
  for (auto it = menu.items.begin(); it != menu.items.end();) {
    it = (it->second == item) ? menu.items.erase(it) : std::next(it);
  }
  if (GTK_IS_MENU_ITEM(item)) {
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      GList* list = gtk_container_get_children(GTK_CONTAINER(sub));
      for (GList* l = list; l; l = l->next) forget_items(menu, GTK_WIDGET(l->data));
      g_list_free(list);
    }
  }
}

// Builds the items first and puts them in place afterwards, for a new menu as well as an existing
// one. "parent" names the submenu that takes them; without it they go on the bar.
void append_items(Menu& menu, const json& a, const std::string& op) {
  const json& items = arg(a, "items", op);
  if (!items.is_array()) wrong_type("items", op, "a list");
  GtkWidget* shell = menu.bar;
  if (auto parent = optional_text(a, "parent", op)) {
    auto it = menu.items.find(*parent);
    if (it == menu.items.end() || !gtk_menu_item_get_submenu(GTK_MENU_ITEM(it->second))) throw CommandError("No submenu " + *parent);
    shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(it->second));
  }
  // Every item is checked before any is shown, so that a bad item adds nothing.
  std::vector<GtkWidget*> built;
  try {
    std::size_t place = 0;
    for (const auto& d : items) {
      GtkWidget* w = build_item(menu, d, op + " (item " + std::to_string(++place) + ")");
      // A new widget carries a floating reference. Sinking it makes this function the owner until
      // a shell takes the widget, so that the catch block can destroy and release it.
      g_object_ref_sink(w);
      built.push_back(w);
    }
  } catch (...) {
    // These are the items finished before the failing one: they leave menu.items while their
    // widgets still exist, and the error then goes on to the caller unchanged.
    for (GtkWidget* w : built) {
      forget_items(menu, w);
      gtk_widget_destroy(w);
      g_object_unref(w);
    }
    throw;
  }
  for (GtkWidget* w : built) {
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
    g_object_unref(w);
  }
  gtk_widget_show_all(shell);
}

void register_menu_operations(App& app) {
  app.register_operation("plugin:menu|new", [](App& app, Window& w, const json& a, auto r) {
    auto menu = std::make_shared<Menu>();
    menu->id = g_nextMenu++;
    menu->owner = w.label;
    menu->app = &app;
    menu->bar = gtk_menu_bar_new();
    g_object_ref_sink(menu->bar);
    // Left out, "items" gives an empty bar that plugin:menu|append can fill later.
    if (a.contains("items")) append_items(*menu, a, "plugin:menu|new");
    g_menus[menu->id] = menu;
    r->resolve(menu->id);
  });
  app.register_operation("plugin:menu|append", [](App&, Window& w, const json& a, auto r) {
    append_items(menu_of(w, a, "plugin:menu|append"), a, "plugin:menu|append");
    r->resolve(nullptr);
  });
  app.register_operation("plugin:menu|set_as_window_menu", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|set_as_window_menu");
    // Taking the old bar out of the box does not destroy it: its Menu still holds a reference, so
    // the page can show it again.
    if (w.menuBar && w.menuBar != menu.bar) gtk_container_remove(GTK_CONTAINER(w.box), GTK_WIDGET(w.menuBar));
    // Naming the bar that is already shown must not pack it again, as GTK refuses a widget that
    // has a parent.
    if (w.menuBar != menu.bar) {
      gtk_box_pack_start(GTK_BOX(w.box), menu.bar, FALSE, FALSE, 0);
      gtk_widget_show_all(menu.bar);
    }
    w.menuBar = menu.bar;
    w.menuId = menu.id;
    r->resolve(nullptr);
  });
  app.register_operation("plugin:menu|set_checked", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|set_checked");
    GtkWidget* item = item_of(menu, a, "plugin:menu|set_checked");
    if (!GTK_IS_CHECK_MENU_ITEM(item)) throw CommandError("Menu item " + a["id"].get<std::string>() + " has no check mark");
    menu.updating = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), flag_arg(a, "checked", "plugin:menu|set_checked"));
    menu.updating = false;
    r->resolve(nullptr);
  });
  app.register_operation("plugin:menu|is_checked", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|is_checked");
    GtkWidget* item = item_of(menu, a, "plugin:menu|is_checked");
    r->resolve(GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  });
  app.register_operation("plugin:menu|set_enabled", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|set_enabled");
    gtk_widget_set_sensitive(item_of(menu, a, "plugin:menu|set_enabled"), flag_arg(a, "enabled", "plugin:menu|set_enabled"));
    r->resolve(nullptr);
  });
  app.register_operation("plugin:menu|is_enabled", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|is_enabled");
    r->resolve(gtk_widget_get_sensitive(item_of(menu, a, "plugin:menu|is_enabled")) != FALSE);
  });
  app.register_operation("plugin:menu|set_text", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|set_text");
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_of(menu, a, "plugin:menu|set_text")),
                            bounded_label(text_arg(a, "text", "plugin:menu|set_text")).c_str());
    r->resolve(nullptr);
  });
  app.register_operation("plugin:menu|text", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|text");
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item_of(menu, a, "plugin:menu|text")));
    r->resolve(label ? label : "");
  });
  app.register_operation("plugin:menu|remove", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|remove");
    GtkWidget* item = item_of(menu, a, "plugin:menu|remove");
    // Forgotten first, with the items of its submenu, as menu.items would otherwise keep pointers
    // to destroyed widgets.
    forget_items(menu, item);
    gtk_widget_destroy(item);
    r->resolve(nullptr);
  });
  // Frees a menu bar and every native object made for it; a bar shown as the window menu is taken off.
  app.register_operation("plugin:resources|close", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:resources|close");
    // Copied out, since erasing the entry below can free the Menu that menu refers to.
    GtkWidget* bar = menu.bar;
    if (w.menuBar == bar) {
      gtk_container_remove(GTK_CONTAINER(w.box), bar);
      // Cleared so that a later set_as_window_menu does not try to take a destroyed bar out of the
      // box.
      w.menuBar = nullptr;
      w.menuId = 0;
    }
    g_menus.erase(menu.id);
    // Destroying the bar destroys its items with it; the unref then gives back the reference taken
    // in plugin:menu|new.
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    r->resolve(nullptr);
  });
  app.register_operation("plugin:menu|items", [](App&, Window& w, const json& a, auto r) {
    Menu& menu = menu_of(w, a, "plugin:menu|items");
    json out = json::array();
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu.bar));
    for (GList* l = list; l; l = l->next) out.push_back(describe(menu, GTK_WIDGET(l->data)));
    g_list_free(list);
    r->resolve(out);
  });
}

// ---- dialogs ----

// Scripted dialogs, for automated runs only: a program started with --automation while
// SCRIBBET_AUTOMATION_DIALOGS names a folder shows no dialog. Each dialog is noted as one JSON line in
// "<folder>/shown" and answered by the first line of "<folder>/answers", which is then taken away: a
// JSON value (a button label, a path, or null for a dismissed dialog), or {"error": text} for a dialog
// that fails. With no line left the dialog counts as dismissed.
std::string g_dialogScript;

// Both conditions are needed. If one is missing, g_dialogScript stays empty, by which
// answer_from_script knows to leave the dialog to the user. The variable is read once, when the
// dialog plug-in is set up.
void script_dialogs_when_automated(App& app) {
  if (!app.automation()) return;
  const char* dir = g_getenv("SCRIBBET_AUTOMATION_DIALOGS");
  if (dir && *dir) g_dialogScript = dir;
}

// Answers a dialog from the script; false when dialogs are not scripted.
bool answer_from_script(const char* kind, const json& args, Responder& r) {
  if (g_dialogScript.empty()) return false;
  json note = args;
  note["dialog"] = kind;
  std::ofstream(g_dialogScript + "/shown", std::ios::app) << note.dump() << '\n';
  const std::string answersPath = g_dialogScript + "/answers";
  std::string first;
  std::stringstream rest;
  {
    std::ifstream in(answersPath);
    std::getline(in, first);
    rest << in.rdbuf();
  }
  // getline leaves first empty when the file is missing or has no line left, so the page gets
  // null, as if the user had closed the dialog.
  if (first.empty()) {
    r.resolve(nullptr);
    return true;
  }
  // With the lines "Save" and null, this dialog gets "Save" and the file keeps null for the next
  // one.
  std::ofstream(answersPath, std::ios::trunc) << rest.str();
  // The last argument turns exceptions off: text that is no JSON gives a discarded value, tested
  // below.
  const json answer = json::parse(first, nullptr, false);
  if (answer.is_discarded()) {
    r.reject("The scripted dialog answer is not JSON: " + first);
  } else if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
    r.reject(answer["error"].get<std::string>());
  } else {
    r.resolve(answer);
  }
  return true;
}

// What a response handler needs after the call that opened the dialog has returned. The handler
// takes it into a unique_ptr, so it is freed after its one answer.
struct PendingDialog {
  std::shared_ptr<Responder> responder;
  std::vector<std::string> buttons;
  bool multiple = false;  // an open dialog for several files answers a list
};

// Turns the page's filters into GTK ones; the extensions come without their dot. An extension that
// is no text is passed over, whereas a filter of the wrong shape throws.
void add_filters(GtkFileChooser* chooser, const json& a, const std::string& op) {
  if (!a.contains("filters") || a["filters"].is_null()) return;
  if (!a["filters"].is_array()) wrong_type("filters", op, "a list");
  for (const auto& f : a["filters"]) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) {
      throw CommandError("A filter of command " + op + " needs a name and a list of extensions");
    }
    const std::string name = bounded_label(optional_text(f, "name", op).value_or(""));
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) continue;
      std::string ext = e.get<std::string>();
      if (ext == "*") {
        // This pattern also matches names without a dot, which "*.*" would not.
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Case-insensitive pattern: "md" → "*.[mM][dD]".
      std::string pattern = "*.";
      // Goes by bytes: only ASCII letters get both cases, and the bytes of other UTF-8 characters
      // pass unchanged, so those stay whole.
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
          // Inside brackets a wildcard stands for itself: "a?" becomes "*.[aA][?]".
          pattern += '[';
          pattern += c;
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Answers a list when several files were allowed, even if just one was chosen, and otherwise a
// single path. Cancelling or closing gives null in both cases. Taking data into the unique_ptr
// first frees it on each way out.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  if (response == GTK_RESPONSE_ACCEPT && pending->multiple) {
    json names = json::array();
    GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = list; n; n = n->next) names.push_back(static_cast<const char*>(n->data));
    g_slist_free_full(list, g_free);
    pending->responder->resolve(names);
  } else if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    pending->responder->resolve(name ? json(name) : json());
    g_free(name);
  } else {
    pending->responder->resolve(nullptr);
  }
  // Gives back the reference from gtk_file_chooser_native_new: no parent window or container owns
  // a native dialog.
  g_object_unref(dialog);
}

// Serves open and save. It returns once the dialog is shown, and on_file_response answers when the
// user is done. "directory" and "multiple" are ignored for save, and "directory" turns "multiple"
// off, so a folder is answered as one path and not as a list.
void show_file_dialog(Window& w, const json& a, bool save, std::shared_ptr<Responder> r) {
  const std::string op = save ? "plugin:dialog|save" : "plugin:dialog|open";
  const auto title = optional_text(a, "title", op);
  const bool directory = !save && optional_flag(a, "directory", op, false);
  const bool multiple = !save && !directory && optional_flag(a, "multiple", op, false);
  // After the checks above, so that a scripted run refuses those arguments as a real one does, and
  // before any GTK object is made.
  if (answer_from_script(save ? "save" : "open", a, *r)) return;
  const auto defaultPath = optional_text(a, "defaultPath", op);
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? bounded_label(*title).c_str() : (save ? "Save" : "Open"), gtk_of(w), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (!directory) add_filters(chooser, a, op);
  // An existing folder is opened itself. For another path the dialog starts in the parent folder,
  // if there is one; a save then proposes the last part as the name, even when no such file exists
  // yet, while an open selects the file only if it exists. "/docs/a.md" thus starts in /docs with
  // a.md.
  if (defaultPath && !defaultPath->empty()) {
    if (g_file_test(defaultPath->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, defaultPath->c_str());
    } else {
      std::string dir = path_dirname(*defaultPath);
      if (!dir.empty() && g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.c_str());
      if (save) {
        gtk_file_chooser_set_current_name(chooser, path_basename(*defaultPath, "").c_str());
      } else if (g_file_test(defaultPath->c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, defaultPath->c_str());
      }
    }
  }
  auto* pending = new PendingDialog{std::move(r), {}, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Widths in pixels: the narrowest message dialog, and the room a title bar's buttons and margins take.
constexpr int kMessageDialogMinWidth = 320;
// A title 100 pixels wide asks for 260, so the minimum of 320 holds; one of 300 pixels widens the
// dialog to 460.
constexpr int kTitleBarButtonsWidth = 160;

// Checks its arguments before a scripted answer is used up or a dialog is made, then shows the
// dialog and returns; the response handler answers later with the label of the chosen button.
void show_message(Window& w, const json& a, std::shared_ptr<Responder> r) {
    const std::string message = text_arg(a, "message", "plugin:dialog|message");
    const auto title = optional_text(a, "title", "plugin:dialog|message");
    const std::string kind = optional_text(a, "kind", "plugin:dialog|message").value_or("info");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    if (kind != "info" && kind != "warning" && kind != "error") throw CommandError("Unknown message kind " + kind);
    std::vector<std::string> buttons;
    if (a.contains("buttons") && !a["buttons"].is_null()) {
      if (!a["buttons"].is_array()) wrong_type("buttons", "plugin:dialog|message", "a list of texts");
      for (const auto& b : a["buttons"]) {
        if (!b.is_string()) wrong_type("buttons", "plugin:dialog|message", "a list of texts");
        buttons.push_back(b.get<std::string>());
      }
    }
    // A missing list and an empty one both end here, as a dialog without buttons could only be
    // closed.
    if (buttons.empty()) buttons.push_back("OK");
    if (answer_from_script("message", a, *r)) return;
    // The text goes in through "%s" because GTK reads this parameter as a printf format: a percent
    // sign in the message would be taken for a directive.
    GtkWidget* dialog = gtk_message_dialog_new(gtk_of(w), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", bounded_text(message, kMaxMessageBytes).c_str());
    const std::string titleText = title ? bounded_label(*title) : "";
    gtk_window_set_title(GTK_WINDOW(dialog), titleText.c_str());
    // The window manager writes the title in a bar only as wide as the dialog, beside its buttons:
    // a short message would cut the title off.
    int titleWidth = 0;
    PangoLayout* layout = gtk_widget_create_pango_layout(dialog, titleText.c_str());
    pango_layout_get_pixel_size(layout, &titleWidth, nullptr);
    g_object_unref(layout);
    gtk_widget_set_size_request(dialog, std::max(kMessageDialogMinWidth, titleWidth + kTitleBarButtonsWidth), -1);
    // A button's response is its place in the list, from 0 upwards. GTK's own responses, such as
    // the one for closing the window, are negative, which is how the handler below tells them
    // apart.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const std::string label = bounded_label(buttons[i]);
      GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), static_cast<gint>(i));
      // gtk_dialog_add_button reads an underscore as the mark of an access key. With that turned
      // off and the label set again, "save_as" is shown as written.
      gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
      gtk_button_set_label(GTK_BUTTON(button), label.c_str());
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // Keeps the labels as the page passed them, not the bounded ones on the buttons, so the answer
    // equals one of the page's own texts.
    auto* pending = new PendingDialog{std::move(r), buttons};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<PendingDialog> p(static_cast<PendingDialog*>(data));
                       if (response >= 0 && static_cast<std::size_t>(response) < p->buttons.size()) {
                         p->responder->resolve(p->buttons[static_cast<std::size_t>(response)]);
                       } else {
                         p->responder->resolve(nullptr);
                       }
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show_all(dialog);
}

void register_dialog_operations(App& app) {
  app.register_operation("plugin:dialog|message", [](App&, Window& w, const json& a, auto r) { show_message(w, a, r); });
  app.register_operation("plugin:dialog|open", [](App&, Window& w, const json& a, auto r) { show_file_dialog(w, a, false, r); });
  app.register_operation("plugin:dialog|save", [](App&, Window& w, const json& a, auto r) { show_file_dialog(w, a, true, r); });
}

void register_opener_operations(App& app) {
  app.register_operation("plugin:opener|open_url", [](App&, Window&, const json& a, std::shared_ptr<Responder> r) {
    const std::string url = text_arg(a, "url", "plugin:opener|open_url");
    // The window's permission scope already limits the address; the opener checks it again itself.
    if (!is_web_url(url)) {
      r->reject("Only web and mail addresses can be opened");
      return;
    }
    // The C callback takes one plain pointer, so a shared_ptr on the heap keeps the responder
    // alive until the launch has ended. The unique_ptr in the callback frees it whether the launch
    // worked or not.
    auto* keep = new std::shared_ptr<Responder>(std::move(r));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Responder>> responder(static_cast<std::shared_ptr<Responder>*>(data));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            (*responder)->resolve(nullptr);
          } else {
            (*responder)->reject(error ? error->message : "The address could not be opened");
            g_clear_error(&error);
          }
        },
        keep);
  });
}

std::unique_ptr<single_instance::Server> g_instanceServer;

}  // namespace

// Destroys the server at a chosen moment rather than with the other globals at exit. Without a
// server, or when called again, it does nothing.
void stop_single_instance() { g_instanceServer.reset(); }

// Frees the menus that belong to one window, with their bars. The window's own menuBar and menuId
// are not cleared here, so they must not be used afterwards.
void forget_window_menus(const std::string& label) {
  for (auto it = g_menus.begin(); it != g_menus.end();) {
    if (it->second->owner != label) {
      ++it;
      continue;
    }
    gtk_widget_destroy(it->second->bar);
    g_object_unref(it->second->bar);
    // erase gives the next entry, so the loop steps on by itself only for the menus it keeps.
    it = g_menus.erase(it);
  }
}

// Offers the script to code outside this unnamed namespace. False means that nothing was answered
// and the caller has to show its own dialog.
bool answer_dialog_from_script(const char* kind, const json& args, Responder& responder) {
  return answer_from_script(kind, args, responder);
}

// Shows a notice whose answer nobody waits for: the responder's callback drops it. In a scripted
// run the notice is noted like other dialogs and takes a line of the answers, so a script has to
// count it in.
void tell_user(Window& w, const std::string& message) {
  auto ignored = std::make_shared<Responder>([](bool, std::string, std::string) {});
  show_message(w, json{{"title", "Scribbet"}, {"kind", "warning"}, {"message", message}}, ignored);
}

void tell_page_lost(Window& w, const std::string& notice) { tell_user(w, notice); }

// Dialogs and the opener are not among these: the set-up of their plug-ins registers them.
void register_core_operations(App& app) {
  register_window_operations(app);
  register_event_operations(app);
  register_path_operations(app);
  register_menu_operations(app);
}

// At set-up, acquire gets the folder and arguments of this start. If it reports that this process
// is not the primary one, the process ends right there with status 0; otherwise g_instanceServer
// keeps the server alive beyond the set-up.
Plugin single_instance_plugin(std::function<void(App&, std::vector<std::string>, std::string)> callback,
                              std::vector<std::string> args) {
  return Plugin{"single-instance", [callback = std::move(callback), args = std::move(args)](App& app) {
                  char* cwd = g_get_current_dir();
                  single_instance::Message mine{cwd ? cwd : "", args};
                  g_free(cwd);
                  const std::string dir = single_instance::instance_dir(app.context().identifier);
                  auto acquired = single_instance::acquire(dir, mine, [&app, callback](single_instance::Message m) {
                    // The message is moved into the task and the callback copied, so both outlive
                    // this handler. app is held by reference and has to outlive the server.
                    run_on_main([&app, callback, m = std::move(m)] { callback(app, m.args, m.cwd); });
                  });
                  if (!acquired.primary) std::exit(0);
                  g_instanceServer = std::move(acquired.server);
                }};
}

// The script's folder is looked up at set-up, since only there the App is at hand to tell whether
// the run is automated.
Plugin dialog_plugin() {
  return Plugin{"dialog", [](App& app) {
                  register_dialog_operations(app);
                  script_dialogs_when_automated(app);
                }};
}
Plugin opener_plugin() { return Plugin{"opener", [](App& app) { register_opener_operations(app); }}; }
// The update work is the program's own commands; the plug-in offers pages no operation.
Plugin updater_plugin() { return Plugin{"updater", [](App&) {}}; }

}  // namespace host
