#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "src/documents/documents.h"
#include "src/fs_guard/fs_guard.h"
#include "src/fs_guard/tests/temp_tree.h"

namespace documents {
namespace {

using fs_guard::testing::TempTree;

// Records what the register asks of the window state.
struct RecordingStartPaths : StartPaths {
  std::vector<std::string> calls;
  void forget_start_path(const std::string& label) override { calls.push_back("forget " + label); }
  void forget_delivered_start_path(const std::string& label) override {
    calls.push_back("forget delivered " + label);
  }
};

TEST(PathKey, RebuiltButNeverCaseFolded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Docs//Notes.md/", "/Docs/Notes.md"},
      {"/Docs/./Notes.md", "/Docs/Notes.md"},
      {"//Docs/Notes.md", "/Docs/Notes.md"},
      {"/Docs/../Docs/Notes.md", "/Docs/../Docs/Notes.md"},
      {"/DOCS/notes.MD", "/DOCS/notes.MD"},
      {"/Docs/N\xffotes.md", "/Docs/N\uFFFDotes.md"},
      {"C:\\Docs\\Notes.md", "C:\\Docs\\Notes.md"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(path_key(path), key) << path;
}

TEST(PathKeys, CanonicalOnlyWhenTheLocalPathResolves) {
  TempTree tree;
  tree.dir("Docs");
  tree.file("Docs/Notes.md");
  tree.link("Docs/alias.md", "Notes.md");
  const std::string notes = tree.at("Docs/Notes.md");
  struct Case {
    std::string path;
    std::optional<std::string> canonical;
  };
  const std::vector<Case> cases = {
      {notes, notes},
      {tree.at("Docs/./Notes.md"), notes},
      {tree.at("Docs/alias.md"), notes},
      {tree.at("Docs/notes.md"), std::nullopt},  // another case: no such file here
      {tree.at("Docs/Gone.md"), std::nullopt},
      {"Docs/Notes.md", std::nullopt},
      {tree.at("Docs/N\xff.md"), std::nullopt},
  };
  for (const auto& c : cases) {
    PathKeys keys = path_keys(c.path);
    EXPECT_EQ(keys.given, path_key(c.path)) << c.path;
    EXPECT_EQ(keys.canonical, c.canonical) << c.path;
  }
}

class Register : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("Docs/Sub");
    tree.file("Docs/Notes.md");
    tree.link("Docs/alias.md", "Notes.md");
    tree.link("Linked", "Docs");
    state.set_document("main", tree.at("Docs/Notes.md"));
    state.set_document("doc-1", tree.at("Docs/Gone.md"));  // does not exist
  }

