/*
 * Tests the theme name rule, then listing and reading in a temporary folder, then the commands
 * over a configuration folder redirected through the environment. The fixtures build real files,
 * links, folders and FIFOs, because the code under test decides by file type and size. Refusals
 * are compared by their exact text, obtained through error_of, so changing a message breaks these
 * tests.
 */
#include "src/themes/themes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/fs_guard/tests/temp_tree.h"

namespace themes {
namespace {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;

TEST(ThemeNames, FollowTheRulesOfTheFrontEnd) {
  // The pair brackets the length limit: 64 characters pass and 65 fail.
  const std::string long64(64, 'a');
  const std::string long65(65, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Ocean", true},
      {"Solar (dark)", true},
      {"Paper-1.2", true},
      {"\xC3\x9C" "ber", true},                      // Über
      {"\xE6\xB5\xB7", true},                        // 海: a letter of no case
      {"\xD9\xA1\xD9\xA2", true},                    // Arabic-Indic digits (Nd)
      {"\xE2\x85\xA0" "x", true},                    // Roman numeral one (Nl)
      {"\xC2\xBD", true},                            // ½ (No)
      {"a+b_c", true},
      {long64, true},
      // 64 characters of two bytes each: the limit counts characters, not bytes
      {[] { std::string s; for (int i = 0; i < 64; ++i) s += "\xC3\xA9"; return s; }(), true},
      {"", false},
      {long65, false},
      {".hidden", false},
      {"dark.", false},
      {" dark", false},
      {"dark ", false},
      {"a..b", false},
      {"a/b", false},
      {"../settings", false},
      {"a\\b", false},
      {"tab\there", false},
      {"smile\xF0\x9F\x98\x80", false},              // an emoji is no letter
      {"CON", false},
      {"com1", false},
      {"nul.dark", false},
      {"\xFF" "bad", false},                          // not UTF-8
  };
  // The name is streamed so that a failure shows which row of the table broke.
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_theme_name(name), valid) << name;
}

// Runs the folder functions on a temporary tree instead of the configured folder. Warnings pile up
// in the fixture across calls, so a test that compares them should list only once.
class ThemeFolder : public ::testing::Test {
 protected:
  TempTree tree;
  std::vector<std::string> warnings;

  std::vector<std::string> names() {
    return theme_names(tree.path(), [this](std::string_view text) { warnings.emplace_back(text); });
  }
  std::string read(const std::string& name) { return read_theme_file(tree.path(), name); }
};

TEST_F(ThemeFolder, ListsRegularCssFilesOnlySortedByLowerCase) {
  tree.file("b.css", "b");
  tree.file("A.css", "A");
  tree.file("a.css", "a");
  tree.file("Notes.txt");
  tree.file("Theme.CSS");
  tree.file(".css");
  tree.file("..css");
  tree.file("CON.css");
  // The two sizes sit on either side of the limit: exactly 1048576 bytes is listed, one byte more
  // is skipped with a warning.
  tree.file("exact.css", std::string(kMaxThemeBytes, 'x'));
  tree.file("large.css", std::string(kMaxThemeBytes + 1, 'x'));
  // The link's target is a usable theme, so only the link itself can be the reason for skipping
  // it.
  tree.link("Link.css", tree.at("a.css"));
  tree.dir("Folder.css");
  tree.dir("sub");
  // Listing looks at direct entries only, so this file must not appear.
  tree.file("sub/deep.css");
  ASSERT_EQ(::mkfifo(tree.at("pipe.css").c_str(), 0600), 0);
  tree.file("\xC3\x9C" "ber.css");

  const auto listed = names();
  // A and a keep the listing's order among themselves.
  std::vector<std::string> caseless;
  // "A" and "a" share the key "a", so their order depends on how the directory returns them. They
  // are taken out here and checked separately below.
  for (const auto& n : listed) {
    if (n != "A" && n != "a") caseless.push_back(n);
  }
  // The accented name comes last because its lower-case form starts with byte 0xC3, above all
  // ASCII letters.
  EXPECT_EQ(caseless, (std::vector<std::string>{"b", "exact", "\xC3\x9C" "ber"}));
  ASSERT_EQ(listed.size(), 5u);
  // Whichever of the two comes first, the other must be next to it; both sort ahead of "b".
  EXPECT_EQ(listed[0] == "A" ? listed[1] : listed[0], "a");

  std::vector<std::string> expected_warnings;
  // Only entries with a valid theme name reach the type and size checks. "Notes.txt", "Theme.CSS"
  // and "CON.css" are therefore absent here. The array is in byte order, capitals first, to match
  // the sorted warnings.
  for (const char* file : {"Folder.css", "Link.css", "large.css", "pipe.css"}) {
    expected_warnings.push_back(std::string("theme ") + file + " skipped: not a regular file or larger than 1 MB");
  }
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, expected_warnings);
}

