/*
 * Exercises the window rules that need no running host::App: label matching, the start, open-path
 * and focus tables of WindowState, the choice of a window for a later start, and the JSON handed
 * to the page. A test that needs state builds its own WindowState, so no table or label number
 * carries over. Within a test the order of calls matters, since taking, listening and declining
 * change what the next call answers.
 */
#include "src/windows/windows.h"

#include <gtest/gtest.h>

namespace {

using windows::StartPath;
using windows::WindowState;

TEST(DocumentLabel, MainOrDocWithOneToTwentyDigits) {
  // The limit is on the count of digits, not on a value: 20 digits pass and 21 fail.
  const std::pair<const char*, bool> cases[] = {
      {"main", true},        {"doc-1", true},          {"doc-12345678901234567890", true},
      {"doc-", false},       {"doc-x1", false},        {"doc-123456789012345678901", false},
      {"Main", false},       {"preferences", false},   {"export-1", false},
      {"doc-1 ", false},     {"xdoc-1", false},
  };
  for (const auto& [label, document] : cases) EXPECT_EQ(windows::is_document_label(label), document) << label;
}

TEST(WindowStateLabels, NumbersRunOnAndAPathBecomesAFileStartEntry) {
  WindowState state;
  EXPECT_EQ(state.new_document_label(std::nullopt), "doc-1");
  EXPECT_EQ(state.new_document_label("/n/a.md"), "doc-2");
  // Without a path no start entry is made, so there is nothing to take.
  EXPECT_EQ(state.take_start_path("doc-1"), std::nullopt);
  EXPECT_EQ(state.take_start_path("doc-2"), (StartPath{"/n/a.md", false}));
}

TEST(WindowStateStartPaths, TakenOnceAndDroppedByTheirRules) {
  WindowState state;
  state.set_start_path("main", "/n/a.md", false);
  state.set_start_path("doc-1", "/n", true);
  // folders never count as shown files; delivered or not, files do
  EXPECT_EQ(state.file_start_entries(std::nullopt), (std::vector<documents::WindowDocument>{{"main", "/n/a.md"}}));
  // With "main" excluded only doc-1 is left, and that entry is a folder.
  EXPECT_TRUE(state.file_start_entries("main").empty());

  state.forget_delivered_start_path("main");  // not delivered yet: stays
  EXPECT_EQ(state.take_start_path("main"), (StartPath{"/n/a.md", false}));
  EXPECT_EQ(state.take_start_path("main"), std::nullopt);
  // Taking marks the entry as delivered but keeps it, so the file still counts as belonging to
  // "main" until the entry is forgotten.
  EXPECT_EQ(state.file_start_entries(std::nullopt).size(), 1u);
  state.forget_delivered_start_path("main");
  EXPECT_TRUE(state.file_start_entries(std::nullopt).empty());

  // This variant drops the entry whether delivered or not; doc-1 was never taken.
  state.forget_start_path("doc-1");
  EXPECT_EQ(state.take_start_path("doc-1"), std::nullopt);
}

TEST(WindowStateOpenPaths, PathsWaitUntilThePageListensAndAPageLoadKeepsThem) {
  WindowState state;
  const std::vector<StartPath> two = {{"/n/a.md", false}, {"/n", true}};
  int sent = 0;
  auto send = [&] { ++sent; };
  EXPECT_FALSE(state.deliver_open_paths("main", two, send));
  EXPECT_FALSE(state.deliver_open_paths("main", {{"/n/c.md", false}}, send));
  // The load clears only the marks: the two paths and the later one still wait, in order of
  // arrival, which makes three.
  state.note_page_load("main");
  const auto waiting = state.listen_for_open_paths("main");
  EXPECT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting.back(), (StartPath{"/n/c.md", false}));
  EXPECT_TRUE(state.deliver_open_paths("main", two, send));
  EXPECT_EQ(sent, 1);
  // Paths that went through `send` were not queued as well.
  EXPECT_TRUE(state.listen_for_open_paths("main").empty());

  // declining drops the listening mark; a page load forgets both
  EXPECT_TRUE(state.decline_open_paths("main").empty());
  EXPECT_TRUE(state.declines_open_paths("main"));
  // A page that declined is not sent to, yet the paths are kept; the decline further down hands
  // them out.
  EXPECT_FALSE(state.deliver_open_paths("main", two, send));
  state.note_page_load("main");
  EXPECT_FALSE(state.declines_open_paths("main"));
  EXPECT_EQ(state.decline_open_paths("main"), two);

  // a closed window's waiting paths are dropped
  state.deliver_open_paths("doc-3", two, send);
  state.forget_open_paths("doc-3");
  EXPECT_TRUE(state.listen_for_open_paths("doc-3").empty());
}

TEST(WindowStateFocus, OnlyDocumentWindowsCount) {
  WindowState state;
  EXPECT_EQ(state.last_focused(), std::nullopt);
  state.note_focused("doc-2");
  state.note_focused("preferences");
  state.note_focused("export-1");
  EXPECT_EQ(state.last_focused(), std::optional<std::string>("doc-2"));
}

TEST(SecondStartTarget, LastFocusedUnlessDeclinedElseFirstInByteOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> lastFocused;
    std::vector<std::string> declined;
    std::optional<std::string> target;
  };
  // Sorted by bytes these are doc-10, doc-2, main, since '1' comes before '2' and 'd' before 'm'.
  const std::vector<std::string> open = {"main", "doc-2", "doc-10"};
  const Case cases[] = {
      {"last focused", "doc-2", {}, "doc-2"},
      {"last focused declined", "doc-2", {"doc-2"}, "doc-10"},
      {"last focused closed", "doc-7", {}, "doc-10"},
      {"none focused yet", std::nullopt, {}, "doc-10"},
      {"main comes after every doc- label", std::nullopt, {"doc-10", "doc-2"}, "main"},
      {"all declined", "main", {"main", "doc-2", "doc-10"}, std::nullopt},
  };
  for (const auto& c : cases) {
    WindowState state;
    for (const auto& label : c.declined) state.decline_open_paths(label);
    EXPECT_EQ(windows::choose_target(open, c.lastFocused, state), c.target) << c.name;
  }
}

TEST(StartPathJson, TheShapeThePageReads) {
  windows::WindowStart start{StartPath{"/n/a.md", false}, {{"/n", true}}};
  // nlohmann::json keeps object keys sorted, so "folder" precedes "path" and "pending" precedes
  // "start" whatever the order of assignment.
  EXPECT_EQ(nlohmann::json(start).dump(),
            R"({"pending":[{"folder":true,"path":"/n"}],"start":{"folder":false,"path":"/n/a.md"}})");
}

}  // namespace
