/*
 * Checks how a Pandoc program is accepted, looked up and asked for its version, with small shell
 * scripts in a temporary tree standing in for the real program. The first tests cover the path
 * rules and the search order, and compare a resolved path, an empty optional or an exact error
 * text. Folder lists are passed in by hand, except in the one test that changes PATH and HOME for
 * the whole process and then puts them back. The last test runs the scripts and compares the
 * version read from their output.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/pandoc/pandoc.h"
#include "src/pandoc/tests/fake_pandoc.h"

namespace pandoc {
namespace {

using testing::error_of;
using testing::fake_pandoc;
using testing::fake_pandoc_version;
using testing::TempTree;

TEST(CheckPandocProgram, NamesAndPaths) {
  TempTree tree;
  const auto good = fake_pandoc(tree, "good", "exit 0");
  tree.dir("named/pandoc");  // a folder named pandoc
  tree.dir("plain");
  tree.file("plain/pandoc", "not executable");
  tree.link("link-to-ls", "/usr/bin/ls");
  tree.dir("alias");
  tree.link("alias/pandoc", good);  // a link named pandoc to a real pandoc
  tree.dir("other");
  // Right by its own name but leading to ls, so it is refused only because the link's target is
  // judged as well.
  tree.link("other/pandoc", "/usr/bin/ls");
  // PANDOC and pandoc.exe do not exist in the folder, yet the expected error is not "not found":
  // the name is judged before the disk is.
  const struct {
    std::string text;
    std::string error;  // "" when accepted
  } cases[] = {
      {good, ""},
      {tree.at("alias/pandoc"), ""},
      {"pandoc", kPathNotLocal},
      {"", kPathNotLocal},
      {"/usr/bin/ls", kPathNotProgram},
      {tree.at("good/PANDOC"), kPathNotProgram},
      {tree.at("good/pandoc.exe"), kPathNotProgram},
      {tree.at("good/"), kPathNotProgram},
      {tree.at("missing/pandoc"), "Pandoc was not found at " + tree.at("missing/pandoc")},
      {tree.at("named/pandoc"), tree.at("named/pandoc") + " is not the Pandoc program"},
      {tree.at("plain/pandoc"), tree.at("plain/pandoc") + " is not the Pandoc program"},
      {tree.at("other/pandoc"), tree.at("other/pandoc") + " is not the Pandoc program"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { check_pandoc_program(c.text); }), c.error) << c.text;
  }
  // The answer is the link's target, not the link that was passed in.
  EXPECT_EQ(check_pandoc_program(tree.at("alias/pandoc")), good);
}

TEST(LocatePandoc, AConfiguredPathIsTheOnlyOneTried) {
  TempTree tree;
  const auto found = fake_pandoc(tree, "found", "exit 0");
  const std::vector<std::string> folders = {tree.at("found")};
  // Blanks around a configured path are ignored.
  EXPECT_EQ(locate_pandoc(std::string("  ") + found + "\t", folders), found);
  // A configured path that does not resolve is not replaced by one on the search path.
  EXPECT_EQ(error_of([&] { locate_pandoc(tree.at("gone/pandoc"), folders); }),
            "Pandoc was not found at " + tree.at("gone/pandoc"));
  EXPECT_EQ(error_of([&] { locate_pandoc(std::string("/usr/bin/ls"), folders); }), kPathNotProgram);
}

TEST(LocatePandoc, SearchesTheFoldersInOrderWhenNothingIsConfigured) {
  TempTree tree;
  tree.dir("broken");
  // Has the right name but no execute permission, so the search has to go past it.
  tree.file("broken/pandoc", "not executable");
  const auto first = fake_pandoc(tree, "first", "exit 0");
  const auto second = fake_pandoc(tree, "second", "exit 0");
  // A setting that holds only blanks counts as no setting.
  for (const std::optional<std::string>& configured : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    // Both of the last two folders would do, so getting the first one proves the order.
    EXPECT_EQ(locate_pandoc(configured, {"relative/bin", "", tree.at("broken"), tree.at("first"), tree.at("second")}), first);
  }
  // The folder "empty" is not created here; a search without a hit gives an empty optional, not an
  // error.
  EXPECT_EQ(locate_pandoc(std::nullopt, {tree.at("empty"), tree.at("broken")}), std::nullopt);
}

TEST(SearchFolders, SplitsPathAndDropsRelativeEntries) {
  // Copied into strings, because the pointer from getenv may go stale once setenv changes the
  // variable.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("PATH", "/opt/a::bin:/opt/b/", 1);
  ::setenv("HOME", "/home/someone", 1);
  const auto folders = search_folders();
  ::setenv("PATH", saved_path.c_str(), 1);
  ::setenv("HOME", saved_home.c_str(), 1);
  // PATH splits into "/opt/a", "", "bin" and "/opt/b/"; the empty and relative entries go, and the
  // closing slash stays.
  EXPECT_EQ(folders, (std::vector<std::string>{"/opt/a", "/opt/b/", "/home/someone/.local/bin", "/usr/local/bin", "/usr/bin"}));
}

TEST(PandocVersion, FirstLineOfVersionOutput) {
  TempTree tree;
  // Version 3 passes without a minor number, while 2 alone does not reach 2.15. A number too large
  // to hold is refused with the same text as an old one.
  const struct {
    std::string first_line;
    std::string version;  // "" when refused
    std::string error;
  } cases[] = {
      {"pandoc 2.15", "2.15", ""},
      {"pandoc 2.17.1.1", "2.17.1.1", ""},
      {"pandoc 3", "3", ""},
      {"pandoc 3.1.11", "3.1.11", ""},
      {"pandoc +2.+20", "+2.+20", ""},
      {"pandoc 2.14.2", "", "Pandoc 2.14.2 is too old for this export: version 2.15 or newer is needed"},
      {"pandoc 2", "", "Pandoc 2 is too old for this export: version 2.15 or newer is needed"},
      {"pandoc 2.x", "", "Pandoc 2.x is too old for this export: version 2.15 or newer is needed"},
      {"pandoc 99999999999.1", "", "Pandoc 99999999999.1 is too old for this export: version 2.15 or newer is needed"},
      {"pandoc 3.1 beta", "", "@ is not the Pandoc program"},
      {"pandoc ", "", "@ is not the Pandoc program"},
      {"Pandoc 3.1", "", "@ is not the Pandoc program"},
      {"pandoc-citeproc 0.17", "", "@ is not the Pandoc program"},
  };
  for (const auto& c : cases) {
    const auto program = fake_pandoc_version(tree, "v", c.first_line);
    std::string error = c.error;
    // The script's path is known only at run time, so "@" holds its place in the table.
    if (error.rfind("@", 0) == 0) error = program + error.substr(1);
    if (c.version.empty()) {
      EXPECT_EQ(error_of([&] { pandoc_version(program); }), error) << c.first_line;
    } else {
      EXPECT_EQ(pandoc_version(program), c.version) << c.first_line;
    }
  }
  const auto silent = fake_pandoc(tree, "silent", "exit 0");
  EXPECT_EQ(error_of([&] { pandoc_version(silent); }), silent + " is not the Pandoc program");
  const auto failing = fake_pandoc(tree, "failing", "echo nope >&2; exit 4");
  EXPECT_EQ(error_of([&] { pandoc_version(failing); }), "Pandoc failed (exit code 4): nope");
}

}  // namespace
}  // namespace pandoc
