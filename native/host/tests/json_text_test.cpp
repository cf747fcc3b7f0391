/*
 * Checks three helpers that work on raw text: one replaces unpaired surrogate escapes in JSON, one
 * tells whether JSON nests deeper than a limit, and one shortens a text to a number of bytes. Each
 * has its own row type, fixture and table, and the row's name becomes the test's name. The tables
 * share no state, so rows can be added to one without touching the others.
 */
#include "host/json_text.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/app.h"

namespace {

struct SurrogateCase {
  const char* name;
  std::string text;
  std::string expected;
  std::size_t replaced;
};
// GoogleTest finds this overload by the argument's type and prints just the row's name when a test
// fails, not its fields.
void PrintTo(const SurrogateCase& c, std::ostream* out) { *out << c.name; }

class LoneSurrogates : public testing::TestWithParam<SurrogateCase> {};

TEST_P(LoneSurrogates, BecomeTheReplacementCharacterAndTheTextParses) {
  // The helper edits its argument in place and returns the number of replacements, so it gets a
  // copy of the constant parameter.
  std::string text = GetParam().text;
  EXPECT_EQ(host::replace_lone_surrogate_escapes(text), GetParam().replaced);
  EXPECT_EQ(text, GetParam().expected);
  // With exceptions turned off, nlohmann's parser gives a discarded value on bad input, which
  // fails this check instead of throwing.
  EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
}

// A high surrogate counts as paired only when a low one follows directly: in "TwoHighsThenALow"
// the first is replaced and the second keeps its partner. In "EscapedBackslashIsNoEscape" the two
// backslashes form one escape, so "ud800" after them is plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoneSurrogates,
    testing::Values(
        SurrogateCase{"LoneHigh", R"({"contents":"a\ud800b"})", R"({"contents":"a\ufffdb"})", 1},
        SurrogateCase{"LoneLow", R"({"contents":"\uDC00"})", R"({"contents":"\ufffd"})", 1},
        SurrogateCase{"HighAtTheEnd", R"(["x\ud83d"])", R"(["x\ufffd"])", 1},
        SurrogateCase{"TwoHighsThenALow", R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])", 1},
        SurrogateCase{"PairKept", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])", 0},
        SurrogateCase{"EscapedBackslashIsNoEscape", R"(["\\ud800"])", R"(["\\ud800"])", 0},
        SurrogateCase{"InAKey", R"({"\udfff":1})", R"({"\ufffd":1})", 1},
        SurrogateCase{"OtherEscapesKept", R"(["\n\"\u00e9\ud800"])", R"(["\n\"\u00e9\ufffd"])", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct DepthCase {
  const char* name;
  std::string text;
  bool deeper;
};
void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

class Nesting : public testing::TestWithParam<DepthCase> {};

TEST_P(Nesting, IsMeasuredOnTheText) {
  EXPECT_EQ(host::json_text_nested_deeper_than(GetParam().text, 3), GetParam().deeper);
}

// The limit is 3. One object around two arrays makes exactly 3 levels and passes; a third array
// makes 4. The last row never closes its brackets, so the answer must not depend on the text being
// valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, Nesting,
    testing::Values(DepthCase{"AtTheLimit", R"({"a":[[1]]})", false},
                    DepthCase{"OneDeeper", R"({"a":[[[1]]]})", true},
                    DepthCase{"SiblingsDoNotAddUp", R"([[[1]],[[2]],{"b":{}}])", false},
                    DepthCase{"BracketsInStringsDoNotCount", R"(["[[[[{{{{\"[["])", false},
                    DepthCase{"FarTooDeep", std::string(100000, '['), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  std::string text;
  std::size_t max;
  std::string expected;
};
// Printing the name alone keeps the 16 MiB text of "Huge" out of the test output.
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class BoundedText : public testing::TestWithParam<CutCase> {};

TEST_P(BoundedText, CutsAtACharacterBoundary) {
  const std::string cut = host::bounded_text(GetParam().text, GetParam().max);
  EXPECT_EQ(cut, GetParam().expected);
  EXPECT_LE(cut.size(), GetParam().max);
}

// The limit counts bytes and includes the ellipsis, which takes three. For "InsideASequence", 8 -
// 3 leaves 5 bytes, which would split the "é" at bytes 4 and 5, so four digits remain and the
// result has 7. For "NulsThenCut", each NUL grows to a three-byte symbol; 7 - 3 leaves room for
// one, giving 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedText,
    testing::Values(CutCase{"Short", "Notes", 8, "Notes"},
                    CutCase{"Exact", "12345678", 8, "12345678"},
                    CutCase{"Ascii", "123456789", 8, "12345\u2026"},
                    // "é" is two bytes: cutting inside it steps back before it.
                    CutCase{"InsideASequence", "1234\u00e9xyz", 8, "1234\u2026"},
                    CutCase{"NulShownNotCut", std::string("Could not open x\0y.md", 21), 64, "Could not open x\u2400y.md"},
                    CutCase{"NulsThenCut", std::string("\0\0\0", 3), 7, "\u2400\u2026"},
                    CutCase{"Huge", std::string(16 << 20, 'x'), 4096, std::string(4093, 'x') + "\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
