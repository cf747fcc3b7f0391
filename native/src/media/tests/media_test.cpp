/*
 * Checks the media functions against real files, links, pipes and a small web server on the
 * loopback interface. Most tests build a TempTree, run a table of cases through one function and
 * compare the text that error_of returns with the expected message, so a changed message or a
 * changed order of checks shows up as a failure. The data folder is chosen while globals are
 * initialised, before a test can run. The last test is the threaded one: HeldServer keeps chosen
 * requests open, while Answers collects what the fetch threads hand back, so the order of arrival
 * can be compared.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "src/fs_guard/tests/temp_tree.h"
#include "src/media/media.h"

namespace {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;
namespace fs = std::filesystem;

// The data folder of this test process: set before anything asks GLib for it.
const std::string kDataHome = [] {
  std::string pattern = (fs::temp_directory_path() / "media-data-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer, and
  // pattern holds the real path afterwards. No test is running yet to report a failure, hence the
  // abort.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  return fs::canonical(pattern).string();
}();

// The signature is exactly the first 8 bytes; the tests of cut signatures below take 8 and 7 bytes
// of this string and rely on that.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpg = "\xff\xd8\xff\xe0 jpeg";

// A file that cannot be opened reads as an empty string, so compare with non-empty content to
// prove that a file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sorted because a directory iterator promises no order; without it the comparisons with fixed
// lists could fail at random.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- reading ---------------------------------------------------------------------------------

TEST(ReadMedia, RefusesWhatIsNotALocalRegularMediaFileWithoutHanging) {
  TempTree t;
  t.file("a.png", kPng);
  t.file("song.MP3", "ID3");
  t.dir("folder.png");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // reader that opened it without precautions would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(t.at("pipe.png").c_str(), 0600), 0);
  // The device never reports an end, so reading through this link would go on until a limit
  // stopped it.
  t.link("zero.png", "/dev/zero");
  t.link("link.png", t.at("a.png"));
  t.file("notes.txt", "text");
  struct Case {
    std::string path;
    std::string error;
  };
  // The name is judged before the file is looked up: "png" has no extension and does not exist,
  // yet the expected error is kNotMedia, while the missing "gone.png" gets the system's error. The
  // NUL case passes its length, as a plain literal would end at the NUL.
  const Case cases[] = {
      {"a.png", media::kOnlyLocalRead},
      {t.at("a.png") + std::string("\0x", 2), media::kOnlyLocalRead},
      {t.at("notes.txt"), media::kNotMedia},
      {t.at("png"), media::kNotMedia},
      {t.at("folder.png"), media::kNotRegular},
      {t.at("pipe.png"), media::kNotRegular},
      {t.at("zero.png"), media::kNotRegular},
      {t.at("link.png"), media::kNotRegular},
      {t.at("gone.png"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { media::read_media(c.path); }), c.error) << c.path;
  // The same file that was refused through link.png is read by its own path, so the refusal came
  // from the link. The upper-case extension of the song counts as well.
  EXPECT_EQ(media::read_media(t.at("a.png")), kPng);
  EXPECT_EQ(media::read_media(t.at("song.MP3")), "ID3");
}

// SVG images that declare a document type or entities are refused, whatever their name says.
TEST(ReadMedia, RefusesSvgWithDeclarations) {
  TempTree t;
  // Entity b expands to three copies of a; a chain of such entities grows by a factor at each
  // level. The XML declaration at the front is 21 bytes long, which is where named.png cuts this
  // text to put an svg tag before the document type.
  const std::string laughs = R"~(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;">]><svg>&b;</svg>)~";
  // The UTF-16 cases give explicit byte counts because their text is full of zero bytes. For
  // wide.gif that is 2 bytes of byte order mark and 5 characters of 2 bytes, 12 in all.
  const struct {
    const char* name;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"laughs.svg", laughs, true},
      {"upper.SVG", "<!doctype svg><svg/>", true},
      {"entity.svg", "<svg><!ENTITY x 'y'></svg>", true},
      {"utf16.svg", std::string("\xff\xfe<\0!\0D\0O\0C\0<\0s\0v\0g\0/\0>\0", 22), true},
      {"named.png", laughs.substr(0, 21) + "<svg>" + laughs.substr(21), true},
      {"plain.svg", R"~(<?xml version="1.0"?><!-- a drawing --><svg><style><![CDATA[r{}]]></style></svg>)~", false},
      // Any markup is judged as an SVG, however far its drawing begins or whatever its name.
      {"markup.png", "<!DOCTYPE but not an SVG", true},
      {"late.png", "\n <?xml version=\"1.0\"?><!DOCTYPE s [<!-- " + std::string(8000, 'x') + " --><!ENTITY a \"b\">]><svg>&a;</svg>", true},
      {"wide.gif", std::string("\xfe\xff\0<\0!\0E\0N\0T", 12), true},
      {"text.png", "plain text that mentions <!DOCTYPE", false},
  };
  for (const auto& c : cases) {
    t.file(c.name, c.bytes);
    if (c.refused) {
      EXPECT_EQ(error_of([&] { media::read_media(t.at(c.name)); }), media::kSvgDeclarations) << c.name;
    } else {
      // Accepted content must come back unchanged. The plain drawing has a comment and a CDATA
      // section, so "<!" alone is no reason to refuse, and text.png shows that text which does not
      // start as markup may mention a document type.
      EXPECT_EQ(media::read_media(t.at(c.name)), c.bytes) << c.name;
    }
  }
}

TEST(ReadLimited, KeepsToTheLimitOfEachKind) {
  TempTree t;
  // Two files are one byte over the limit of their own kind. The third has the size that is too
  // large for an image but is a video, which proves that the limit follows the extension.
  for (auto [name, size] : {std::pair{"big.png", media::kImageLimit + 1}, std::pair{"big.mp4", media::kMediaLimit + 1},
                            std::pair{"fits.mp4", media::kImageLimit + 1}}) {
    t.file(name, "");
    fs::resize_file(t.at(name), size);  // sparse: nothing is written
  }
  EXPECT_EQ(error_of([&] { media::read_media(t.at("big.png")); }), "The file is larger than 50 MB");
  EXPECT_EQ(error_of([&] { media::read_media(t.at("big.mp4")); }), "The file is larger than 100 MB");
  EXPECT_EQ(media::read_media(t.at("fits.mp4")).size(), media::kImageLimit + 1);
}

// A check of the reported size alone would let this file through, so the bytes must be counted
// while reading. The limit of 10 bytes appears as 0 in a message given in MB.
TEST(ReadLimited, ReadsNoMoreThanTheLimitWhateverTheSizeSaid) {
  // The kernel reports a size of 0 for this file, yet it holds more than ten bytes.
  EXPECT_EQ(error_of([] { media::read_limited("/proc/self/status", 10); }), "The file is larger than 0 MB");
}

// ---- texts of a request ----------------------------------------------------------------------

TEST(HeaderText, DecodesStrictly) {
  // The value "ok" decodes to a path with a two-byte letter and a space. "cut" ends after one hex
  // digit, and "notUtf8" is a valid escape for a byte that cannot occur in UTF-8.
  const std::map<std::string, std::string> headers = {
      {"ok", "%2Ftmp%2F%C3%BC%20a"}, {"plain", "a.png"}, {"badEscape", "a%zz.png"}, {"cut", "a%2"},
      {"notUtf8", "%FF.png"},        {"raw", "\xc3\xbc"}, {"tab", "a\tb"},
  };
  EXPECT_EQ(media::header_text(headers, "ok"), "/tmp/ü a");
  EXPECT_EQ(media::header_text(headers, "plain"), "a.png");
  EXPECT_EQ(media::header_text(headers, "tab"), "a\tb");
  // "raw" carries the same two bytes that "%C3%BC" decodes to, yet is refused with a different
  // message: bytes beyond ASCII must arrive escaped, while a tab may stand as it is.
  const std::pair<std::string, std::string> refused[] = {
      {"missing", "The missing header is missing"},
      {"badEscape", "The badEscape header is not percent-encoded UTF-8"},
      {"cut", "The cut header is not percent-encoded UTF-8"},
      {"notUtf8", "The notUtf8 header is not percent-encoded UTF-8"},
      {"raw", "The raw header is not text"},
  };
  for (const auto& [name, error] : refused) EXPECT_EQ(error_of([&] { media::header_text(headers, name); }), error);
}

TEST(ContentMatchesExtension, NamesMustSayWhatTheBytesShow) {
  struct Case {
    std::string bytes;
    std::string name;
    bool matches;
  };
  // The split literals before "ftyp" are needed: a hex escape takes as many hex digits as follow,
  // so "\x1c" joined to the "f" would become another number. The last two cases hold good PNG
  // bytes but fail, because a name needs both a stem and an extension.
  const Case cases[] = {
      {kPng, "a.png", true},
      {kPng, "a.PNG", true},
      {kPng, "a.jpg", false},
      {kPng.substr(0, 8), "a.png", true},
      {kPng.substr(0, 7), "a.png", false},  // a cut signature
      {kJpg, "a.jpeg", true},
      {kJpg, "a.jpg", true},
      {"GIF89a...", "a.gif", true},
      {"GIF90a...", "a.gif", false},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "a.webp", true},
      {"BMxxxx", "a.bmp", true},
      {std::string("\0\0\1\0\1\0", 6), "a.ico", true},
      {std::string("\0\0\0\x1c" "ftypavif", 12), "a.avif", true},
      {std::string("\0\0\0\x1c" "ftypavis", 12), "a.avif", true},
      {std::string("\0\0\0\x1c" "ftypmp42", 12), "a.avif", false},
      {"\xef\xbb\xbf \n<?xml version=\"1.0\"?><SVG xmlns=\"\">", "a.svg", true},
      {"<html><body></body></html>", "a.svg", false},
      {"hello <svg>", "a.svg", false},
      {kPng, "png", false},
      {kPng, ".png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(media::content_matches_extension(c.bytes, c.name), c.matches) << c.name;
}

// ---- image folders ---------------------------------------------------------------------------

TEST(ImageFolders, DocumentUserImagesAndCustomFolderInOrder) {
  TempTree t;
  t.dir("a/b");
  const std::string doc = t.at("a/b/notes.md");
  struct Case {
    std::optional<std::string> document;
    std::optional<std::string> custom;
    std::vector<std::string> folders;
  };
  // Only a/b exists, so the expected lists also show that missing folders are still named.
  // "../images" is taken from the document's folder and gives a/images, and "${filename}" becomes
  // "notes", the name without its extension. A relative custom folder is dropped when there is no
  // document to start from, and so is one that climbs above the root.
  const Case cases[] = {
      {doc, std::nullopt, {t.at("a/b"), t.at("user")}},
      {std::nullopt, std::nullopt, {t.at("user")}},
      {doc, "  ", {t.at("a/b"), t.at("user")}},
      {doc, "../images", {t.at("a/b"), t.at("user"), t.at("a/images")}},
      {doc, " ${filename}.assets ", {t.at("a/b"), t.at("user"), t.at("a/b/notes.assets")}},
      {std::nullopt, "${filename}.assets", {t.at("user")}},
      {std::nullopt, "pics", {t.at("user")}},
      {doc, t.at("shared/./x/../pics"), {t.at("a/b"), t.at("user"), t.at("shared/pics")}},
      {doc, "\\pics", {t.at("a/b"), t.at("user")}},
      {doc, "../../../../../../../../../../../../../../../../../../../../x", {t.at("a/b"), t.at("user")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media::image_folders({c.document, t.at("user"), c.custom}), c.folders) << c.custom.value_or("(none)");
  }
}

TEST(ImageFolders, AFolderBehindALinkIsUsedByItsCanonicalPath) {
  TempTree t;
  t.dir("real");
  t.link("alias", t.at("real"));
  std::vector<std::string> warnings;
  // There is no user folder here, so the result has just two entries. The custom folder does not
  // exist, yet it is placed under the resolved path "real" rather than under "alias".
  const auto folders = media::image_folders({t.at("alias/notes.md"), std::nullopt, "relative/sub"},
                                            [&](std::string_view w) { warnings.emplace_back(w); });
  EXPECT_EQ(folders, (std::vector<std::string>{t.at("real"), t.at("real/relative/sub")}));
  // A folder that is merely missing is an ordinary case and must not produce a warning.
  EXPECT_TRUE(warnings.empty());
}

TEST(CheckImageFolder, NearestExistingAncestorAndMissingNames) {
  TempTree t;
  t.dir("docs");
  t.file("docs/file.png", kPng);
  // The walk goes up from "deep" past "assets" to "docs", the first folder that exists. The
  // missing names are kept outermost first, the order in which they would have to be created.
  const auto check = media::check_image_folder(t.at("docs/assets/deep"));
  EXPECT_EQ(check.existing, t.path() + "/docs");
  EXPECT_EQ(check.missing, (std::vector<std::string>{"assets", "deep"}));
  EXPECT_EQ(check.path(), t.at("docs/assets/deep"));
  // Here the nearest existing ancestor is a file, so nothing could be created below it and the
  // system's error for that is expected.
  EXPECT_EQ(error_of([&] { media::check_image_folder(t.at("docs/file.png/sub")); }), "Not a directory (os error 20)");
}

// ---- placing an image ------------------------------------------------------------------------

class PlaceImage : public ::testing::Test {
 protected:
  // Docs is the sole allowed folder; anything the tests create beside it counts as outside.
  void SetUp() override {
    t.dir("Docs");
    folders = {t.at("Docs")};
  }
  std::string place(const std::string& dir, const std::string& name, const std::string& bytes = kPng) {
    return media::place_image(folders, dir, name, bytes);
  }
  TempTree t;
  std::vector<std::string> folders;
};

TEST_F(PlaceImage, RefusesBadNamesAndFoldersBeforeCreatingAnything) {
  t.dir("docs");  // a sibling whose name differs only in case
  t.dir("Other");
  // The link sits inside the allowed folder but leads out of it, so comparing path prefixes alone
  // would accept both it and a new folder below it.
  t.link("Docs/out", t.at("Other"));
  struct Case {
    std::string dir;
    std::string name;
    std::string error;
  };
  // Each row breaks one rule. CON is a device name on Windows, and "Docs/../Docs" is refused for
  // its dots although it leads back to the allowed folder.
  const Case cases[] = {
      {t.at("Docs"), "a.txt", "\"a.txt\" is not a valid image file name"},
      {t.at("Docs"), "a:b.png", "\"a:b.png\" is not a valid image file name"},
      {t.at("Docs"), "CON.png", "\"CON.png\" is not a valid image file name"},
      {t.at("Docs"), ".png", "\".png\" is not a valid image file name"},
      {"Docs", "a.png", media::kNotLocalAbsolute},
      {t.at("Docs") + std::string("\0", 1), "a.png", media::kNotLocalAbsolute},
      {t.at("Docs/../Docs"), "a.png", media::kNoDotDot},
      {t.at("docs"), "a.png", media::kFolderRefused},
      {t.at("docs/new"), "a.png", media::kFolderRefused},
      {t.at("Other"), "a.png", media::kFolderRefused},
      {t.at("Docs/out"), "a.png", media::kFolderRefused},
      {t.at("Docs/out/new"), "a.png", media::kFolderRefused},
      {t.at("Docs/bad:name"), "a.png", media::kBadFolderName},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { place(c.dir, c.name); }), c.error) << c.dir << " " << c.name;
  // Only the link made above is left, so no refused call created a folder or file before it
  // reached its error.
  EXPECT_EQ(names_in(t.at("Docs")), std::vector<std::string>{"out"});
  EXPECT_TRUE(names_in(t.at("docs")).empty());
  EXPECT_TRUE(names_in(t.at("Other")).empty());
}

TEST_F(PlaceImage, CreatesMissingFoldersAndAnswersInTheCallersForm) {
  // The trailing slashes disappear from the answer, but the "./" in the next call stays: the
  // caller gets its own spelling of the folder back, not the resolved one.
  EXPECT_EQ(place(t.at("Docs/assets/2024") + "//", "shot.png"), t.at("Docs/assets/2024/shot.png"));
  EXPECT_EQ(slurp(t.at("Docs/assets/2024/shot.png")), kPng);
  EXPECT_EQ(place(t.at("Docs/./assets"), "b.png"), t.at("Docs/./assets/b.png"));
  EXPECT_EQ(names_in(t.at("Docs/assets")), (std::vector<std::string>{"2024", "b.png"}));
}

TEST_F(PlaceImage, TakenNamesGetTheNextNumberAndNothingIsOverwritten) {
  t.file("Docs/a.png", "old a");
  t.file("Docs/a-1.png", "old a-1");
  // Both a.png and a-1.png are taken, so the count goes on to 2. The number goes before the
  // extension, whose case is kept, as photo-1.PNG shows.
  EXPECT_EQ(place(t.at("Docs"), "a.png"), t.at("Docs/a-2.png"));
  EXPECT_EQ(place(t.at("Docs"), "photo.PNG"), t.at("Docs/photo.PNG"));
  EXPECT_EQ(place(t.at("Docs"), "photo.PNG"), t.at("Docs/photo-1.PNG"));
  EXPECT_EQ(slurp(t.at("Docs/a.png")), "old a");
  EXPECT_EQ(slurp(t.at("Docs/a-1.png")), "old a-1");
  EXPECT_EQ(slurp(t.at("Docs/a-2.png")), kPng);
  // A dangling link holds its name too: the new file is never created through it.
  t.link("Docs/c.png", t.at("Other-target.png"));
  EXPECT_EQ(place(t.at("Docs"), "c.png"), t.at("Docs/c-1.png"));
  EXPECT_FALSE(fs::exists(t.at("Other-target.png")));
}

TEST_F(PlaceImage, GivesUpAfterAThousandNames) {
  t.file("Docs/a.png", "");
  // With a.png itself and the numbers 1 to 999, exactly 1000 names are taken, which is the whole
  // range that is tried.
  for (int n = 1; n < 1000; ++n) t.file("Docs/a-" + std::to_string(n) + ".png", "");
  EXPECT_EQ(error_of([&] { place(t.at("Docs"), "a.png"); }), "Too many images named like a.png");
  EXPECT_EQ(names_in(t.at("Docs")).size(), 1000u);
}

TEST_F(PlaceImage, ANumberedNameTooLongIsRefused) {
  const std::string name = std::string(251, 'x') + ".png";  // 255 bytes: "-1" would make 257
  t.file("Docs/" + name, "");
  // The free name has to pass the name check again after the number is added; otherwise the error
  // would come from the file system instead.
  EXPECT_EQ(error_of([&] { place(t.at("Docs"), name); }), media::kBadFileName);
}

// ---- the commands ----------------------------------------------------------------------------

TEST(WriteImage, ChecksTheRequestInOrder) {
  TempTree t;
  t.dir("Docs");
  int asked = 0;
  // The allowed folders come from a callback, so the test can count how often they are asked for.
  const media::FolderSource folders = [&] {
    ++asked;
    return std::vector<std::string>{t.at("Docs")};
  };
  const std::map<std::string, std::string> good = {{"targetDir", t.at("Docs")}, {"fileName", "a.png"}};
  struct Case {
    std::optional<std::string> body;
    std::map<std::string, std::string> headers;
    std::string error;
  };
  // The rows pin down the order of the checks. An oversized body without headers reports its size,
  // so the size comes before the headers; a body of exactly the limit gets past it and fails on
  // the missing targetDir.
  const Case cases[] = {
      {std::nullopt, good, media::kNotRawBytes},
      {std::string(media::kImageLimit + 1, 'x'), {}, media::kImageTooLarge},
      {std::string(media::kImageLimit, 'x'), {}, "The targetDir header is missing"},
      {kPng, {{"targetDir", t.at("Docs")}}, "The fileName header is missing"},
      {kPng, {{"targetDir", t.at("Docs")}, {"fileName", "a.jpg"}}, media::kWrongContent},
      {kPng, {{"targetDir", t.at("Docs")}, {"fileName", "a%.png"}}, "The fileName header is not percent-encoded UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { media::write_image(c.body, c.headers, folders); }), c.error);
  // No refused request got as far as asking for the allowed folders.
  EXPECT_EQ(asked, 0);
  // The leading slash of the folder is swapped for its escape "%2F", which shows that both headers
  // are decoded before they are used.
  EXPECT_EQ(media::write_image(kPng, {{"targetDir", "%2F" + t.at("Docs").substr(1)}, {"fileName", "%C3%BC.png"}}, folders),
            t.at("Docs/ü.png"));
  EXPECT_EQ(slurp(t.at("Docs/ü.png")), kPng);
}

TEST(CopyImage, CopiesOnlyLocalRegularImagesWhateverTheirBytes) {
  TempTree t;
  t.dir("Docs");
  t.dir("pics");
  t.file("pics/a.png", kPng);
  t.file("pics/notes.md", "# a");
  ASSERT_EQ(::mkfifo(t.at("pics/pipe.png").c_str(), 0600), 0);
  t.link("pics/link.png", t.at("pics/a.png"));
  t.link("pics/zero.png", "/dev/zero");
  const media::FolderSource folders = [&] { return std::vector<std::string>{t.at("Docs")}; };
  struct Case {
    std::string source;
    std::string error;
  };
  // A relative path and a file without an image extension get the same error. The pipe and the
  // links have image names and fail on what they are.
  const Case cases[] = {
      {"pics/a.png", media::kOnlyLocalImages},
      {t.at("pics/notes.md"), media::kOnlyLocalImages},
      {t.at("pics/pipe.png"), media::kNotRegular},
      {t.at("pics/link.png"), media::kNotRegular},
      {t.at("pics/zero.png"), media::kNotRegular},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { media::copy_image(c.source, t.at("Docs"), "a.png", folders); }), c.error) << c.source;
  }
  EXPECT_TRUE(names_in(t.at("Docs")).empty());
  // The bytes are not compared with the name when copying.
  EXPECT_EQ(media::copy_image(t.at("pics/a.png"), t.at("Docs"), "a.jpg", folders), t.at("Docs/a.jpg"));
  EXPECT_EQ(slurp(t.at("Docs/a.jpg")), kPng);
}

TEST(UserImagesDir, IsCreatedInTheDataFolder) {
  const std::string expected = kDataHome + "/dev.example.test/user-images";
  EXPECT_EQ(media::user_images_folder("dev.example.test"), expected);
  EXPECT_EQ(media::user_images_dir("dev.example.test"), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // The second call finds the folder already there and must give the same answer, not an error.
  EXPECT_EQ(media::user_images_dir("dev.example.test"), expected);
}

}  // namespace

// Remote images are fetched over http and https only; anything else is refused before any request.
TEST(RemoteImage, RefusesWhatIsNotAWebAddress) {
  // The length 18 is 13 bytes up to the NUL, the NUL itself and ".png"; without it the string
  // would end at the NUL and pass as a good address.
  for (const std::string& url : std::vector<std::string>{"file:///etc/hostname", "app://localhost/index.html", "ftp://e.x/a.png", "//e.x/a.png",
                                "http://e.x/a b.png", std::string("https://e.x/a\0.png", 18), "data:image/png;base64,AA"}) {
    EXPECT_EQ(error_of([&] { media::fetch_remote_image(url); }), media::kNotWebAddress) << url;
  }
  // The third query names a proper web address but has a second parameter, which is enough to
  // refuse it. The last one decodes well and fails on its scheme. Errors arrive here as an answer
  // with status 422, not as an exception.
  for (const std::string query : {"", "x=1", "url=http%3A%2F%2Fe.x%2Fa.png&x=1", "url=%ZZ", "url=file%3A%2F%2F%2Fetc%2Fhostname"}) {
    const host::SchemeAnswer answer = media::remote_image_answer(query);
    EXPECT_EQ(answer.status, 422) << query;
    EXPECT_EQ(answer.body, media::kNotWebAddress) << query;
    EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8") << query;
  }
}

namespace {

// An HTTP server on the loopback interface that answers "/fast" at once and holds every other
// request until it is released (or a minute has passed); each answer is a small PNG.
class HeldServer {
 public:
  HeldServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, which lets the kernel pick a free one; getsockname
    // then writes the chosen port back into the same structure. Test runs side by side therefore
    // do not collide.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~HeldServer() {
    // Held handlers must be let go first, or the joins below could wait up to a minute for them.
    release();
    ::shutdown(fd_, SHUT_RDWR);
    // The acceptor is the only thread that adds to handlers_, so the list may be walked without a
    // lock once it has ended.
    acceptor_.join();
    ::close(fd_);
    for (auto& handler : handlers_) handler.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Stays in force once set: a request that arrives later finds released_ true and is answered
  // without waiting.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `count` requests are held; false after the bound.
  bool wait_held(int count, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return held_ >= count; });
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  void accept_all() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // An interrupted call is tried again; any other error ends the loop, which is how the thread
      // stops when the destructor shuts the socket down.
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      handlers_.emplace_back([this, client] { handle(client); });
    }
  }
  void handle(int client) {
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the headers, since one read may return only part of
    // them. The 8192 bound ends the loop for a client that never sends that line.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // rfind with position 0 looks only at the start of the request. The space after the path keeps
    // "/faster" from matching.
    if (request.rfind("GET /fast ", 0) != 0) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      // The wait gives up the mutex, so other handlers can count themselves in and release can get
      // through. The minute bounds the test if nobody calls release.
      changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
      --held_;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(kPng.size()) +
                               "\r\nConnection: close\r\n\r\n" + kPng;
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
  // Guards released_ and held_; changed_ is notified when held_ grows or released_ is set.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int held_ = 0;
};

// The answers of the remote image route, in the order they came.
struct Answers {
  // Guards got, which the fetch threads fill while the test reads it.
  std::mutex mutex;
  std::condition_variable came;
  std::vector<std::pair<std::string, host::SchemeAnswer>> got;
  bool wait_for(std::size_t count, std::chrono::seconds bound) {
    std::unique_lock lock(mutex);
    return came.wait_for(lock, bound, [&] { return got.size() >= count; });
  }
};

}  // namespace

// Six images whose server never answers do not hold up a seventh: it arrives while they are all
// still held, and they arrive once their server answers.
TEST(RemoteImage, ASlowServerHoldsOnlyItsOwnImages) {
  auto server = std::make_unique<HeldServer>();
  // Shared because the fetch threads are detached: each callback keeps its own reference, so an
  // answer that comes after a failed ASSERT has left the test still has somewhere to go.
  auto answers = std::make_shared<Answers>();
  const auto serve = [&](const std::string& name, const std::string& path) {
    // The address goes in without percent-encoding, which works because it contains neither "%"
    // nor "&".
    media::serve_remote_image("url=" + server->url(path), [answers, name](host::SchemeAnswer answer) {
      std::lock_guard lock(answers->mutex);
      answers->got.emplace_back(name, std::move(answer));
      answers->came.notify_all();
    });
  };
  // The slow requests are posted first. The fast one can only overtake them if at least seven
  // fetches may run at once.
  for (int i = 0; i < 6; ++i) serve("slow", "/slow-" + std::to_string(i));
  serve("fast", "/fast");

  ASSERT_TRUE(answers->wait_for(1, std::chrono::seconds(20))) << "the good image waited behind the slow ones";
  {
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->got[0].first, "fast");
    EXPECT_EQ(answers->got[0].second.status, 200);
    EXPECT_EQ(answers->got[0].second.body, kPng);
  }
  // An EXPECT rather than an ASSERT, so a failure here still goes on to release the server.
  EXPECT_TRUE(server->wait_held(6, std::chrono::seconds(20))) << server->held() << " of the six slow images reached the server";
  server->release();
  // Seven answers are the fast one and the six that were held. On failure the loop below prints
  // the body, which then holds the error text.
  ASSERT_TRUE(answers->wait_for(7, std::chrono::seconds(30)));
  std::lock_guard lock(answers->mutex);
  for (const auto& [name, answer] : answers->got) EXPECT_EQ(answer.status, 200) << name << ": " << answer.body;
}
