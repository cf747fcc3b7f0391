/*
 * Feeds made-up context menus to host::kept_menu_entries, which answers the positions of the
 * entries to keep. Each row pairs a menu with the positions expected, so one comparison checks
 * which actions survive, their order and which separators stay. No window or web view is started;
 * the engine's action numbers are enough.
 */
#include "host/context_menu.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace {

using host::MenuEntry;

// The first field marks a separator; the second holds the action as an int and is 0 for separators
// here.
constexpr MenuEntry kSeparator{true, 0};
MenuEntry action(WebKitContextMenuAction a) { return MenuEntry{false, static_cast<int>(a)}; }

struct MenuCase {
  const char* name;
  std::vector<MenuEntry> entries;
  // Positions in `entries`, counted from 0 with separators included, so a new entry shifts those
  // after it.
  std::vector<std::size_t> kept;
};

class ContextMenuTest : public testing::TestWithParam<MenuCase> {};

TEST_P(ContextMenuTest, KeepsSpellingAndEditingItems) { EXPECT_EQ(host::kept_menu_entries(GetParam().entries), GetParam().kept); }

// Of several separators left side by side, the last one stays. In "misspelled", dropping 3 and 4
// leaves separators 2 and 5 together, and 5 is kept; in "separators", 2, 3 and 5 meet once 4 is
// gone, and again 5 is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ContextMenuTest,
    testing::Values(
        // A misspelled word in an editable area, as the engine offers it.
        MenuCase{"misspelled",
                 {action(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), action(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), kSeparator,
                  action(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING), action(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING), kSeparator,
                  action(WEBKIT_CONTEXT_MENU_ACTION_CUT), action(WEBKIT_CONTEXT_MENU_ACTION_COPY),
                  action(WEBKIT_CONTEXT_MENU_ACTION_PASTE), action(WEBKIT_CONTEXT_MENU_ACTION_DELETE), kSeparator,
                  action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator, action(WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU), kSeparator,
                  action(WEBKIT_CONTEXT_MENU_ACTION_UNICODE), action(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS)},
                 {0, 1, 5, 6, 7, 8, 10, 11}},
        MenuCase{"plain editable",
                 {action(WEBKIT_CONTEXT_MENU_ACTION_CUT), action(WEBKIT_CONTEXT_MENU_ACTION_COPY),
                  action(WEBKIT_CONTEXT_MENU_ACTION_PASTE), kSeparator, action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator,
                  action(WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU)},
                 {0, 1, 2, 3, 4}},
        MenuCase{"a link offers nothing",
                 {action(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), action(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
                  action(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK), action(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD),
                  kSeparator, action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)},
                 {}},
        // No separator at either end, and one for a run of them.
        MenuCase{"separators",
                 {kSeparator, action(WEBKIT_CONTEXT_MENU_ACTION_COPY), kSeparator, kSeparator,
                  action(WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU), kSeparator, action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator},
                 {1, 5, 6}}),
    [](const testing::TestParamInfo<MenuCase>& info) {
      std::string name = info.param.name;
      // GoogleTest takes only letters, digits and underscores in a parameter name, so "plain
      // editable" becomes "plain_editable". The cast matters because isalnum is undefined for
      // negative char values.
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
