/*
 * Builds small PDF files in memory, has host::paint_sheets put a coloured background under each
 * page, and checks the bytes that come back. The builder writes true offsets, so a file can be
 * read through its cross-reference table; two helpers then read the newest version of an object
 * and check the table that the update appended. Other tests cover files that must be refused and
 * the parsing of CSS colours.
 */
#include "host/pdf_sheets.h"

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A PDF with a classic cross-reference table made of `objects` (numbered from 1) and a trailer
// whose root is object 1.
std::string make_pdf(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position of its "N 0 obj" header,
    // which the table must give.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table also covers object 0, the head of the free list, hence one entry more than there are
  // objects. Each entry is exactly 20 bytes, line end included, because readers find entries by
  // multiplying.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
  for (std::size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Three pages: one content stream, an array of two, none; the first two take the tree's media box.
const std::vector<std::string> kBook = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 595 842] >>",
    "<< /Type /Page /Parent 2 0 R /Note (a (nested) string, \\) and >> /Contents inside) /Resources << /Font << /F1 9 0 R >> >> "
    "/Contents 6 0 R >>",
    "<< /Type /Page /Parent 2 0 R /Contents [7 0 R 8 0 R] /Annots [] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
    "<< /Length 8 >>\nstream\n0 0 m S\nendstream",
    "<< /Length 2 >>\nstream\nq\nendstream",
    "<< /Length 2 >>\nstream\nQ\nendstream",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
};

// The newest text of object `number`: the last "number g obj" in the file.
std::string newest(const std::string& pdf, int number) {
  // The leading newline keeps a search for object 1 from matching the end of "11 0 obj". Only
  // generation 0 is matched.
  const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
  const std::size_t at = pdf.rfind(head);
  if (at == std::string::npos) return "";
  return pdf.substr(at + head.size(), pdf.find("\nendobj", at) - at - head.size());
}

// Every entry of the file's last cross-reference section points at its object's header.
void expect_last_xref_sound(const std::string& pdf) {
  // Skips the nine letters of "startxref" and the newline; stoul stops at the end of the digits.
  const std::size_t start = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(pdf.compare(start, 5, "xref\n"), 0);
  const std::string section = pdf.substr(start, pdf.find("trailer", start) - start);
  // Matches subsections that hold a single object: its number and a count of 1, then offset,
  // generation and "n".
  const std::regex entry(R"((\d+) 1\n(\d{10}) (\d{5}) n\r\n)");
  int count = 0;
  for (auto it = std::sregex_iterator(section.begin(), section.end(), entry); it != std::sregex_iterator(); ++it, ++count) {
    // Going through stoi turns the padded generation "00000" into the "0" that the header uses.
    const std::string header = (*it)[1].str() + " " + std::to_string(std::stoi((*it)[3].str())) + " obj\n";
    EXPECT_EQ(pdf.compare(std::stoul((*it)[2].str()), header.size(), header), 0) << header;
  }
  // Without this, a section in which the pattern matched nothing would pass unchecked.
  EXPECT_GT(count, 0);
}

