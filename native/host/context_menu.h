// The web engine's right-click menu, cut down to what helps in these pages: spelling
// suggestions, Cut, Copy, Paste and Select All.
#pragma once

#include <cstddef>
#include <vector>

namespace host {

struct Window;

struct MenuEntry {
  bool separator = false;
  int action = 0;  // the engine's stock action (WebKitContextMenuAction)
};

// The indices of the entries that stay, in order; a separator stays only between two kept groups.
std::vector<std::size_t> kept_menu_entries(const std::vector<MenuEntry>& entries);

// Trims every right-click menu of the window's web view before it shows.
void trim_context_menus(Window& window);

}  // namespace host
