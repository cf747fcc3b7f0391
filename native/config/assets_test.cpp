/*
 * Checks the embedded asset tables against the files they were generated from, and runs the
 * generator itself on small folders. The table tests look up a URL path, decompress the entry and
 * compare the bytes with the file on disk, for the fixture site and then for the built front end.
 * The generator tests start the tool as a child process on a temporary folder and judge it by exit
 * status, printed messages and the source it writes. The paths of the fixture site, the front end
 * and the tool come in as macros from the build.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "config/context.h"

namespace config {
// The table generated from the fixture site under testdata/.
const AssetMap& fixture_assets();

namespace {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT needs a function that returns void. A file that cannot be opened
// therefore marks the test as failed and reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Comparing vectors pins the order of the table as well as its content: the paths stand in byte
// order, with no extra entry. The empty file covers a recorded size of 0.
TEST(FixtureAssets, HoldEveryFileUnderItsUrlPath) {
  const AssetMap& map = fixture_assets();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < map.count; ++i) paths.emplace_back(map.entries[i].path);
  const std::vector<std::string> expected = {"/assets/app-1a2b3c.js",     "/assets/bytes.bin",
                                             "/assets/empty.txt",         "/assets/lib/chunk-9f8e7d.js",
                                             "/assets/style-4d5e6f.css", "/index.html"};
  EXPECT_EQ(paths, expected);
  for (const std::string& path : expected) {
    SCOPED_TRACE(path);
    const Asset* asset = map.find(path);
    ASSERT_NE(asset, nullptr);
    // The leading slash has to go: joining a path that starts with one would replace FIXTURE_SITE
    // instead of extending it.
    const std::string original = read_file(fs::path(FIXTURE_SITE) / path.substr(1));
    EXPECT_EQ(asset->rawSize, original.size());
    EXPECT_EQ(AssetMap::decompress(*asset), original);
  }
}

// The searched literal is split before its last 7 because a hex escape takes in every hex digit
// that follows: \x017 would be one byte, not the byte 1 and the digit 7.
TEST(FixtureAssets, IndexPageDecompressesByteForByte) {
  const Asset* index = fixture_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string page = AssetMap::decompress(*index);
  EXPECT_EQ(page, read_file(fs::path(FIXTURE_SITE) / "index.html"));
  // The page holds quotes, a backslash, a question mark and control bytes next to digits.
  EXPECT_NE(page.find("\"quoted\" \\ back?slash 7\x01\x01" "7"), std::string::npos);
}

// Paths are compared as they stand, with no folding of case, slashes or backslashes and no default
// page for "/". Each of these near misses must give a null pointer.
TEST(FixtureAssets, LookupIsExact) {
  const AssetMap& map = fixture_assets();
  for (const char* path : {"/missing.html", "index.html", "/INDEX.HTML", "/index.html/", "/assets/", "/assets",
                           "", "/", "//index.html", "/assets/lib\\chunk-9f8e7d.js", "/index.htm"})
    EXPECT_EQ(map.find(path), nullptr) << path;
}

// The whole map is compared, so a digest for a page, a style sheet or another non-script file
// fails the test too. The values include the single quotes that a Content-Security-Policy source
// needs. A change to a fixture script calls for a newly recorded digest.
TEST(FixtureAssets, ScriptsAloneCarryTheirDigests) {
  // Recorded with `openssl dgst -sha256 -binary FILE | base64` over the fixture files.
  const std::map<std::string, std::string> expected = {
      {"/assets/app-1a2b3c.js", "'sha256-M4VFWn2B944Yl46Hf4QBLtvyRxthNiDI3/AfFU5ex9Q='"},
      {"/assets/lib/chunk-9f8e7d.js", "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='"},
  };
  const AssetMap& map = fixture_assets();
  std::map<std::string, std::string> digests;
  for (std::size_t i = 0; i < map.digestCount; ++i)
    digests.emplace(std::string(map.digests[i].path), std::string(map.digests[i].csp));
  EXPECT_EQ(digests, expected);
}

TEST(AssetDecompression, CorruptDataThrows) {
  const Asset* good = fixture_assets().find("/assets/bytes.bin");
  ASSERT_NE(good, nullptr);
  // Keeps the truncated case meaningful: with at least 5 compressed bytes, half still leaves 2 or
  // more to decode.
  ASSERT_GT(good->size, 4u);
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
  // The two wrong-size cases hold intact data, so decoding succeeds and the size comparison alone
  // must reject them. If the content has 100 bytes and 99 are recorded, the buffer has room for
  // 100, and 100 decoded bytes differ from 99.
  const Asset cases[] = {
      {"/garbage", garbage, sizeof garbage, 10},
      {"/truncated", good->data, good->size / 2, good->rawSize},
      {"/longer-than-recorded", good->data, good->size, good->rawSize - 1},
      {"/shorter-than-recorded", good->data, good->size, good->rawSize + 1},
      {"/nothing", good->data, 0, good->rawSize},
  };
  for (const Asset& asset : cases) EXPECT_THROW(AssetMap::decompress(asset), std::runtime_error) << asset.path;
}

// The status is the raw value from pclose, not an exit code, and -1 when the tool could not be
// started. The tests rely only on whether it is 0.
struct GeneratorRun {
  int status;
  std::string output;
};

GeneratorRun run_generator(const std::string& folder, const fs::path& out) {
  // The tool's path is a string literal joined at compile time. Single quotes keep spaces in paths
  // intact, so the paths themselves must not contain one. Standard error is merged into the
  // output, where the tests look for messages.
  std::string command = "'" EMBED_ASSETS_TOOL "' '" + folder + "' '" + out.string() + "' 2>&1";
  GeneratorRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // Called after the output has been read to its end; closing the pipe earlier could cut off a
  // tool that is still writing.
  run.status = pclose(pipe);
  return run;
}

// Gives each test a new folder of its own, so output left by one test cannot satisfy or upset
// another.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/embed-assets-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Generator, RefusesAMissingFolder) {
  const GeneratorRun run = run_generator((dir_ / "dist").string(), dir_ / "out.cpp");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("does not exist"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("build the front end first"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
}

// Another HTML page and a script are present, so a folder that merely has content is not enough.
// The refusal must leave neither the output nor its temporary file behind.
TEST_F(Generator, RefusesAFolderWithoutIndexPage) {
  fs::create_directories(dir_ / "dist" / "assets");
  std::ofstream(dir_ / "dist" / "assets" / "app.js") << "1;\n";
  std::ofstream(dir_ / "dist" / "other.html") << "<p>x</p>\n";
  const GeneratorRun run = run_generator((dir_ / "dist").string(), dir_ / "out.cpp");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("has no index.html"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("build the front end first"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp.tmp"));
}

TEST_F(Generator, WritesTheTableForAGoodFolder) {
  fs::create_directories(dir_ / "dist");
  // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
  // file before the tool reads it.
  std::ofstream(dir_ / "dist" / "index.html") << "<!doctype html>\n";
  const GeneratorRun run = run_generator((dir_ / "dist").string(), dir_ / "out.cpp");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string source = read_file(dir_ / "out.cpp");
  EXPECT_NE(source.find("const AssetMap& embedded_assets()"), std::string::npos);
  EXPECT_NE(source.find("\"/index.html\""), std::string::npos);
}

// Three runs share one folder: a complete build, the same build with a lazily loaded chunk
// missing, and an unreadable manifest. The plain folder in the test above shows that a manifest is
// not required.
TEST_F(Generator, ChecksTheChunksTheBundlerNamed) {
  const fs::path dist = dir_ / "dist";
  fs::create_directories(dist / ".vite");
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<!doctype html>\n";
  std::ofstream(dist / "assets" / "index-1.js") << "import('./lazy-2.js');\n";
  std::ofstream(dist / "assets" / "lazy-2.js") << "export {};\n";
  std::ofstream(dist / "assets" / "index-3.css") << "p{}\n";
  const std::string manifest =
      R"({"index.html": {"file": "assets/index-1.js", "css": ["assets/index-3.css"], "dynamicImports": ["src/lazy.ts"]},)"
      R"( "src/lazy.ts": {"file": "assets/lazy-2.js"}})";
  std::ofstream(dist / ".vite" / "manifest.json") << manifest;
  GeneratorRun run = run_generator(dist.string(), dir_ / "out.cpp");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string source = read_file(dir_ / "out.cpp");
  // The searched text joins the path to the start of its digest, so it matches the script's digest
  // entry and not just a mention of the path.
  EXPECT_NE(source.find("\"/assets/lazy-2.js\", \"'sha256-"), std::string::npos);
  EXPECT_EQ(source.find(".vite"), std::string::npos) << "the manifest itself is not served";

  // A chunk loaded on first use that did not reach the folder fails the build.
  fs::remove(dist / "assets" / "lazy-2.js");
  // The first run's output has to go, or the check below that the failed run wrote nothing would
  // find the old file.
  fs::remove(dir_ / "out.cpp");
  run = run_generator(dist.string(), dir_ / "out.cpp");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("the chunk /assets/lazy-2.js that the bundler emitted is missing"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));

  // Opening the stream empties the old manifest, which leaves broken JSON. The chunk is still
  // missing, so the expected message shows that the manifest itself stopped the run.
  std::ofstream(dist / ".vite" / "manifest.json") << "[1, 2";
  run = run_generator(dist.string(), dir_ / "out.cpp");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("cannot be read"), std::string::npos) << run.output;
}

// The program's own table, generated from the built front end.
TEST(EmbeddedAssets, MatchTheBuiltFrontEnd) {
  const AssetMap& map = embedded_assets();
  const Asset* index = map.find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(AssetMap::decompress(*index), read_file(fs::path(WEB_DIST) / "index.html"));

  // Every file on disk is looked up in the table, and the counts are compared at the end. Together
  // these also reveal entries in the table that have no file.
  std::size_t files = 0, scripts = 0;
  // The iterator is written out because skipping the .vite folder needs a call on the iterator
  // itself, which a range-based loop would hide.
  for (auto it = fs::recursive_directory_iterator(WEB_DIST); it != fs::recursive_directory_iterator(); ++it) {
    const auto& item = *it;
    if (item.is_directory() && item.path().filename() == ".vite") {
      it.disable_recursion_pending();
      continue;
    }
    if (!item.is_regular_file()) continue;
    ++files;
    // Turns a file path into its URL path: assets/a.js below WEB_DIST becomes /assets/a.js, with
    // forward slashes.
    const std::string path = "/" + item.path().lexically_relative(WEB_DIST).generic_string();
    SCOPED_TRACE(path);
    const Asset* asset = map.find(path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(AssetMap::decompress(*asset), read_file(item.path()));
    if (item.path().extension() == ".js") {
      ++scripts;
      bool found = false;
      for (std::size_t i = 0; i < map.digestCount; ++i) {
        if (map.digests[i].path != path) continue;
        found = true;
        EXPECT_EQ(map.digests[i].csp.substr(0, 8), "'sha256-");
        // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters with padding. With
        // the 8 characters of the prefix and the closing quote that makes 53.
        EXPECT_EQ(map.digests[i].csp.size(), 8u + 44u + 1u);
        EXPECT_EQ(map.digests[i].csp.back(), '\'');
      }
      EXPECT_TRUE(found);
    }
  }
  EXPECT_EQ(map.count, files);
  EXPECT_EQ(map.digestCount, scripts);
}

}  // namespace
}  // namespace config