TEST(PdfSheets, EachPageGetsABackgroundOfItsMediaBoxBeneathItsContents) {
  // The extra trailer keys are there to show that the update carries them into its own trailer.
  const std::string pdf = make_pdf(kBook, " /Info 1 0 R /ID [<ab> <cd>]");
  // Each channel is divided by 255 and written with four decimals: 28 gives 0.1098, 30 gives
  // 0.1176 and 33 gives 0.1294.
  const std::optional<std::string> painted = host::paint_sheets(pdf, {28, 30, 33});
  ASSERT_TRUE(painted);
  EXPECT_EQ(painted->compare(0, pdf.size(), pdf), 0) << "an update after the file's own bytes";
  // Backgrounds are objects 10 (A4) and 11 (200 x 100), new numbers after the table's size.
  EXPECT_EQ(newest(*painted, 10), "<< /Length 45 >>\nstream\nq\n0.1098 0.1176 0.1294 rg\n0 0 595 842 re\nf\nQ\nendstream");
  EXPECT_NE(newest(*painted, 11).find("0 0 200 100 re\n"), std::string::npos);
  // The background comes first in /Contents, so it is drawn before the page's own marks. A single
  // reference becomes an array, an existing array gets a new first element, and a page without
  // contents gets a plain reference. The string in /Note holds a decoy ">> /Contents", so strings
  // must be skipped when looking for keys.
  EXPECT_EQ(newest(*painted, 3),
            "<< /Type /Page /Parent 2 0 R /Note (a (nested) string, \\) and >> /Contents inside) /Resources << /Font << /F1 9 0 R >> >> "
            "/Contents [10 0 R 6 0 R] >>");
  EXPECT_EQ(newest(*painted, 4), "<< /Type /Page /Parent 2 0 R /Contents [10 0 R 7 0 R 8 0 R] /Annots [] >>");
  EXPECT_EQ(newest(*painted, 5), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 11 0 R >>");
  expect_last_xref_sound(*painted);
  const std::string trailer = painted->substr(painted->rfind("trailer"));
  // Size 12 counts objects 0 to 11. /Prev must give the offset of the first table, found here by
  // its header: nine objects and entry 0 make 10.
  EXPECT_NE(trailer.find("/Size 12 /Root 1 0 R /Info 1 0 R /ID [<ab> <cd>] /Prev " + std::to_string(pdf.find("xref\n0 10"))),
            std::string::npos)
      << trailer;

  // The update is read like any file: painting it again follows /Prev and adds a second background.
  const std::optional<std::string> again = host::paint_sheets(*painted, {255, 255, 255});
  ASSERT_TRUE(again);
  // Object 12 goes in front of 10, so the second background is painted first and lies beneath the
  // earlier one.
  EXPECT_EQ(newest(*again, 4), "<< /Type /Page /Parent 2 0 R /Contents [12 0 R 10 0 R 7 0 R 8 0 R] /Annots [] >>");
  expect_last_xref_sound(*again);
}

TEST(PdfSheets, FilesItCannotReadAreLeftAlone) {
  // The header line is 9 bytes long, so the object starts at offset 9, the value given after
  // startxref below.
  std::string xrefStream = "%PDF-1.5\n1 0 obj\n<< /Type /XRef /Size 2 /W [1 2 1] /Length 0 >>\nstream\n\nendstream\nendobj\n";
  xrefStream += "startxref\n9\n%%EOF\n";
  std::string dangling = make_pdf(kBook);
  dangling.replace(dangling.find("3 0 R 4 0 R"), 11, "3 0 R 40 0 R");
  const std::string noMediaBox = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R >>"});
  const std::string loop = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"});
  const std::string full = make_pdf(kBook);
  const struct {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"a cross-reference stream", xrefStream},
      {"an encrypted file", make_pdf(kBook, " /Encrypt 9 0 R")},
      {"a kid that is not in the file", dangling},
      {"a page without a media box", noMediaBox},
      {"a page tree that holds itself", loop},
      {"a cut file", full.substr(0, full.size() / 2)},
      {"no PDF at all", "hello"},
  };
  // An empty optional is the only sign of refusal; no partly painted file comes back.
  for (const auto& c : cases) EXPECT_FALSE(host::paint_sheets(c.pdf, {0, 0, 0})) << c.name;
}

// A colour is accepted with three channels from 0 to 255; 256, a missing channel and the rgba rows
// give nothing.
TEST(PdfSheets, ReadsOnlyOpaqueCssColours) {
  const struct {
    const char* text;
    std::optional<std::tuple<int, int, int>> colour;
  } cases[] = {
      {"rgb(28, 30, 33)", std::tuple{28, 30, 33}},
      {"rgb(0, 0, 51)", std::tuple{0, 0, 51}},
      {"rgba(0, 0, 0, 0)", std::nullopt},
      {"rgba(28, 30, 33, 0.5)", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<host::Rgb> rgb = host::parse_css_rgb(c.text);
    // It has to be an ASSERT: if only `rgb` held a value, going on would dereference an empty
    // `colour` below.
    ASSERT_EQ(rgb.has_value(), c.colour.has_value()) << c.text;
    if (rgb) {
      EXPECT_EQ(std::tuple(rgb->r, rgb->g, rgb->b), *c.colour) << c.text;
    }
  }
}

}  // namespace
