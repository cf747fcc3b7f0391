/*
 * Checks string rules of fs_guard with tables: which names count as reserved or valid, what
 * happens to broken UTF-8, and how paths split into parts and compare. Each test loops over its
 * rows with EXPECT_EQ, which does not stop at a failure, so one run reports all the failing rows,
 * each with its input. The tests share no state and can run in any order. Names come first, then
 * text, then components, since containment is decided on the parts that the split yields.
 */
#include <gtest/gtest.h>

#include "src/fs_guard/fs_guard.h"

namespace fs_guard {
namespace {

struct NameCase {
  std::string name;
  bool expected;
};

// Appends unit after unit, so the length in bytes is times the unit's bytes: 85 euro signs of
// three bytes give 255. Zero or fewer times gives an empty string.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The rows together fix the order of steps: cut at the first full stop, drop trailing white space,
// upper-case, then compare the whole rest. So "NUL .md" becomes "NUL " and then "NUL", which is
// reserved, while "COM10" and "CONSOLE" merely start like a reserved name.
TEST(ReservedName, Table) {
  const std::vector<NameCase> cases = {
      {"con", true},
      {"Con.txt", true},
      {"NUL .md", true},           // blank before the full stop
      {"NUL\u00A0.md", true},      // any Unicode white space counts as trailing
      {"com1.log", true},
      {"LPT\u00B2", true},         // superscript two
      {"COM\u00B9", true},
      {"COM0", true},
      {"conın$", true},            // dotless i upper-cases to I
      {"CLOCK$", true},
      {"CONOUT$.x.y", true},
      {" CON", false},             // leading blank
      {"CONSOLE", false},
      {"COM10", false},
      {"COM", false},
      {"COM\u2074", false},        // superscript four
      {"", false},
      {".con", false},             // empty part before the full stop
      {"c\xffn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reserved_name(c.name), c.expected) << c.name;
}

// The limit is 255 bytes, not characters, which is why rows of two- and three-byte characters
// stand beside the ASCII ones on both sides of it.
TEST(ValidFileName, Table) {
  const std::vector<NameCase> cases = {
      {"a.md", true},
      {"Notes 2024", true},
      {".hidden", true},
      {repeat("a", 255), true},
      {repeat("\u20AC", 85), true},   // 255 bytes of three-byte characters
      {repeat("\u00E9", 127), true},  // 254 bytes
      {"", false},
      {repeat("a", 256), false},
      {repeat("\u20AC", 86), false},  // 86 characters, but 258 bytes
      {"a?b", false},
      {"a|b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a\"b", false},
      {"a*b", false},
      {"a<b>", false},
      {"a.", false},
      {"a ", false},
      {"nul.md", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\u0085b", false},  // a C1 control character
      {".", false},
      {"..", false},
      {"\xff.md", false},   // not UTF-8
      {"\xed\xa0\x80.md", false},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_file_name(c.name), c.expected) << c.name;
}

TEST(Utf8, ValidityAndLossyText) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  };
  // The literal for a, 0xFF, b is written in two pieces because a hex escape takes all the hex
  // digits that follow, and b is one.
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"\u00E9\u20AC\U0001F600", true, "\u00E9\u20AC\U0001F600"},
      {"a\xff" "b", false, "a\uFFFD" "b"},
      {"\xe2\x82", false, "\uFFFD"},                        // cut short: one replacement
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},        // surrogate: each byte replaced
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},                  // overlong
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_lossy(c.text), c.lossy) << c.text;
  }
}

// Empty parts and later "." parts vanish, while a leading "." and each ".." stay. The root is a
// part of its own, so joining must not put a second slash after it.
TEST(Components, SplitAndRebuild) {
  struct Case {
    std::string path;
    std::vector<std::string> parts;
    std::string rebuilt;
  };
  const std::vector<Case> cases = {
      {"/a//b/./c/", {"/", "a", "b", "c"}, "/a/b/c"},
      {"//a", {"/", "a"}, "/a"},
      {"/", {"/"}, "/"},
      {"/a/../b", {"/", "a", "..", "b"}, "/a/../b"},
      {"a/./b", {"a", "b"}, "a/b"},
      {"./a", {".", "a"}, "./a"},
      {"a\\b", {"a\\b"}, "a\\b"},  // a backslash is part of the name
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components(c.path), c.parts) << c.path;
    EXPECT_EQ(join_components(c.parts), c.rebuilt) << c.path;
  }
}

// An empty list means the path is the root itself, and nullopt means it is not accepted as inside.
// A path with ".." is refused even where it would end up inside again.
TEST(RelativeComponents, ContainmentOnComponents) {
  using Names = std::vector<std::string>;
  struct Case {
    std::string root;
    std::string path;
    std::optional<Names> expected;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a/b/c/d.md", Names{"c", "d.md"}},
      {"/a/b", "/a/b", Names{}},
      {"/a/b/", "//a//b/./c/", Names{"c"}},
      {"/a/b", "/a/bc", std::nullopt},              // shares a string prefix only
      {"/a/b", "/a/bc/d.md", std::nullopt},
      {"/a/b", "/a", std::nullopt},
      {"/a/b", "/A/b/c", std::nullopt},             // another case is another folder
      {"/a/b", "/a/b/../b/c", std::nullopt},        // leaves and re-enters
      {"/a/b", "/a/../a/b/c", std::nullopt},
      {"/a/b", "/a/b/c/..", std::nullopt},
      {"/a/b", "a/b/c", std::nullopt},
      {"/", "/x", Names{"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_components(c.root, c.path), c.expected) << c.root << " " << c.path;
}

}  // namespace
}  // namespace fs_guard