TEST_F(ThemeFolder, ListingAMissingFolderFailsWithTheSystemError) {
  EXPECT_EQ(error_of([&] { theme_names(tree.at("missing")); }), "No such file or directory (os error 2)");
}

TEST_F(ThemeFolder, ReadsThemesAndRefusesEverythingElseWithItsText) {
  tree.file("plain.css", ":root { --color-text: red; }");
  tree.file("bom.css", "\xEF\xBB\xBF:root {}");
  tree.file("exact.css", std::string(kMaxThemeBytes, 'x'));
  tree.file("large.css", std::string(kMaxThemeBytes + 1, 'x'));
  // The explicit length keeps the zero bytes, at which a plain C string would end. The leading
  // 0xFF can never occur in UTF-8.
  tree.file("utf16.css", std::string("\xFF\xFE:\0r\0o\0o\0t\0", 10));
  tree.file("latin1.css", "caf\xE9");
  tree.link("Link.css", tree.at("plain.css"));
  // A dangling link is refused as not regular instead of reported as missing, because the check
  // looks at the link and not at its target.
  tree.link("Dangling.css", tree.at("nowhere.css"));
  tree.dir("Folder.css");

  EXPECT_EQ(read("plain"), ":root { --color-text: red; }");
  EXPECT_EQ(read("bom"), ":root {}");
  EXPECT_EQ(read("exact").size(), kMaxThemeBytes);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"../settings", kNotThemeName},
      {"a/b", kNotThemeName},
      {"CON", kNotThemeName},
      {"", kNotThemeName},
      {"missing", "No such file or directory (os error 2)"},
      {"large", kTooLarge},
      {"utf16", kNotUtf8},
      {"latin1", kNotUtf8},
      {"Link", kNotRegularFile},
      {"Dangling", kNotRegularFile},
      {"Folder", kNotRegularFile},
  };
  for (const auto& [name, text] : refused) EXPECT_EQ(error_of([&] { read(name); }), text) << name;
}

TEST_F(ThemeFolder, AFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(tree.at("pipe.css").c_str(), 0600), 0);
  // Reading runs on another thread so that the wait below can notice a blocked read. Opening a
  // FIFO for reading normally waits for a writer, and there is none here.
  auto result = std::async(std::launch::async, [&] { return error_of([&] { read("pipe"); }); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "reading a FIFO blocked";
  EXPECT_EQ(result.get(), kNotRegularFile);
}

// The commands over the configuration folder of the environment.
class ThemeCommands : public ::testing::Test {
 protected:
  TempTree tree;
  std::string saved;

  void SetUp() override {
    // The value is copied because the pointer from getenv may become invalid once the variable is
    // overwritten.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved = v;
    ::setenv("XDG_CONFIG_HOME", tree.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved.empty()) ::unsetenv("XDG_CONFIG_HOME");
    else ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  }
  std::string folder() const { return tree.at("dev.quelmar.scribbet/themes"); }
};

TEST_F(ThemeCommands, ListingCreatesTheFolderAndReadingCreatesNothing) {
  EXPECT_EQ(theme_folder().string(), folder());
  // Reading has to come before the first listing, since listing creates the folder and would hide
  // a read that does so too.
  EXPECT_EQ(error_of([] { read_theme("Ocean"); }), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(tree.at("dev.quelmar.scribbet")));
  EXPECT_TRUE(list_themes().empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  tree.file("dev.quelmar.scribbet/themes/Ocean.css", "a{}");
  EXPECT_EQ(list_themes(), std::vector<std::string>{"Ocean"});
  EXPECT_EQ(read_theme("Ocean"), "a{}");
}

TEST_F(ThemeCommands, AFileWhereTheFolderShouldBeFailsWithTheSystemError) {
  // A plain file takes the place of the parent directory, so creating "themes" beneath it fails.
  tree.file("dev.quelmar.scribbet", "not a folder");
  EXPECT_EQ(error_of([] { list_themes(); }), "Not a directory (os error 20)");
  // The failure comes from creating the folder, before any desktop handler is launched.
  EXPECT_EQ(error_of([] { open_theme_folder(); }), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace themes
