/*
 * Tests the export side: the check of the target path, the reading and trimming of the JSON tree,
 * and whole exports. Most export tests put a shell script in Pandoc's place, which logs its
 * arguments, saves the tree it receives or fails on purpose, so the test can inspect both runs.
 * The RealPandoc tests run the installed program and look inside the files it writes with unzip.
 * Each test works in a TempTree of its own, and the work folder is expected to be empty after an
 * export, whether it succeeded or failed.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/pandoc/pandoc.h"
#include "src/pandoc/tests/fake_pandoc.h"

namespace pandoc {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::fake_pandoc;
using testing::fake_pandoc_version;
using testing::TempTree;

// A file that cannot be opened reads as "", so a missing result shows up as a failed comparison
// rather than an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only standard output is returned. The exit status is ignored, and a command that cannot be
// started gives "".
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// The accepted rows show that case is ignored in the extension. Among the refused ones, ".epub"
// has nothing before its dot and so no extension, a name with ill-formed UTF-8 counts as no name,
// and "file/a.docx" has a regular file where the folder should be.
TEST(CheckExportPath, Table) {
  TempTree tree;
  tree.dir("out");
  tree.file("file", "x");
  const std::string out = tree.at("out");
  const struct {
    std::string path;
    Format format;
    std::string error;  // "" when accepted
  } cases[] = {
      {out + "/a.docx", Format::Docx, ""},
      {out + "/a.DOCX", Format::Docx, ""},
      {out + "/a.tex", Format::Latex, ""},
      {out + "/a.latex", Format::Latex, "The export file name must end with .tex"},
      {out + "/a.odt", Format::Epub, "The export file name must end with .epub"},
      {out + "/.epub", Format::Epub, "The export file name must end with .epub"},
      {out + "/a", Format::Odt, "The export file name must end with .odt"},
      {out + "/a?.odt", Format::Odt, "The export file name must end with .odt"},
      {out + "/a.docx/..", Format::Docx, kExportNoName},
      {"/", Format::Docx, kExportNoName},
      {out + "/a\xff.docx", Format::Docx, kExportNoName},
      {"a.docx", Format::Docx, kExportNotLocal},
      {"", Format::Docx, kExportNotLocal},
      {tree.at("missing/a.docx"), Format::Docx, kExportNoFolder},
      {tree.at("file/a.docx"), Format::Docx, kExportNoFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { check_export_path(c.path, c.format); }), c.error) << c.path;
  }
  // The doubled slash survives, which shows that the path is returned as passed and not
  // normalised.
  EXPECT_EQ(check_export_path(out + "//a.docx", Format::Docx), out + "//a.docx");
}

TEST(ReadTree, NestingLimitAndReaderErrors) {
  // Depth 3 gives "[[[]]]".
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 equals kTreeNestingLimit and 128 is the first depth past it.
  EXPECT_NO_THROW(read_tree(nested(127)));
  EXPECT_EQ(error_of([&] { read_tree(nested(128)); }), kTooDeep);
  // The brackets are never closed, so this text is also ill-formed; the depth error has to come
  // first, before the reader meets the end of the text.
  EXPECT_EQ(error_of([&] { read_tree(std::string(100000, '[')); }), kTooDeep);
  // rfind with position 0 tests for a prefix, so the reader's own description after it is not
  // pinned down.
  EXPECT_EQ(error_of([&] { read_tree("{\"a\": [1, 2]} x"); }).rfind("Pandoc's document tree could not be read: parse error", 0), 0u);
  EXPECT_EQ(error_of([&] { read_tree(""); }).rfind("Pandoc's document tree could not be read: ", 0), 0u);
}

TEST(StripMetadata, RemovesOnlyTheUnusedMembers) {
  json tree = json::parse(R"({"meta": {"css": 1, "stylesheet": 2, "cover-image": 3, "title": 4}, "blocks": []})");
  strip_metadata(tree);
  EXPECT_EQ(tree, json::parse(R"({"meta": {"title": 4}, "blocks": []})"));
  // Here "meta" is an array and "css" sits at the top level, so nothing may be removed and nothing
  // may throw.
  json odd = json::parse(R"({"meta": [1], "css": 2})");
  strip_metadata(odd);
  EXPECT_EQ(odd, json::parse(R"({"meta": [1], "css": 2})"));
}

// A stand-in that records its arguments and writes the second run's output file.
std::string recording_pandoc(const TempTree& tree, const std::string& folder, const std::string& second_run) {
  // Each logged run is one line with a space after every argument, which is why an expected line
  // end reads "--to=json \n". A run with --to=json discards its input and prints a small tree
  // holding a "css" member; any other run saves its input as the .tree file and then executes
  // second_run.
  const std::string log = tree.at(folder + ".log");
  return fake_pandoc_version(tree, folder, "pandoc 2.17",
                             "printf '%s ' \"$@\" >> '" + log + "'; echo >> '" + log + "'\n"
                             "case \"$*\" in *--to=json*) cat > /dev/null; echo '{\"blocks\":[],\"meta\":{\"css\":1}}';;\n"
                             "*) cat > '" + tree.at(folder + ".tree") + "'; " + second_run + ";; esac");
}

TEST(PandocExport, RunsTwiceAndWritesTheTargetAtomically) {
  TempTree tree;
  tree.dir("work");
  tree.dir("out");
  const auto program = recording_pandoc(tree, "bin",
                                        "for a in \"$@\"; do case \"$a\" in --output=*) printf 'converted' > \"${a#--output=}\";; esac; done");
  pandoc_export_worker(program, tree.at("work"), std::nullopt, Format::Docx, tree.at("out/a.docx"), "# Title\n");
  EXPECT_EQ(read_file(tree.at("out/a.docx")), "converted");
  EXPECT_EQ(read_file(tree.at("bin.tree")), R"({"blocks":[],"meta":{}})");
  const std::string log = read_file(tree.at("bin.log"));
  // Only the start of the work names is compared: the process id is known to the test, while what
  // follows it is left open.
  const std::string prefix = tree.at("work") + "/pandoc-" + std::to_string(::getpid()) + "-";
  EXPECT_NE(log.find("--sandbox --from=markdown-raw_tex --to=json \n"), std::string::npos) << log;
  EXPECT_NE(log.find("--from=json --to=docx --standalone --resource-path=" + prefix), std::string::npos) << log;
  EXPECT_TRUE(entries_of(tree.at("work")).empty());

  pandoc_export_worker(program, tree.at("work"), std::nullopt, Format::Latex, tree.at("out/a.tex"), "x");
  // For LaTeX the "css" member stays, unlike in the DOCX export above. The .tree file is
  // overwritten by each export, whereas the log is appended to and now holds both.
  EXPECT_EQ(read_file(tree.at("bin.tree")), R"({"blocks":[],"meta":{"css":1}})");
  EXPECT_NE(read_file(tree.at("bin.log")).find("--sandbox --from=json --to=latex --standalone --output=" + prefix), std::string::npos);
  EXPECT_TRUE(entries_of(tree.at("work")).empty());
}

TEST(PandocExport, FailuresLeaveNoWorkFileAndTheTargetUntouched) {
  TempTree tree;
  tree.dir("work");
  tree.dir("out");
  tree.file("out/a.odt", "old");
  // The cases are a second run that fails with a message, one that fails after writing half its
  // output, and one that exits with 0 but writes no file. The last gets past the exit code check
  // and surfaces as a system error for the missing output.
  const struct {
    std::string second_run;
    std::string error;
  } cases[] = {
      {"echo 'cannot write' >&2; exit 1", "Pandoc failed (exit code 1): cannot write"},
      {"for a in \"$@\"; do case \"$a\" in --output=*) printf half > \"${a#--output=}\";; esac; done; exit 1",
       "Pandoc failed (exit code 1)"},
      {"exit 0", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto program = recording_pandoc(tree, "bin", c.second_run);
    EXPECT_EQ(error_of([&] { pandoc_export_worker(program, tree.at("work"), std::nullopt, Format::Odt, tree.at("out/a.odt"), "x"); }),
              c.error);
    EXPECT_TRUE(entries_of(tree.at("work")).empty()) << c.second_run;
    EXPECT_EQ(read_file(tree.at("out/a.odt")), "old");
  }
}

// The printed tree "[1, 2, 3]" is 9 bytes long. A cap of 9 refuses it, because reaching the cap
// already counts as too large, and a cap of 10 lets it through.
TEST(PandocExport, AFirstRunAtTheSizeCapIsRefused) {
  TempTree tree;
  const auto program = fake_pandoc(tree, "bin", "cat > /dev/null; printf '[1, 2, 3]'");
  Job job;
  job.program = program;
  job.workdir = tree.path();
  job.outputPath = tree.at("out.docx");
  job.emptyDir = tree.path();
  job.treeCap = 9;
  EXPECT_EQ(error_of([&] { pandoc_convert(job, "x"); }), kTooLarge);
  job.treeCap = 10;
  EXPECT_EQ(error_of([&] { pandoc_convert(job, "x"); }), "");
}

TEST(PandocExport, ConcurrentExportsUseTheirOwnWorkFiles) {
  TempTree tree;
  tree.dir("work");
  tree.dir("out");
  const auto program = fake_pandoc_version(tree, "bin", "pandoc 3.1",
      "case \"$*\" in *--to=json*) cat > /dev/null; echo '{}';;\n"
      "*) cat > /dev/null; for a in \"$@\"; do case \"$a\" in --output=*) o=\"${a#--output=}\";; esac; done;"
      " [ -e \"$o\" ] && exit 9; basename \"$o\" > \"$o\"; sleep 0.3;; esac");
  std::thread a([&] { pandoc_export_worker(program, tree.at("work"), std::nullopt, Format::Epub, tree.at("out/a.epub"), "a"); });
  std::thread b([&] { pandoc_export_worker(program, tree.at("work"), std::nullopt, Format::Epub, tree.at("out/b.epub"), "b"); });
  a.join();
  b.join();
  // Each target holds the name of the work file it came from, so different contents mean that the
  // two exports did not share one.
  EXPECT_NE(read_file(tree.at("out/a.epub")), read_file(tree.at("out/b.epub")));
  EXPECT_TRUE(entries_of(tree.at("work")).empty());
}

// ---- With the real Pandoc ---------------------------------------------------------------------

// A 1x1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    70);

// Runs the installed Pandoc through a script, which is itself named pandoc as check_pandoc_program
// demands. The script sends error output to a file, so the error text of a failed run carries the
// exit code but not Pandoc's message.
class RealPandoc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so a missing Pandoc is
    // reported once and clearly.
    ASSERT_EQ(::access("/usr/bin/pandoc", X_OK), 0) << "scripts/setup.sh installs pandoc";
    tree.dir("work");
    tree.dir("doc");
    tree.dir("out");
    tree.file("doc/dot.png", kPng);
    // Pandoc itself, with its error output kept for the test.
    program = fake_pandoc(tree, "bin", "exec /usr/bin/pandoc \"$@\" 2>> '" + tree.at("stderr") + "'");
  }
  // Passes "doc" as the document folder, which is how the relative dot.png in the text is found.
  std::string export_to(Format format, const std::string& name, const std::string& markdown) {
    const std::string target = tree.at("out/" + name);
    pandoc_export_worker(program, tree.at("work"), tree.at("doc"), format, target, markdown);
    EXPECT_TRUE(entries_of(tree.at("work")).empty());
    return target;
  }
  TempTree tree;
  std::string program;
};

// Holds one local image, one web image in Markdown and one web image in raw HTML, so a test can
// tell what happens to each kind.
const char kDocument[] =
    "# Notes\n\nA local image ![dot](dot.png) and a web one ![web](https://example.com/w.png).\n\n"
    "<img src=\"https://example.com/raw.png\">\n\nSome `code` and *emphasis*.\n";

TEST_F(RealPandoc, DocxEmbedsLocalImagesAndFetchesNothing) {
  const auto target = export_to(Format::Docx, "a.docx", kDocument);
  const std::string media = command_output("unzip -Z1 '" + target + "' 'word/media/*' 2>/dev/null");
  // unzip -Z1 prints one name per line, so a single newline means that only the local image was
  // embedded.
  ASSERT_EQ(std::count(media.begin(), media.end(), '\n'), 1) << media;
  EXPECT_EQ(command_output("unzip -p '" + target + "' 'word/media/*'"), kPng);
  const std::string links = command_output("unzip -p '" + target + "' word/_rels/document.xml.rels");
  EXPECT_NE(links.find("https://example.com/w.png"), std::string::npos) << "the web image becomes a link";
  // The raw HTML image must leave no trace, not even a link.
  EXPECT_EQ(links.find("raw.png"), std::string::npos);
  EXPECT_EQ(read_file(tree.at("stderr")).find("Could not fetch"), std::string::npos) << read_file(tree.at("stderr"));
}

TEST_F(RealPandoc, OdtAndEpubAreWritten) {
  const std::string odt = command_output("unzip -Z1 '" + export_to(Format::Odt, "a.odt", kDocument) + "'");
  // Substring checks on the archive listing are enough here: the Pictures/ and media/ entries show
  // that an image was packed in.
  EXPECT_NE(odt.find("content.xml"), std::string::npos) << odt;
  EXPECT_NE(odt.find("Pictures/"), std::string::npos) << odt;
  const std::string epub = command_output("unzip -Z1 '" + export_to(Format::Epub, "a.epub", kDocument) + "'");
  EXPECT_NE(epub.find("mimetype"), std::string::npos) << epub;
  EXPECT_NE(epub.find("media/"), std::string::npos) << epub;
  EXPECT_EQ(read_file(tree.at("stderr")).find("Could not fetch"), std::string::npos) << read_file(tree.at("stderr"));
}

TEST_F(RealPandoc, LatexKeepsRawTex) {
  // The upper-case extension also takes the case-insensitive path check through a whole export.
  const auto target = export_to(Format::Latex, "a.TEX", "# Title\n\n\\newpage\n\nText with $x^2$.\n");
  const std::string tex = read_file(target);
  EXPECT_NE(tex.find("\\begin{document}"), std::string::npos);
  // The command survives only if raw TeX is still recognised when the Markdown is read, unlike in
  // the DOCX export, whose first run uses markdown-raw_tex.
  EXPECT_NE(tex.find("\\newpage"), std::string::npos);
}

TEST_F(RealPandoc, FindsTheInstalledPandoc) {
  const json info = find_pandoc_worker(std::string("/usr/bin/pandoc"));
  // The checked path has its links resolved, so this equality needs /usr/bin/pandoc to be a real
  // file and not a link to another place.
  EXPECT_EQ(info["path"], "/usr/bin/pandoc");
  EXPECT_EQ(info["version"], pandoc_version("/usr/bin/pandoc"));
  // A configured path that does not exist must be reported, even though a search would have found
  // the installed program.
  EXPECT_EQ(error_of([&] { find_pandoc_worker(tree.at("missing/pandoc")); }), "Pandoc was not found at " + tree.at("missing/pandoc"));
}

}  // namespace
}  // namespace pandoc
