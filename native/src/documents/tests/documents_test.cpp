/*
 * Tests the path keys, the register of windows, the kept unsaved text and the notices, mostly as
 * tables of cases run through one loop. The tests of canonical keys build real files and links in
 * a TempTree, because those keys come from the disk. The unsaved-text cases replay steps with
 * times passed in, so the ten second limit is tested without waiting. The last test lets writers
 * and readers work on one DocumentState at once and checks the end state after all threads have
 * joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "src/documents/documents.h"
#include "src/files/files.h"
#include "src/fs_guard/fs_guard.h"
#include "src/fs_guard/tests/temp_tree.h"

namespace documents {
namespace {

using fs_guard::testing::TempTree;

// Records what the register asks of the window state.
struct RecordingStartPaths : StartPaths {
  // Calls in the order they came, each with its label, so a test sees which of the two was asked
  // for and that nothing else was.
  std::vector<std::string> calls;
  void forget_start_path(const std::string& label) override { calls.push_back("forget " + label); }
  void forget_delivered_start_path(const std::string& label) override {
    calls.push_back("forget delivered " + label);
  }
};

TEST(PathKey, RebuiltButNeverCaseFolded) {
  // path_key goes by the text alone. The `..` stays because dropping it together with the name
  // before it could mean another file when that name is a link. In the ill-formed name the hex
  // escape ends at the `o`, which is no hex digit, so exactly one bad byte is tested.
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
  // The target is relative and so is looked up in Docs, the folder that holds the link.
  tree.link("Docs/alias.md", "Notes.md");
  // Serves as its own canonical form in the first case, so the tree's root must itself be free of
  // links.
  const std::string notes = tree.at("Docs/Notes.md");
  struct Case {
    std::string path;
    std::optional<std::string> canonical;
  };
  // The last four have no canonical key: two names that are not on disk, a relative path and an
  // ill-formed name. The one in another letter case needs a file system that tells case apart.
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
    // Checked for the unresolved paths as well: the given key must be there whatever happens to
    // the canonical one.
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
    // With no canonical key, this entry is found only by a path whose given key is the same text.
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
  // `Docs/Sub/../Notes.md` matches because realpath settles its `..`. `Docs/../Docs/Gone.md` finds
  // nothing, though it leads to the place doc-1 names: the file does not resolve, and the given
  // key keeps the `..`, so the two texts differ. A doubled slash does no harm in either case,
  // since the keys drop it.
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
  // main and doc-2 now show one file under two path texts. Leaving one of them out makes the
  // answer definite; with both in, the order of the unordered map would decide.
  state.set_document("doc-2", tree.at("Docs/alias.md"));
  EXPECT_EQ(state.window_showing(tree.at("Docs/Notes.md"), "main"), "doc-2");
  EXPECT_EQ(state.window_showing(tree.at("Docs/Notes.md"), "doc-2"), "main");
  // doc-1 alone shows this file, so without it there is no match, rather than the window itself.
  EXPECT_EQ(state.window_showing(tree.at("Docs/Gone.md"), "doc-1"), std::nullopt);
}

TEST_F(Register, DestroyedWindowLosesItsEntry) {
  state.forget_document("main");
  // A label without an entry is passed over, and the entries of other windows stay.
  state.forget_document("never-registered");
  EXPECT_EQ(state.document_of("main"), std::nullopt);
  EXPECT_EQ(state.window_showing(tree.at("Docs/Notes.md")), std::nullopt);
  EXPECT_EQ(state.document_of("doc-1"), tree.at("Docs/Gone.md"));
}

TEST(FindSamePath, FirstMatchInOrder) {
  // b and c have the same given key, /nowhere/y.md, so both match the first search and b wins by
  // its place. The answer holds the entry's own path text, doubled slash included, not the key.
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
  // An empty path is not the same as no document: it is refused and leaves the entry, while no
  // document removes it. The path with two leading slashes is stored with both, because the
  // register keeps the path and only the keys are rebuilt. Where an error is expected, the empty
  // list of calls shows that the start path was left alone too.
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
    // Stays empty when nothing is thrown, which is what an empty `error` in a case means.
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
    // doc-1 is still there in each case, so the count is two while main has an entry and one after
    // it was removed.
    EXPECT_EQ(state.entries().size(), c.entry_after ? 2u : 1u) << c.name;
  }
}

// Steps on one window's kept text: what the page sends, lost pages, and what a reloaded page takes.
TEST(UnsavedText, GivenBackOnlyIntoItsDocumentAndLessAfterLossesInARow) {
  enum Kind { Keep, Change, Lost, Take, Register, Destroy };
  struct Step {
    Kind kind;
    // Left out, it makes a Keep that reports nothing unsaved, or a Register with no document.
    std::optional<std::string> text = std::nullopt;      // Keep: the text; Register: the path
    std::optional<std::string> document = "/n/plan.md";  // Keep: the document it belongs to
    // Most steps stay at 0, so a second loss in those cases comes well before kRanWell has passed.
    int ms = 0;                                          // when, from the case's start
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<LostPage> lost;          // what each loss answered
    std::optional<KeptText> lastTaken;   // what the last Take gave
    std::optional<std::string> documentAfter;
  };
  const std::string plan = "/n/plan.md", beta = "/n/beta.md";
  // The usual answer to a first loss: plan is opened again, and only the text flag and the unkept
  // time differ between cases.
  const auto first = [&](bool text, std::optional<int> unkeptMs = std::nullopt) {
    LostPage lost{1, plan, true, text, std::nullopt};
    if (unkeptMs) lost.unkept = std::chrono::milliseconds(*unkeptMs);
    return lost;
  };
  const KeptText draft{plan, "draft"};
  // In the case of three losses, the first reopens plan, the second gives the text back but leaves
  // the window untitled, and the third finds no document and drops the text. In the case over the
  // size, the refusal at 100 ms notes a change, so the loss at 300 tells 200 ms unkept and still
  // gives the draft back. A loss after Destroy meets a new record: it counts as a first one, with
  // no document to reopen.
  const std::vector<Case> cases = {
      {"kept text comes back after a loss", {{Keep, "draft"}, {Lost}, {Take}}, {first(true)}, draft, plan},
      {"only the latest text is kept", {{Keep, "a"}, {Keep, "draft"}, {Lost}, {Take}}, {first(true)}, draft, plan},
      {"a saved document has no text to give", {{Keep, "a"}, {Keep}, {Lost}, {Take}}, {first(false)}, std::nullopt, plan},
      {"nothing without a loss", {{Keep, "draft"}, {Take}}, {}, std::nullopt, plan},
      {"given once", {{Keep, "draft"}, {Lost}, {Take}, {Take}}, {first(true)}, std::nullopt, plan},
      {"the text is dropped when the window opens another document",
       {{Keep, "alpha's"}, {Register, beta}, {Lost}, {Take}}, {{1, beta, true, false, std::nullopt}}, std::nullopt, beta},
      {"a text sent for the document before is never given into the next",
       {{Register, beta}, {Keep, "alpha's"}, {Lost}, {Take}}, {{1, beta, true, false, std::nullopt}}, std::nullopt, beta},
      {"a text sent by the lost page after its loss is not taken", {{Keep, "draft"}, {Lost}, {Keep, "late"}, {Take}},
       {first(true)}, draft, plan},
      {"the reloaded page's registrations on its way keep the text",
       {{Keep, "draft"}, {Lost}, {Register}, {Register, plan}, {Take}}, {first(true)}, draft, plan},
      {"a second loss before the page ran well: untitled, with the text",
       {{Keep, "draft"}, {Lost}, {Take}, {Lost}, {Take}},
       {first(true), {2, plan, false, true, std::nullopt}}, KeptText{std::nullopt, "draft"}, std::nullopt},
      {"a second loss before the reloaded page took anything: the same",
       {{Keep, "draft"}, {Lost}, {Register}, {Lost}, {Take}},
       {first(true), {2, plan, false, true, std::nullopt}}, KeptText{std::nullopt, "draft"}, std::nullopt},
      {"a third loss drops the text",
       {{Keep, "draft"}, {Lost}, {Take}, {Lost}, {Take}, {Lost}, {Take}},
       {first(true), {2, plan, false, true, std::nullopt}, {3, std::nullopt, false, false, std::nullopt}}, std::nullopt,
       std::nullopt},
      {"a page that lived on after its document was shown ran well: the next loss is a first one",
       {{Keep, "a"}, {Lost}, {Take}, {Keep, "draft", plan, 100}, {Lost, std::nullopt, plan, 10'000}, {Take, std::nullopt, plan, 10'000}},
       {first(true), first(true)}, draft, plan},
      {"a page lost just before it ran well is lost again",
       {{Keep, "a"}, {Lost}, {Take}, {Keep, "draft", plan, 100}, {Lost, std::nullopt, plan, 9'999}, {Take, std::nullopt, plan, 9'999}},
       {first(true), {2, plan, false, true, std::nullopt}}, KeptText{std::nullopt, "draft"}, std::nullopt},
      {"changes after the kept text are told with their age",
       {{Keep, "draft"}, {Change, std::nullopt, plan, 100}, {Change, std::nullopt, plan, 200}, {Lost, std::nullopt, plan, 500}},
       {first(true, 400)}, std::nullopt, plan},
      {"changes of a clean document are told too",
       {{Change, std::nullopt, plan, 100}, {Lost, std::nullopt, plan, 350}}, {first(false, 250)}, std::nullopt, plan},
      {"a text sent after the changes holds them",
       {{Change, std::nullopt, plan, 100}, {Keep, "draft", plan, 200}, {Lost, std::nullopt, plan, 500}}, {first(true)},
       std::nullopt, plan},
      {"a text over the size the editor opens is refused; the one before counts as older",
       {{Keep, "draft"}, {Keep, std::string(files::kMaxTextFileBytes + 1, 'x'), plan, 100}, {Lost, std::nullopt, plan, 300}, {Take}},
       {first(true, 200)}, draft, plan},
      {"a text of the open limit's size is kept",
       {{Keep, std::string(files::kMaxTextFileBytes, 'x')}, {Lost}, {Take}}, {first(true)},
       KeptText{plan, std::string(files::kMaxTextFileBytes, 'x')}, plan},
      {"a destroyed window forgets its text", {{Keep, "draft"}, {Destroy}, {Lost}, {Take}},
       {{1, std::nullopt, false, false, std::nullopt}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    DocumentState state;
    // One start for the whole case: the steps count their times from it, so none has to wait.
    const Clock::time_point start = Clock::now();
    // Registered before the steps, so that a loss finds a document even in a case that keeps no
    // text.
    state.set_document("doc-1", plan);
    // A second window with a text of its own; the checks after the steps show that nothing done to
    // doc-1 reached it.
    state.keep_unsaved_text("doc-2", std::nullopt, "another window's text");
    std::vector<LostPage> lost;
    // Each Take overwrites it, so only the last one is compared; a case without a Take expects
    // none.
    std::optional<KeptText> taken;
    for (const Step& step : c.steps) {
      const Clock::time_point at = start + std::chrono::milliseconds(step.ms);
      switch (step.kind) {
        case Keep:
          try {
            state.keep_unsaved_text("doc-1", step.document, step.text, at);
          } catch (const host::CommandError& e) {
            // Reached only by the text one byte over the limit. That it was refused also shows in
            // the case's loss, which tells 200 ms unkept. The 4 is worked out from
            // kMaxTextFileBytes, so another limit changes this message.
            EXPECT_EQ(std::string(e.what()),
                      "The unsaved text is larger than 4 MB, the most a window keeps of it; save the document to keep it")
                << c.name;
          }
          break;
        case Change: state.note_unsaved_change("doc-1", at); break;
        case Lost: lost.push_back(state.page_lost("doc-1", at)); break;
        case Take: taken = state.take_unsaved_text("doc-1", at); break;
        case Register: state.set_document("doc-1", step.text); break;
        case Destroy: state.forget_document("doc-1"); break;
      }
    }
    EXPECT_EQ(lost, c.lost) << c.name;
    EXPECT_EQ(taken, c.lastTaken) << c.name;
    EXPECT_EQ(state.document_of("doc-1"), c.documentAfter) << c.name;
    // An untitled document has no file to open, so `reopen` is false even on a first loss, yet its
    // text still comes back. This call must come before the next one, because a text is given only
    // after a loss.
    EXPECT_EQ(state.page_lost("doc-2"), (LostPage{1, std::nullopt, false, true, std::nullopt})) << c.name;
    EXPECT_EQ(state.take_unsaved_text("doc-2"), (KeptText{std::nullopt, "another window's text"})) << c.name;
  }
}

// What the user is told after a lost page, for each kind of loss.
TEST(UnsavedText, TheNoticeSaysWhatCameBack) {
  using std::chrono::milliseconds;
  const std::string lostAgain = "The page of this window stopped again soon after it was loaded again";
  // The answers are written by hand, so each wording is tested apart from page_lost. A count above
  // 1 selects the second form, and there only a third loss without a text speaks of an empty
  // document. The first form mentions the saved file only when there is a document.
  const std::vector<std::pair<LostPage, std::string>> cases = {
      {{1, "/n/plan.md", true, true, std::nullopt},
       "The page of this window stopped unexpectedly and was loaded again. Its document was opened again with the "
       "changes it had not saved; the saved file is unchanged."},
      {{1, "/n/plan.md", true, true, milliseconds(340)},
       "The page of this window stopped unexpectedly and was loaded again. Its document was opened again with the "
       "changes it had not saved, except those made in its last 0.4 seconds; the saved file is unchanged."},
      {{1, "/n/plan.md", true, false, milliseconds(12'300)},
       "The page of this window stopped unexpectedly and was loaded again. Its document was opened again without the "
       "changes made in its last 13 seconds; the saved file is unchanged."},
      {{1, "/n/plan.md", true, false, std::nullopt},
       "The page of this window stopped unexpectedly and was loaded again. Its document was opened again; the saved "
       "file is unchanged."},
      {{1, std::nullopt, false, true, milliseconds(180'000)},
       "The page of this window stopped unexpectedly and was loaded again. Its untitled document was shown again with "
       "the changes it had not saved, except those made in its last 3 minutes."},
      {{2, "/n/plan.md", false, true, std::nullopt},
       lostAgain + ", so /n/plan.md was not opened again: open it when you want to go on. The saved file is unchanged. "
                   "The changes it had not saved are shown as an untitled document."},
      {{2, "/n/plan.md", false, false, std::nullopt},
       lostAgain + ", so /n/plan.md was not opened again: open it when you want to go on. The saved file is unchanged."},
      {{3, std::nullopt, false, false, std::nullopt},
       lostAgain + ". The saved file is unchanged. The window shows an empty document."},
  };
  for (const auto& [lost, notice] : cases) EXPECT_EQ(lost_page_notice(lost), notice);
}

// Windows register from many threads while others look documents up: every window ends with its
// last registration and no lookup sees another window's document under its label.
TEST(DocumentStateThreads, ConcurrentRegistrationsAndLookups) {
  DocumentState state;
  constexpr int kWindows = 8, kRounds = 300;
  std::atomic<bool> stop{false};
  // The threads only add to this count; the test's own checks run on the main thread after the
  // joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int w = 0; w < kWindows; ++w) {
          std::string label = "doc-" + std::to_string(w);
          std::optional<std::string> doc = state.document_of(label);
          // A window's paths begin with its own number, so another window's document under this
          // label shows at once. Having no document is allowed: the register starts empty, and the
          // writers remove their entry in every third round.
          if (doc && !doc->starts_with("/w" + std::to_string(w) + "/")) ++wrong;
          // Only window w registers this path, as its last act, so the answer is either none or
          // its label.
          std::optional<std::string> shown = state.window_showing("/w" + std::to_string(w) + "/last.md");
          if (shown && *shown != label) ++wrong;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWindows; ++w) {
    writers.emplace_back([&, w] {
      // One recorder for each thread, because its vector has no lock; only the DocumentState is
      // shared.
      RecordingStartPaths windows;
      const std::string label = "doc-" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        std::optional<std::string> path;
        // Rounds 2, 5, 8 and so on pass no document, so of 300 rounds 200 insert or replace the
        // entry and 100 remove it.
        if (i % 3 != 2) path = "/w" + std::to_string(w) + "/" + std::to_string(i) + ".md";
        set_window_document(state, windows, label, path);
      }
      // Needed for a known end state: round 299 is one that removes the entry, since 299 % 3 is 2.
      set_window_document(state, windows, label, "/w" + std::to_string(w) + "/last.md");
      // A call with a path and one without each make exactly one call on StartPaths, so 300 rounds
      // and the last registration give 301.
      if (windows.calls.size() != kRounds + 1) ++wrong;
    });
  }
  for (auto& t : writers) t.join();
  // Set only after the writers are done, so lookups go on through all the registrations, and
  // before the readers are joined, since their loops would not end without it.
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(wrong.load(), 0);
  // Registering again replaces a window's entry, so 8 labels leave 8 entries however many rounds
  // ran.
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
