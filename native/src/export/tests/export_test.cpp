/*
 * Checks the helpers that turn a page into a PDF, from judging the requested paper and target path
 * to moving the printed bytes into place. Refusals are read as message text through error_of,
 * where an empty string means that nothing was thrown. The page checks are plain value tests,
 * while the others run in a scratch folder and look at the files afterwards. One test also changes
 * the process's environment, and puts it back at its end.
 */
#include "src/export/export.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "src/files/test_support.h"

namespace {

namespace fs = std::filesystem;
using exports::PdfPage;
using files::test_support::put;
using files::test_support::slurp;

// Only CommandError becomes text; an exception of another type goes on to the test framework and
// fails the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const host::CommandError& e) {
    return e.what();
  }
  return "";
}

// The six numbers of a page stand as width, height, then the top, right, bottom and left margins,
// all in millimetres.
struct PageCase {
  PdfPage page;
  const char* error;  // empty: accepted
};

class PageCheck : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageCheck, ChecksSizeThenMarginsThenRoom) {
  EXPECT_EQ(error_of([] { exports::check_pdf_page(GetParam().page); }), GetParam().error);
}

// The limits themselves are accepted: 50 and 1000 for a side, 100 for a margin. Room is judged per
// direction: 50 wide less 20 and 20 leaves 10 and passes, less 20 and 20.5 leaves 9.5 and fails,
// and 60 high less 30 and 21 leaves 9 and fails. The page 10 wide with a margin of 200 breaks two
// rules and must report the paper, which pins the order.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageCheck,
    ::testing::Values(PageCase{{210, 297, 20, 20, 20, 20}, ""}, PageCase{{50, 50, 0, 20, 0, 20}, ""},
                      PageCase{{50, 50, 0, 20, 0, 20.5}, exports::kNoRoom}, PageCase{{210, 297, 100, 0, 100, 0}, ""},
                      PageCase{{50, 1000, 0, 0, 0, 0}, ""}, PageCase{{1000, 1000, 100, 100, 100, 100}, ""},
                      PageCase{{49.9, 297, 0, 0, 0, 0}, exports::kPaperOutOfRange},
                      PageCase{{210, 1000.1, 0, 0, 0, 0}, exports::kPaperOutOfRange},
                      PageCase{{10, 297, 200, 0, 0, 0}, exports::kPaperOutOfRange},
                      PageCase{{210, 297, 0, 0, -1, 0}, exports::kMarginOutOfRange},
                      PageCase{{210, 297, 0, 100.5, 0, 0}, exports::kMarginOutOfRange},
                      PageCase{{210, 60, 30, 0, 21, 0}, exports::kNoRoom}));

TEST(ReadPdfPage, TakesAnObjectOfSixKeysOrSixNumbersInOrder) {
  auto fromArray = exports::read_pdf_page(nlohmann::json::parse("[210, 297, 1, 2, 3, 4]"));
  ASSERT_TRUE(fromArray);
  EXPECT_EQ(fromArray->heightMm, 297);
  EXPECT_EQ(fromArray->marginLeftMm, 4);
  auto fromObject = exports::read_pdf_page(nlohmann::json::parse(
      R"({"marginLeftMm":4,"widthMm":210,"heightMm":297,"marginTopMm":1,"marginRightMm":2,"marginBottomMm":3})"));
  ASSERT_TRUE(fromObject);
  EXPECT_EQ(fromObject->marginRightMm, 2);
  // A wrong shape gives an empty result, not an exception. The last text has six keys, but one is
  // misspelt, so a count of keys alone would not catch it.
  for (const char* bad : {"[210, 297, 1, 2, 3]", "[210, 297, 1, 2, 3, \"4\"]", "{}", "null", "\"A4\"",
                          R"({"widthMm":210,"heightMm":297,"marginTopMm":1,"marginRightMm":2,"marginBottomMm":3,"marginLeft":4})"}) {
    EXPECT_FALSE(exports::read_pdf_page(nlohmann::json::parse(bad))) << bad;
  }
}

class Scratch : public files::test_support::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    dir = dir_;
  }
  // Copied once the base's SetUp has run, so that it takes the value dir_ has by then.
  fs::path dir;
};

// Some paths break several rules, and the expected text shows which is looked at first: an empty
// path has no name either, yet is reported as not local, and "/" is reported for its missing name,
// not for lacking the PDF ending.
TEST_F(Scratch, PdfPathChecksInOrder) {
  fs::create_directory(dir / "sub");
  // A regular file used as a parent below, to show that the parent must be a folder and not merely
  // exist.
  put(dir / "file", "x");
  const std::string d = dir.string();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {d + "/Report.PDF", ""},
      {d + "//sub/./a.pdf", ""},
      {"relative/a.pdf", exports::kPathNotLocal},
      {"", exports::kPathNotLocal},
      {"/", exports::kPathNoName},
      {d + "/..", exports::kPathNoName},
      {d + "/.pdf", exports::kNotPdfName},
      {d + "/a.pdf.", exports::kNotPdfName},
      {d + "/a.txt", exports::kNotPdfName},
      {d + "/a.pdfx", exports::kNotPdfName},
      {d + "/a?.pdf", exports::kNotPdfName},
      {d + "/missing/a.pdf", exports::kNoFolder},
      {d + "/file/a.pdf", exports::kNoFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { exports::check_pdf_path(c.path); }), c.error) << c.path;
  }
  // The caller gets the tidied path back: the doubled slash and the "." step are gone.
  EXPECT_EQ(exports::check_pdf_path(d + "//sub/./a.pdf"), d + "/sub/a.pdf");
}

