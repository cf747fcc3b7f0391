/*
 * Runs the start argument rule on real files in temporary folders, from a single argument up to
 * whole command lines. Most tests are tables walked by a loop, and each failure prints its input
 * so that the row can be found. Refusals are compared as full text, including the system's own
 * messages with Linux error numbers, so a changed wording fails here. Tests that need no files use
 * plain lists of words.
 */
#include "src/startup/startup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/fs_guard/tests/temp_tree.h"

namespace {

using fs_guard::testing::TempTree;
using startup::resolve_start_argument;
using windows::StartPath;

// The start path, or "reason: <text>".
std::string shown(const startup::Resolved& resolved) {
  // Folds path, folder mark and refusal into one string, so that a table row needs a single
  // expected column.
  if (const auto* reason = std::get_if<std::string>(&resolved)) return "reason: " + *reason;
  const auto& start = std::get<StartPath>(resolved);
  return start.path + (start.folder ? " (folder)" : "");
}

// googletest makes a new fixture object for each test, so each starts from a fresh tree. It holds
// one entry for each kind of outcome: plain files, a folder, a good link, a dangling link and a
// FIFO.
class StartArguments : public testing::Test {
 protected:
  void SetUp() override {
    tree.dir("notes/sub");
    tree.file("notes/a.md");
    tree.file("notes/b c.md");
    tree.link("notes/link.md", tree.at("notes/a.md"));
    // gone.md is never created, so this link exists while its target does not.
    tree.link("notes/dangling.md", tree.at("notes/gone.md"));
    // A fatal failure in SetUp keeps the test body from running. Otherwise the "pipe" row would
    // fail with a misleading "No such file" reason.
    ASSERT_EQ(::mkfifo(tree.at("notes/pipe").c_str(), 0600), 0);
  }
  TempTree tree;
};

TEST_F(StartArguments, EachArgumentGivesAPathOrItsReason) {
  // Results come back with links resolved, so these comparisons hold only while the tree's own
  // path contains no link.
  const std::string root = tree.path();
  const std::optional<std::string> notes = tree.at("notes");
  struct Case {
    std::string argument;
    std::optional<std::string> base;
    std::string expected;
  };
  // In the row that begins with "/../../", substr(1) drops the root's leading slash, and both ".."
  // meet an empty list of names, so the path climbs no higher than "/". The name of 5000 letters
  // is beyond what Linux allows for one name, which gives a failure other than "not found".
  const Case cases[] = {
      {root + "/notes/a.md", std::nullopt, root + "/notes/a.md"},
      {"a.md", notes, root + "/notes/a.md"},
      {"b c.md", notes, root + "/notes/b c.md"},
      {"sub", notes, root + "/notes/sub (folder)"},
      {".", notes, root + "/notes (folder)"},
      // cleaned by the text before the disk is asked: "missing/.." never has to exist
      {"./sub/../missing/../a.md", notes, root + "/notes/a.md"},
      {"/../../" + root.substr(1) + "/notes/a.md", std::nullopt, root + "/notes/a.md"},
      // links are resolved to what they name
      {"link.md", notes, root + "/notes/a.md"},
      {"", notes, "reason: not a path"},
      {"a.md", std::nullopt, "reason: relative, and the working folder is not local"},
      {"gone.md", notes, "reason: No such file or directory (os error 2)"},
      {"dangling.md", notes, "reason: No such file or directory (os error 2)"},
      {"a.md/x", notes, "reason: Not a directory (os error 20)"},
      {std::string(5000, 'x'), notes, "reason: File name too long (os error 36)"},
      // never opened: a FIFO or a device would block the program
      {"pipe", notes, "reason: neither a file nor a folder"},
      {"/dev/zero", std::nullopt, "reason: neither a file nor a folder"},
      {"/dev/null", std::nullopt, "reason: neither a file nor a folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(resolve_start_argument(c.argument, c.base)), c.expected) << c.argument;
  }
}

TEST_F(StartArguments, OptionsAndRefusalsAreSkippedAndAtMost32PathsAreTaken) {
  // One word for each way to be skipped: two unknown options, an empty word, a byte that is not
  // valid UTF-8 and a missing file. "sub" is the first to be accepted.
  std::vector<std::string> args = {"-x", "--flag", "", "\xff.md", "gone.md", "sub"};
  // "sub" has taken one of the 32 places, so 31 of these 40 are accepted and 9 are refused.
  // Repeated names are not merged.
  for (int i = 0; i < 40; ++i) args.push_back("a.md");
  std::vector<std::string> refused;
  const auto paths = startup::resolve_arguments(args, tree.at("notes"), &refused);
  // Must be fatal, as front() and back() below are undefined on an empty list.
  ASSERT_EQ(paths.size(), 32u);
  EXPECT_EQ(paths.front(), (StartPath{tree.at("notes/sub"), true}));
  EXPECT_EQ(paths.back(), (StartPath{tree.at("notes/a.md"), false}));
  // Each refused path, and each option the program does not know, is told with its reason.
  const std::string unknown = std::string(": ") + std::string(startup::kUnknownOption);
  // The three bytes before ".md" are U+FFFD in UTF-8, the replacement character that stands in for
  // the invalid byte.
  std::vector<std::string> expected = {
      "Could not open -x" + unknown,
      "Could not open --flag" + unknown,
      "Could not open : not a path",
      "Could not open \xEF\xBF\xBD.md: not valid Unicode",
      "Could not open gone.md: No such file or directory (os error 2)",
  };
  // Refusals keep the order of the arguments, so those over the limit come last.
  for (int i = 0; i < 9; ++i) expected.push_back("Could not open a.md: more than 32 files and folders were named at once");
  EXPECT_EQ(refused, expected);
}

TEST(StartArgumentBase, OnlyAValidUnicodeLocalAbsoluteFolderIsABase) {
  EXPECT_EQ(startup::usable_base("/home/u"), std::optional<std::string>("/home/u"));
  EXPECT_EQ(startup::usable_base("relative"), std::nullopt);
  // An empty base must not pass: joined with "a.md" it would give "/a.md", a file at the root.
  EXPECT_EQ(startup::usable_base(""), std::nullopt);
  EXPECT_EQ(startup::usable_base("/home/\xff"), std::nullopt);
}

TEST(SecondStart, APathArgumentIsAnyEmptyOrNonOptionArgumentAfterTheProgramName) {
  struct Case {
    std::vector<std::string> args;
    bool named;
  };
  // No tree is needed, because has_path_argument judges the words alone; "missing.md" counts
  // though nothing is looked up. The row without any word checks that the loop, which starts at
  // index 1, copes with a list that lacks even a program name.
  const Case cases[] = {
      {{"scribbet"}, false},
      {{"scribbet", "-x", "--flag"}, false},
      {{"scribbet", "-x", ""}, true},
      {{"scribbet", "missing.md"}, true},
      {{}, false},
      // after "--" every argument is a path, even one that begins with "-"
      {{"scribbet", "--", "-rf.md"}, true},
      {{"scribbet", "-x", "--", "--"}, true},
      {{"scribbet", "--"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup::has_path_argument(c.args), c.named) << testing::PrintToString(c.args);
  }
}

TEST(SecondStart, ArgumentsResolveAgainstTheHandedOverWorkingFolder) {
  TempTree tree;
  tree.file("x.md");
  // "-v" is dropped without a trace in the result, and no list is given here, which also covers
  // the default null pointer for the refusals.
  EXPECT_EQ(startup::second_start_arguments({"scribbet", "x.md", "-v"}, tree.path()),
            (std::vector<StartPath>{{tree.at("x.md"), false}}));
  // a working folder that is no base refuses relative paths but keeps absolute ones
  EXPECT_EQ(startup::second_start_arguments({"scribbet", "x.md", tree.at("x.md")}, "not/absolute"),
            (std::vector<StartPath>{{tree.at("x.md"), false}}));
}

TEST(StartOptions, DoubleDashEndsTheOptionsAndAnUnknownOptionIsTold) {
  TempTree tree;
  // Files with the names "-rf.md" and "--" really exist, so in the rows that use them the disk
  // can't be the cause of a refusal. The third row refuses "-rf.md" only because it stands before
  // any "--".
  tree.file("-rf.md");
  tree.file("--");
  tree.file("a.md");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<StartPath> paths;
    std::vector<std::string> refused;
  };
  const std::string unknown = std::string(": ") + std::string(startup::kUnknownOption);
  // In the last row "-" alone counts as an unknown option, while "-x.md" after "--" is looked up
  // as a file and fails with the system's reason instead.
  const Case cases[] = {
      {{"--", "-rf.md"}, {{tree.at("-rf.md"), false}}, {}},
      // only the first "--" ends the options; a later one is a name like any other
      {{"--automation", "--", "--", "-rf.md", "a.md"},
       {{tree.at("--"), false}, {tree.at("-rf.md"), false}, {tree.at("a.md"), false}},
       {}},
      {{"-rf.md", "--automation", "a.md"}, {{tree.at("a.md"), false}}, {"Could not open -rf.md" + unknown}},
      {{"-", "--", "-x.md"}, {}, {"Could not open -" + unknown, "Could not open -x.md: No such file or directory (os error 2)"}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, since resolve_arguments appends to the list and does not clear it.
    std::vector<std::string> refused;
    EXPECT_EQ(startup::resolve_arguments(c.arguments, tree.path(), &refused), c.paths) << testing::PrintToString(c.arguments);
    EXPECT_EQ(refused, c.refused) << testing::PrintToString(c.arguments);
  }
}

TEST(StartOptions, TheAutomationOptionCountsOnlyBeforeTheEndOfOptions) {
  // A path before the option does not hide it; only "--" ends the search.
  EXPECT_TRUE(startup::has_option({"scribbet", "a.md", "--automation"}, startup::kAutomationOption));
  EXPECT_FALSE(startup::has_option({"scribbet", "--", "--automation"}, startup::kAutomationOption));
  // The first word is the program name, whatever it says, so it does not count as an option.
  EXPECT_FALSE(startup::has_option({"--automation"}, startup::kAutomationOption));
}

}  // namespace