  TempTree tree;
  DocumentState state;
};

TEST_F(Register, WindowShowingMatchesByPathKeys) {
  struct Case {
    std::string path;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {tree.at("Docs/Notes.md"), "main"},
      {"/" + tree.at("Docs//./Notes.md/"), "main"},
      {tree.at("Docs/alias.md"), "main"},         // resolves to the same file
      {tree.at("Linked/Notes.md"), "main"},       // through a linked folder
      {tree.at("Docs/Sub/../Notes.md"), "main"},  // both resolve to the same file
      {tree.at("docs/notes.md"), std::nullopt},   // letter case makes another file
      {tree.at("Docs/Gone.md"), "doc-1"},         // neither resolves: given keys equal
      {tree.at("Docs//Gone.md"), "doc-1"},
      {tree.at("Docs/../Docs/Gone.md"), std::nullopt},
      {tree.at("Docs/gone.md"), std::nullopt},
      {tree.at("Docs/Other.md"), std::nullopt},
      {"Docs/Notes.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(state.window_showing(c.path), c.label) << c.path;
}

TEST_F(Register, LeftOutWindowIsNeverAnswered) {
  state.set_document("doc-2", tree.at("Docs/alias.md"));
  EXPECT_EQ(state.window_showing(tree.at("Docs/Notes.md"), "main"), "doc-2");
  EXPECT_EQ(state.window_showing(tree.at("Docs/Notes.md"), "doc-2"), "main");
  EXPECT_EQ(state.window_showing(tree.at("Docs/Gone.md"), "doc-1"), std::nullopt);
}

TEST_F(Register, DestroyedWindowLosesItsEntry) {
  state.forget_document("main");
  state.forget_document("never-registered");
  EXPECT_EQ(state.document_of("main"), std::nullopt);
  EXPECT_EQ(state.window_showing(tree.at("Docs/Notes.md")), std::nullopt);
  EXPECT_EQ(state.document_of("doc-1"), tree.at("Docs/Gone.md"));
}

TEST(FindSamePath, FirstMatchInOrder) {
  const std::vector<WindowDocument> entries = {
      {"a", "/nowhere/x.md"}, {"b", "/nowhere//y.md"}, {"c", "/nowhere/y.md"}};
  EXPECT_EQ(find_same_path(entries, path_keys("/nowhere/y.md")), (WindowDocument{"b", "/nowhere//y.md"}));
  EXPECT_EQ(find_same_path(entries, path_keys("/nowhere/z.md")), std::nullopt);
  EXPECT_EQ(find_same_path({}, path_keys("/nowhere/y.md")), std::nullopt);
}

TEST(SetWindowDocument, RegistersAndDropsTheStartPath) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
    std::string error;
    std::optional<std::string> entry_after;  // main's entry, which starts as "/old.md"
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a path", "/docs/a.md", "", "/docs/a.md", {"forget main"}},
      {"the same path again", "/old.md", "", "/old.md", {"forget main"}},
      {"a network-looking path", "//server/share/a.md", "", "//server/share/a.md", {"forget main"}},
      {"no document", std::nullopt, "", std::nullopt, {"forget delivered main"}},
      {"a relative path", "docs/a.md", fs_guard::kDocumentPathNotAbsolute, "/old.md", {}},
      {"an empty path", "", fs_guard::kDocumentPathNotAbsolute, "/old.md", {}},
  };
  for (const auto& c : cases) {
    DocumentState state;
    RecordingStartPaths windows;
    state.set_document("main", "/old.md");
    state.set_document("doc-1", "/other.md");
    std::string error;
    try {
      set_window_document(state, windows, "main", c.path);
    } catch (const host::CommandError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(state.document_of("main"), c.entry_after) << c.name;
    EXPECT_EQ(state.document_of("doc-1"), "/other.md") << c.name;
    EXPECT_EQ(windows.calls, c.calls) << c.name;
    EXPECT_EQ(state.entries().size(), c.entry_after ? 2u : 1u) << c.name;
  }
}

// Windows register from many threads while others look documents up: every window ends with its
// last registration and no lookup sees another window's document under its label.
// Steps on one window's kept text: what the page sends, lost pages, and what a reloaded page takes.
TEST(UnsavedText, GivenBackOnceAfterALostPageAndDroppedWhenThePageIsLostAgain) {
  enum Step { Keep, KeepNone, Lost, Take, Destroy };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, std::string>> steps;
    std::vector<bool> lostAnswers;            // page_lost, in order
    std::optional<std::string> lastTaken;     // what the last Take gave
    bool documentKept;                        // the registered document is still there at the end
  };
  const std::vector<Case> cases = {
      {"kept text comes back after a loss", {{Keep, "draft"}, {Lost, ""}, {Take, ""}}, {true}, "draft", true},
      {"only the latest text is kept", {{Keep, "a"}, {Keep, "ab"}, {Lost, ""}, {Take, ""}}, {true}, "ab", true},
      {"a saved document has no text to give", {{Keep, "a"}, {KeepNone, ""}, {Lost, ""}, {Take, ""}}, {true},
       std::nullopt, true},
      {"nothing without a loss", {{Keep, "draft"}, {Take, ""}}, {}, std::nullopt, true},
      {"given once", {{Keep, "draft"}, {Lost, ""}, {Take, ""}, {Take, ""}}, {true}, std::nullopt, true},
      {"lost again before taking: both dropped", {{Keep, "draft"}, {Lost, ""}, {Lost, ""}, {Take, ""}},
       {true, false}, std::nullopt, false},
      {"lost again after taking: the document comes back", {{Keep, "draft"}, {Lost, ""}, {Take, ""}, {Lost, ""}},
       {true, true}, "draft", true},
      {"a destroyed window forgets its text", {{Keep, "draft"}, {Destroy, ""}, {Lost, ""}, {Take, ""}}, {true},
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    DocumentState state;
    state.set_document("doc-1", "/n/plan.md");
    state.keep_unsaved_text("doc-2", "another window's text");
    std::vector<bool> lost;
    std::optional<std::string> taken;
    for (const auto& [step, text] : c.steps) {
      switch (step) {
        case Keep: state.keep_unsaved_text("doc-1", text); break;
        case KeepNone: state.keep_unsaved_text("doc-1", std::nullopt); break;
        case Lost: lost.push_back(state.page_lost("doc-1")); break;
        case Take: taken = state.take_unsaved_text("doc-1"); break;
        case Destroy: state.forget_document("doc-1"); break;
      }
    }
    EXPECT_EQ(lost, c.lostAnswers) << c.name;
    EXPECT_EQ(taken, c.lastTaken) << c.name;
    EXPECT_EQ(state.document_of("doc-1").has_value(), c.documentKept) << c.name;
    EXPECT_TRUE(state.page_lost("doc-2")) << c.name;
    EXPECT_EQ(state.take_unsaved_text("doc-2"), "another window's text") << c.name;
  }
}

TEST(DocumentStateThreads, ConcurrentRegistrationsAndLookups) {
  DocumentState state;
  constexpr int kWindows = 8, kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int w = 0; w < kWindows; ++w) {
          std::string label = "doc-" + std::to_string(w);
          std::optional<std::string> doc = state.document_of(label);
          if (doc && !doc->starts_with("/w" + std::to_string(w) + "/")) ++wrong;
          std::optional<std::string> shown = state.window_showing("/w" + std::to_string(w) + "/last.md");
          if (shown && *shown != label) ++wrong;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWindows; ++w) {
    writers.emplace_back([&, w] {
      RecordingStartPaths windows;
      const std::string label = "doc-" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        std::optional<std::string> path;
        if (i % 3 != 2) path = "/w" + std::to_string(w) + "/" + std::to_string(i) + ".md";
        set_window_document(state, windows, label, path);
      }
      set_window_document(state, windows, label, "/w" + std::to_string(w) + "/last.md");
      if (windows.calls.size() != kRounds + 1) ++wrong;
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(state.entries().size(), static_cast<std::size_t>(kWindows));
  for (int w = 0; w < kWindows; ++w) {
    const std::string label = "doc-" + std::to_string(w);
    const std::string last = "/w" + std::to_string(w) + "/last.md";
    EXPECT_EQ(state.document_of(label), last);
    EXPECT_EQ(state.window_showing(last), label);
  }
}

}  // namespace
}  // namespace documents