TEST_F(Scratch, WorkFolderIsPrivateUnderTheRuntimeFolderElseAFreshTemporaryOne) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the text getenv pointed to; afterwards the pointer only
  // tells whether the variable was set.
  const std::string before = saved ? saved : "";
  fs::create_directory(dir / "run");
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  // Only "run" exists so far, so the call has to make both levels below it.
  const std::string folder = exports::export_work_folder("dev.example.test");
  EXPECT_EQ(folder, (dir / "run" / "dev.example.test" / "export").string());
  struct stat status {};
  // lstat does not follow a link, so a link in the folder's place would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A planted link in place of the folder is refused, not followed.
  fs::create_directory(dir / "run2");
  // A real folder, so that following the link would succeed and the expected error has to come
  // from noticing the link.
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "run2" / "dev.example.test");
  ::setenv("XDG_RUNTIME_DIR", (dir / "run2").c_str(), 1);
  EXPECT_NE(error_of([] { exports::export_work_folder("dev.example.test"); }), "");

  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string fallback = exports::export_work_folder("dev.example.test");
  // rfind with start 0 can match only at the beginning, so this is a prefix test; the rest of the
  // name is not fixed.
  EXPECT_EQ(fallback.rfind(fs::temp_directory_path().string() + "/dev.example.test-export-", 0), 0u) << fallback;
  ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A second call must return the same folder, so one process does not scatter its exports over
  // several.
  EXPECT_EQ(exports::export_work_folder("dev.example.test"), fallback);
  fs::remove_all(fallback);
  if (saved) ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

TEST_F(Scratch, TempNamesCarryTheProcessAndANumberThatOnlyGrows) {
  const auto first = exports::take_export_number();
  // Compared with the number just drawn, not with a constant, since other code in this process may
  // have drawn numbers before.
  EXPECT_EQ(exports::take_export_number(), first + 1);
  const auto paths = exports::export_temp_paths("/w", 7);
  const std::string stem = "/w/export-" + std::to_string(::getpid()) + "-7";
  EXPECT_EQ(paths.page, stem + ".html");
  EXPECT_EQ(paths.pdf, stem + ".pdf");
}

TEST_F(Scratch, PageFileIsNewAndGoesWithItsGuard) {
  const std::string page = (dir / "p.html").string();
  {
    // The guard has to be kept in a named variable: its destructor deletes the page, so a
    // discarded result would remove the file at once.
    exports::ExportTempFile guard = exports::write_export_page(page, "<p>ü</p>");
    EXPECT_EQ(slurp(page), "<p>ü</p>");
    // Never written over an existing file or through a planted link.
    EXPECT_NE(error_of([&] { exports::write_export_page(page, "x"); }), "");
    // The link points to a name that does not exist, so an open that followed it would create
    // "target"; its absence is checked below.
    fs::create_symlink(dir / "target", dir / "link.html");
    EXPECT_NE(error_of([&] { exports::write_export_page((dir / "link.html").string(), "x"); }), "");
    EXPECT_FALSE(fs::exists(dir / "target"));
  }
  EXPECT_FALSE(fs::exists(page));
  { exports::ExportTempFile gone((dir / "never-there").string()); }  // a missing file is no error
}

TEST_F(Scratch, OnlyAPdfReachesTheTargetAndAFailureLeavesItAsItWas) {
  const fs::path target = dir / "out.pdf";
  put(target, "old bytes");
  // The bare four characters "%PDF" are refused too, so a file has to carry more than those to
  // count as a PDF.
  for (const char* printed : {"", "%PDF", "<html>"}) {
    put(dir / "t.pdf", printed);
    EXPECT_EQ(error_of([&] { exports::finish_pdf((dir / "t.pdf").string(), target.string()); }), exports::kNotAPdf);
    EXPECT_EQ(slurp(target), "old bytes");
  }
  // With no printed file at all there is still an error, but its text is left open here.
  EXPECT_NE(error_of([&] { exports::finish_pdf((dir / "missing.pdf").string(), target.string()); }), "");
  EXPECT_EQ(slurp(target), "old bytes");
  put(dir / "t.pdf", "%PDF-1.4 body");
  exports::finish_pdf((dir / "t.pdf").string(), target.string());
  EXPECT_EQ(slurp(target), "%PDF-1.4 body");
}

}  // namespace
