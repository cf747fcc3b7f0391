/*
 * Filters the engine's menu just before it shows. The signal handler copies the items into plain
 * entries, lets kept_menu_entries choose indices without touching GTK, and removes the others from
 * the live menu. The labels of what remains are offered to the automation hook, and the handler's
 * return value decides whether the menu appears.
 */
#include "host/context_menu.h"

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app.h"

namespace host {
namespace {

bool kept_action(int action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

std::string item_label(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "-";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const gchar* label = action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return label ? label : "";
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Items are gathered first because removing one while walking the list would invalidate its
  // node.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    items.push_back(item);
    entries.push_back({webkit_context_menu_item_is_separator(item) != FALSE,
                       static_cast<int>(webkit_context_menu_item_get_stock_action(item))});
  }
  const std::vector<std::size_t> kept = kept_menu_entries(entries);
  std::vector<bool> keep(items.size(), false);
  for (std::size_t index : kept) keep[index] = true;
  json labels = json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (keep[i]) {
      labels.push_back(item_label(items[i]));
    } else {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
  // A program driven by automation notes the menu instead of showing it, as it does its dialogs.
  Responder ignored([](bool, std::string, std::string) {});
  if (answer_dialog_from_script("context-menu", json{{"items", labels}}, ignored)) return TRUE;
  // TRUE stops the engine from showing the menu, so one with nothing left never opens empty.
  return kept.empty() ? TRUE : FALSE;
}

}  // namespace

// A separator is held back until another kept action follows, and a later one replaces it. For
// Cut, separator, Back, separator, Paste, separator the result is 0, 3, 4: index 1 gives way to 3,
// and 5 is never added. Leading separators fall away because nothing is kept yet.
std::vector<std::size_t> kept_menu_entries(const std::vector<MenuEntry>& entries) {
  std::vector<std::size_t> kept;
  const std::size_t none = entries.size();
  std::size_t separator = none;  // the last separator after the last kept entry
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].separator) {
      if (!kept.empty()) separator = i;
    } else if (kept_action(entries[i].action)) {
      if (separator != none) kept.push_back(separator);
      separator = none;
      kept.push_back(i);
    }
  }
  return kept;
}

void trim_context_menus(Window& window) {
  g_signal_connect(window.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace host
