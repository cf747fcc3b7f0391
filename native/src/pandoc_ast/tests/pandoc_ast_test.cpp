/*
 * Checks the rewrite of Pandoc's tree at two levels. Tables of cases call the predicates for
 * attributes, SVG text and addresses directly; whole nodes and trees go through prepare_tree or
 * drop_unsafe_links and are compared with the JSON expected back. Small builders give the nodes
 * Pandoc's shape, for inputs and expectations alike. The image tests share a fixture that fills a
 * temporary folder before each test and hands that folder to the rewrite. The link address cases
 * are read from a JSON file at run time, so that test fails when the file cannot be opened.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "src/fs_guard/tests/temp_tree.h"
#include "src/pandoc_ast/pandoc_ast.h"

namespace pandoc_ast {
namespace {

using fs_guard::testing::TempTree;

json pair(const std::string& name, const std::string& value) { return json::array({name, value}); }
// Pandoc's attribute triple: identifier, list of classes, list of [name, value] pairs. Only the
// pairs vary here; the fixed id and class show in the comparisons that a rewrite carries them
// over.
json attrs(const json& pairs) { return json::array({"id", json::array({"cls"}), pairs}); }
json str(const std::string& text) { return json{{"t", "Str"}, {"c", text}}; }
// An image's contents are [attributes, description, [address, title]], which is why the tests
// below read the address at c[2][0] and the title at c[2][1].
json image(const std::string& url, const json& description = json::array({str("alt")})) {
  return json{{"t", "Image"}, {"c", json::array({attrs(json::array()), description, json::array({url, "title"})})}};
}
json raw(const std::string& kind, const std::string& format, const std::string& text) {
  return json{{"t", kind}, {"c", json::array({format, text})}};
}

// Names are matched without regard to case, and a name that begins with "on" is dropped whatever
// follows: "one" goes, "tone" stays. A harmless name does not save a pair whose value holds
// "url(", as the "custom" row shows. A pair without a string value, or something that is no pair
// at all, answers false instead of throwing.
TEST(KeepAttribute, Table) {
  const struct {
    json pair;
    bool kept;
  } cases[] = {
      {pair("data-x", "1"), true},
      {pair("title", "t"), true},
      {pair("width", "50%"), true},
      {pair("style", "color: red"), false},
      {pair("STYLE", "x"), false},
      {pair("src", "a.png"), false},
      {pair("xlink:href", "#a"), false},
      {pair("formaction", "x"), false},
      {pair("custom", "background: URL(https://e.x/a.png)~"), false},
      {pair("onclick", "alert(1)"), false},
      {pair("OnMouseOver", "x"), false},
      {pair("one", "1"), false},
      {pair("tone", "kept"), true},
      {json::array({"title", 1}), false},
      {json::array({"title"}), false},
      {"title", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_attribute(c.pair), c.kept) << c.pair.dump();
}

// References that stay inside the image ("#g", an embedded PNG) are allowed, while an SVG nested
// as a data address is not. Strings with zero bytes are given a length, since construction from a
// plain literal would stop at the first zero. The 16 byte row spells "<!ENTITY" with a zero after
// each of its 8 characters, as UTF-16 would, so a plain byte search for the word would miss it.
TEST(SvgHasOutsideReference, Table) {
  const struct {
    std::string svg;
    bool outside;
  } cases[] = {
      {R"~(<svg><rect fill="url(#g)"/><a href="#x"/></svg>)~", false},
      {R"~(<svg><use xlink:href="#shape"/><image href="data:image/png;base64,AA"/></svg>)~", false},
      {R"~(<svg><script>x()</script></svg>)~", true},
      {std::string("<svg><scr\0ipt>x()</script></svg>", 33), true},
      {R"~(<svg><x:foreignObject/></svg>)~", true},
      {R"~(<svg><set attributeName="href"/></svg>)~", true},
      {R"~(<svg><animateMotion/></svg>)~", true},
      {R"~(<svg><use xlink:href="other.svg#a"/></svg>)~", true},
      {R"~(<svg><rect fill="url( https://e.x/a)"/></svg>)~", true},
      {R"~(<svg><text>a\b</text></svg>)~", true},
      {R"~(<!DOCTYPE svg><svg/>)~", true},
      {R"~(<?xml version="1.0"?><!-- drawn --><svg><![CDATA[x]]></svg>)~", false},
      {"<svg><!ENTITY a \"x\"></svg>", true},
      {std::string("<\0!\0E\0N\0T\0I\0T\0Y\0", 16) + "<svg/>", true},
      {R"~(<svg><image href="data:image/svg+xml;base64,PHN2Zy8+"/></svg>)~", true},
      {R"~(<svg><style>@import url(#x)</style></svg>)~", true},
  };
  for (const auto& c : cases) EXPECT_EQ(svg_has_outside_reference(c.svg), c.outside) << c.svg;
}

// Blanks in front and letter case do not hide a scheme. "C:/a.png" has none, so a drive letter is
// not taken for one; a scheme also may not begin with a digit or contain a blank.
TEST(UrlTests, Table) {
  EXPECT_TRUE(is_web_url("  HTTPS://e.x"));
  EXPECT_FALSE(is_web_url("ftp://e.x"));
  EXPECT_TRUE(is_data_url(" Data:x"));
  EXPECT_TRUE(has_url_scheme("file:///a"));
  EXPECT_TRUE(has_url_scheme("a+b.c-d:x"));
  EXPECT_FALSE(has_url_scheme("C:/a.png"));
  EXPECT_FALSE(has_url_scheme("1a:x"));
  EXPECT_FALSE(has_url_scheme("a b:x"));
}

// Just the eight signature bytes, no picture data: the type is told from the first bytes and
// nothing is decoded as an image. The length is passed so that the string does not depend on a
// terminator.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kJpg("\xff\xd8\xff\xe0", 4);

// googletest builds a new fixture for each test, so a test may add files or reset the folder
// without affecting the others.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("doc/sub dir");
    tree.file("doc/a.png", kPng);
    tree.file("doc/sub dir/b.jpg", kJpg);
    tree.file("doc/c.tiff", "II*\0");
    // Named as what they are not: the content decides.
    tree.file("doc/jpeg.png", kJpg);
    // Begins with the letters PNG but lacks the byte that comes before them in the signature, so
    // it matches no image type.
    tree.file("doc/text.png", "PNGBYTES");
    tree.file("doc/drawing.png", R"~(<svg><rect fill="red"/></svg>)~");
    // Entities that refer to entities: &b; stands for two &a;, which makes "aaaa". Each further
    // level would multiply the text again, so a few lines could fill the memory of whatever reads
    // the image.
    tree.file("doc/laughs.png", R"~(<?xml version="1.0"?><!DOCTYPE s [<!ENTITY a "aa"><!ENTITY b "&a;&a;">]><svg>&b;</svg>)~");
    tree.file("doc/good.svg", R"~(<svg><rect fill="url(#g)"/></svg>)~");
    tree.file("doc/bad.svg", R"~(<svg><script/></svg>)~");
    // The target is an image that embeds well under its own name, so the span expected for
    // link.png can only come from its being a link.
    tree.link("doc/link.png", tree.at("doc/a.png"));
    folder = tree.at("doc");
  }
  // The node is taken by value because prepare_tree changes it in place. It is the root of the
  // tree here, so the rewrite must also be able to replace the root itself.
  json rewrite(json node) {
    prepare_tree(node, folder);
    return node;
  }
  std::string url_of(const json& node) { return node["c"][2][0].get<std::string>(); }
  TempTree tree;
  // Empty stands for a document that has not been saved anywhere, in which case no relative path
  // can be resolved.
  std::optional<std::string> folder;
};

// The address loses the blanks around it but keeps its letter case, and the description becomes
// the link's text. Without a description the address serves as text, as the link would otherwise
// have nothing to show or click.
TEST_F(Images, WebImagesBecomeLinksAndDataStays) {
  const json link = rewrite(image(" HTTPS://e.x/a.png "));
  EXPECT_EQ(link["t"], "Link");
  EXPECT_EQ(link["c"][2], json::array({"HTTPS://e.x/a.png", "title"}));
  EXPECT_EQ(link["c"][1], json::array({str("alt")}));
  const json bare = rewrite(image("https://e.x/a.png", json::array()));
  EXPECT_EQ(bare["c"][1], json::array({str("https://e.x/a.png")}));
  const json data = image("data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(rewrite(data), data);
}

// A path may be percent-encoded ("sub%20dir") or hold plain blanks, may contain "..", and may be
// absolute. The media type in the result follows the bytes, so jpeg.png comes out as image/jpeg.
TEST_F(Images, LocalFilesAreEmbedded) {
  const struct {
    std::string url;
    std::string data;
  } cases[] = {
      {"a.png", "data:image/png;base64,iVBORw0KGgo="},
      {"sub%20dir/b.jpg", "data:image/jpeg;base64,/9j/4A=="},
      {"./sub dir/../a.png", "data:image/png;base64,iVBORw0KGgo="},
      {"", ""},  // replaced below by the absolute path
      {"good.svg", "data:image/svg+xml;base64,PHN2Zz48cmVjdCBmaWxsPSJ1cmwoI2cpIi8+PC9zdmc+"},
      {"jpeg.png", "data:image/jpeg;base64,/9j/4A=="},
      {"drawing.png", "data:image/svg+xml;base64,PHN2Zz48cmVjdCBmaWxsPSJyZWQiLz48L3N2Zz4="},
  };
  // Rows are copied because the table is const and one of them gets its address and data here: the
  // absolute path depends on where the temporary tree lies.
  for (auto c : cases) {
    if (c.url.empty()) c = {tree.at("doc/a.png"), "data:image/png;base64,iVBORw0KGgo="};
    const json out = rewrite(image(c.url));
    EXPECT_EQ(out["t"], "Image") << c.url;
    EXPECT_EQ(url_of(out), c.data) << c.url;
    EXPECT_EQ(out["c"][2][1], "title");
  }
}

TEST_F(Images, ImagesThatCannotBeUsedBecomeSpans) {
  // Some of these files exist and are refused for their content or kind, others name nothing
  // usable. "%66ile:x.png" decodes to "file:x.png", so a scheme hidden by encoding must not get
  // through; "a%ZZ.png" has no valid hex digits, and "a%00.png" would put a zero byte in the path.
  for (const std::string url : {"file:///etc/passwd", "ftp://e.x/a.png", "/a.png", "\\a.png", "a:b.png", "c.tiff",
                                "missing.png", "link.png", "bad.svg", "text.png", "laughs.png", "a%ZZ.png", "a%00.png", "%66ile:x.png", "   "}) {
    const json out = rewrite(image(url));
    // Attributes and description survive, so the reader still sees the alternative text; address
    // and title are gone.
    EXPECT_EQ(out, (json{{"t", "Span"}, {"c", json::array({attrs(json::array()), json::array({str("alt")})})}})) << url;
  }
  folder.reset();
  EXPECT_EQ(rewrite(image("a.png"))["t"], "Span") << "an untitled document has no folder";
  // Contents that are no array offer neither attributes nor description for a span, so an empty
  // string node takes the place.
  EXPECT_EQ(rewrite(json{{"t", "Image"}, {"c", "x"}}), str(""));
}

// GLib returns a newly allocated string that the caller owns, so it is copied before g_free
// releases it.
std::string b64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

// Data addresses are decoded and checked as files are, their type told by their bytes.
TEST_F(Images, DataAddressesAreCheckedLikeFiles) {
  // Looks like an ordinary SVG, but would pull a local file into the export when drawn.
  const std::string secret = R"~(<svg><image xlink:href="/home/u/secret.png"/></svg>)~";
  const std::string laughs = R"~(<!DOCTYPE s [<!ENTITY a "aa"><!ENTITY b "&a;&a;">]><svg>&b;</svg>)~";
  const std::string good = R"~(<svg><rect fill="url(#g)"/></svg>)~";
  const std::string red = R"~(<svg><rect fill="red"/></svg>)~";
  // A usable address is always written back as base64 with the type its bytes show:
  // percent-encoded text changes form, and an SVG declared as image/gif becomes image/svg+xml. The
  // declared type therefore cannot be used to slip an SVG past its checks, as the image/png row
  // with entities shows. An address without a comma or with broken encoding is not used.
  const struct {
    std::string url;
    std::string embedded;  // empty: not used
  } cases[] = {
      {"data:image/svg+xml;base64," + b64(good), "data:image/svg+xml;base64," + b64(good)},
      {"data:image/svg+xml;charset=utf-8,%3Csvg%3E%3Crect%20fill%3D%22red%22%2F%3E%3C%2Fsvg%3E", "data:image/svg+xml;base64," + b64(red)},
      {"data:image/svg+xml;base64," + b64(secret), ""},
      {"DATA:Image/SVG+XML;BASE64," + b64(secret), ""},
      {"data:image/svg+xml;base64," + b64(laughs), ""},
      {"data:image/png;base64," + b64(laughs), ""},
      {"data:image/gif;base64," + b64(red), "data:image/svg+xml;base64," + b64(red)},
      {"data:image/svg+xml,%3Csvg%3E%3Cscript%2F%3E%3C%2Fsvg%3E", ""},
      {"data:image/svg+xml,%ZZ", ""},
      {"data:image/svg+xml;base64", ""},
      {"data:image/png;base64,AAAA", ""},
      {"data:image/gif;base64," + b64(kPng), "data:image/png;base64," + b64(kPng)},
  };
  for (const auto& c : cases) {
    const json out = rewrite(image(c.url));
    if (!c.embedded.empty()) {
      // Comparing whole nodes also proves that attributes, description and title are left as they
      // were.
      EXPECT_EQ(out, image(c.embedded)) << c.url;
    } else {
      EXPECT_EQ(out["t"], "Span") << c.url;
    }
  }
  // The same SVG read from a file must meet the same refusal as it does in a data address.
  tree.file("doc/laughs.svg", laughs);
  EXPECT_EQ(rewrite(image("laughs.svg"))["t"], "Span");
}

// The limit itself is still allowed. The first file has the 8 signature bytes and 52428792 more,
// 52428800 in all, and is embedded; one byte more makes a span.
TEST_F(Images, TheSizeLimitIsTheImageLimit) {
  tree.file("doc/limit.png", kPng + std::string(kImageLimit - kPng.size(), 'x'));
  tree.file("doc/over.png", kPng + std::string(kImageLimit + 1 - kPng.size(), 'x'));
  EXPECT_EQ(rewrite(image("limit.png"))["t"], "Image");
  EXPECT_EQ(rewrite(image("over.png"))["t"], "Span");
}

TEST(PrepareTree, AttributesRawElementsAndTheWalk) {
  // Raw HTML is dropped even when harmless, like the bold text, since it is judged by its format
  // and not by its markup; format names ignore case. Raw LaTeX stays. A Header keeps its
  // attributes at index 1 of its contents, the Div, Span and Table at index 0, so the filter has
  // to know the node's type.
  const json tree_in = json::parse(R"~({
    "blocks": [
      {"t": "Header", "c": [1, ["h", [], [["style", "x"], ["data-a", "1"]]], [{"t": "Str", "c": "T"}]]},
      {"t": "Div", "c": [["", [], [["src", "x"], ["title", "t"]]], [
        {"t": "RawBlock", "c": ["HTML5", "<img src=\"https://e.x/a.png\">"]},
        {"t": "RawBlock", "c": ["html", "<script>alert(1)</script>"]},
        {"t": "RawBlock", "c": ["html", "<b>bold</b>"]},
        {"t": "RawBlock", "c": ["xhtml", "<form action=\"https://e.x/\">"]},
        {"t": "RawBlock", "c": ["latex", "\\newpage"]},
        {"t": "RawBlock", "c": ["openxml", "<w:fldSimple w:instr=\"INCLUDEPICTURE x\"/>"]},
        {"t": "RawBlock", "c": ["html"]},
        {"t": "Para", "c": [{"t": "RawInline", "c": ["epub", "<a href=\"x.html\">"]},
                            {"t": "RawInline", "c": ["opendocument", "<x/>"]},
                            {"t": "Span", "c": [["", [], [["cite", "x"]]], []]}]}
      ]]},
      {"t": "Table", "c": [["", [], [["style", "x"]]], "cells", [["", [], [["style", "kept in a cell"]]]]]}
    ],
    "meta": {}
  })~");
  json tree = tree_in;
  prepare_tree(tree, std::nullopt);
  // Dropped blocks become an empty Plain and dropped inlines an empty Str, so every list keeps its
  // length and holds only the kind of node Pandoc expects there. A raw block whose text is missing
  // is replaced as well.
  const json expected = json::parse(R"~({
    "blocks": [
      {"t": "Header", "c": [1, ["h", [], [["data-a", "1"]]], [{"t": "Str", "c": "T"}]]},
      {"t": "Div", "c": [["", [], [["title", "t"]]], [
        {"t": "Plain", "c": []},
        {"t": "Plain", "c": []},
        {"t": "Plain", "c": []},
        {"t": "Plain", "c": []},
        {"t": "RawBlock", "c": ["latex", "\\newpage"]},
        {"t": "Plain", "c": []},
        {"t": "Plain", "c": []},
        {"t": "Para", "c": [{"t": "Str", "c": ""},
                            {"t": "Str", "c": ""},
                            {"t": "Span", "c": [["", [], []], []]}]}
      ]]},
      {"t": "Table", "c": [["", [], []], "cells", [["", [], [["style", "kept in a cell"]]]]]}
    ],
    "meta": {}
  })~");
  EXPECT_EQ(tree, expected);
}

// One table of addresses for the HTML export in the page and for this rewrite.
TEST(LinkAddresses, TheHtmlExportsTable) {
  std::ifstream file(SCRIBBET_LINK_ADDRESSES);
  // Stops the test here, as parsing the empty text of an unopened file would throw a less telling
  // error.
  ASSERT_TRUE(file) << SCRIBBET_LINK_ADDRESSES;
  const json table = json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  // Guards against a table that has lost its rows, with which the loop would check nothing and
  // still pass.
  ASSERT_GT(table["cases"].size(), 20u);
  for (const json& row : table["cases"]) {
    const std::string address = row[0].get<std::string>();
    // Printed as JSON so that tabs, line breaks and control characters in an address are visible
    // in a failure message.
    EXPECT_EQ(is_safe_link_address(address), row[1].get<bool>()) << json(address).dump();
  }
}

// Carries a target attribute that prepare_tree keeps too, so one set of expected nodes serves both
// rewrites.
json link(const std::string& url, const json& text = json::array({str("x")})) {
  return json{{"t", "Link"}, {"c", json::array({attrs(json::array({pair("target", "_blank")})), text, json::array({url, "t"})})}};
}
// What a dropped link leaves: the same attributes and text, without address and title.
json span_of(const json& text = json::array({str("x")})) {
  return json{{"t", "Span"}, {"c", json::array({attrs(json::array({pair("target", "_blank")})), text})}};
}

// Links in every place the tree holds inlines: paragraphs, nested spans, other links' text and the
// metadata. Both rewrites drop the same links; the LaTeX one leaves everything else alone.
TEST(Links, UnsafeAddressesBecomeSpansOfTheirText) {
  // The outer link will be a safe one, so the walk must go on into the text of a link that stays
  // to find the one inside.
  const json nested = json::array({str("a"), link("vbscript:x", json::array({str("b")}))});
  const json tree_in = json{
      {"blocks", json::array({
                     json{{"t", "Para"}, {"c", json::array({link("javascript:alert(1)"), link("https://e.x/"),
                                                            link(" file:///etc/passwd"), link("#top"), link("notes.md"),
                                                            link("mailto:a@e.x"), link("//e.x/a")})}},
                     json{{"t", "Plain"}, {"c", json::array({link("https://e.x/", nested)})}},
                     raw("RawBlock", "latex", "\\href{x}{y}"),
                 })},
      {"meta", json{{"title", json{{"t", "MetaInlines"}, {"c", json::array({link("JAVASCRIPT:x")})}}}}},
  };
  // Leaves out the raw LaTeX block, which is compared with the input on its own.
  const json expected_blocks = json::array({
      json{{"t", "Para"}, {"c", json::array({span_of(), link("https://e.x/"), span_of(), link("#top"), link("notes.md"),
                                             link("mailto:a@e.x"), span_of()})}},
      json{{"t", "Plain"}, {"c", json::array({link("https://e.x/", json::array({str("a"), span_of(json::array({str("b")}))}))})}},
  });
  const json expected_title = json{{"t", "MetaInlines"}, {"c", json::array({span_of()})}};

  json latex = tree_in;
  drop_unsafe_links(latex);
  EXPECT_EQ(latex["blocks"][0], expected_blocks[0]);
  EXPECT_EQ(latex["blocks"][1], expected_blocks[1]);
  EXPECT_EQ(latex["blocks"][2], tree_in["blocks"][2]);  // the LaTeX export keeps its raw LaTeX
  EXPECT_EQ(latex["meta"]["title"], expected_title);

  json other = tree_in;
  prepare_tree(other, std::nullopt);
  EXPECT_EQ(other["blocks"][0], expected_blocks[0]);
  EXPECT_EQ(other["blocks"][1], expected_blocks[1]);
  EXPECT_EQ(other["meta"]["title"], expected_title);

  // A link without a usable target is dropped too.
  json broken = json::array({json{{"t", "Link"}, {"c", json::array({attrs(json::array()), json::array({str("x")})})}},
                             json{{"t", "Link"}, {"c", "not contents"}}});
  drop_unsafe_links(broken);
  EXPECT_EQ(broken[0], (json{{"t", "Span"}, {"c", json::array({attrs(json::array()), json::array({str("x")})})}}));
  EXPECT_EQ(broken[1], (json{{"t", "Str"}, {"c", ""}}));
}

}  // namespace
}  // namespace pandoc_ast
