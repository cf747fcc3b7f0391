/*
 * Runs the folder operations on real files in temporary trees: the root kept per window, the
 * listing, the walk, and creating, renaming and trashing entries. The fixture puts the open folder
 * beside an "outside" folder, so a test can aim a path or a link out of the one and then check
 * that the other is unchanged. Refusals are mostly tables of input and expected error text,
 * followed by a look at the disk, since a correct message alone would not show that nothing was
 * touched. The Trash test also needs the private home in place before GLib first looks up its
 * folders.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "src/folders/folders.h"
#include "src/folders/tests/trash_home.h"
#include "src/fs_guard/tests/temp_tree.h"

namespace folders {
namespace {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;
namespace fs = std::filesystem;

// Initialised before main runs, which sets HOME and XDG_DATA_HOME ahead of the first GLib call.
// GLib remembers the data folder it first finds, so setting the variables inside a test could come
// too late.
const std::string& kHome = testing::test_home();

// Looks one level deep and gives links by their own name. A set is used because the system returns
// entries in no fixed order.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Expects `path` to lie below `root`: it drops the root's length plus one separator without
// comparing the text. Passing the root itself makes substr throw.
std::string relative(const std::string& root, const std::string& path) { return path.substr(root.size() + 1); }

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also shows that the file is still there.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own "root", which plays the open folder, and a sibling "outside" whose
// secret.md stands for whatever must stay out of reach.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("root");
    tree.dir("outside");
    tree.file("outside/secret.md", "secret");
    root = tree.at("root");
  }
  std::string at(const std::string& relative) const { return root + "/" + relative; }
  // Takes a path relative to the open folder, while the tree's own helpers count from one level
  // higher; hence the added "root/".
  void file(const std::string& relative, const std::string& text = "text") const { tree.file("root/" + relative, text); }
  void dir(const std::string& relative) const { tree.dir("root/" + relative); }

  TempTree tree;
  std::string root;
};

TEST(FolderState, RootsPerWindow) {
  TempTree tree;
  tree.dir("real/notes");
  tree.link("via-link", "real");
  FolderState state;
  EXPECT_EQ(error_of([&] { state.root_of("main"); }), kNoFolderOpen);
  // The stored root is canonical: the link on the way and a trailing separator are gone.
  EXPECT_EQ(set_folder_root(state, "main", tree.at("via-link/notes/")), tree.at("real/notes"));
  EXPECT_EQ(state.root_of("main"), tree.at("real/notes"));
  // Roots are kept by window label, so the one just stored for "main" must not answer for another
  // window.
  EXPECT_EQ(error_of([&] { state.root_of("doc-1"); }), kNoFolderOpen);
  set_folder_root(state, "main", tree.at("real"));
  EXPECT_EQ(state.root_of("main"), tree.at("real"));
  // Forgetting the root first gives the last check of this test its meaning: "main" has nothing
  // stored, so a refused call that kept its path would show up there.
  state.forget_root("main");
  EXPECT_EQ(error_of([&] { state.root_of("main"); }), kNoFolderOpen);

  struct Case {
    std::string path, error;
  } cases[] = {
      {"relative/path", fs_guard::kNotLocalAbsolute},
      {tree.at("real/missing"), fs_guard::system_error_text(ENOENT)},
  };
  tree.file("real/file.md");
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { set_folder_root(state, "main", c.path); }), c.error) << c.path;
  EXPECT_EQ(error_of([&] { set_folder_root(state, "main", tree.at("real/file.md")); }), fs_guard::kNotAFolder);
  EXPECT_EQ(error_of([&] { state.root_of("main"); }), kNoFolderOpen);  // a refusal stores nothing
}

TEST_F(Folder, ListingShowsFilesAndFoldersButNoLinksOrSpecialFiles) {
  file("b.md");
  file(".hidden.md");
  file("img.png");
  dir("docs/inner");
  tree.link("root/link.md", tree.at("outside/secret.md"));
  tree.link("root/out", tree.at("outside"));
  ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0600), 0);

  std::vector<FolderEntry> entries = folder_entries(root, root).entries;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    EXPECT_EQ(e.path, at(e.name));
    // Joins name and kind so that one set comparison covers both: a folder reported as a file
    // would appear as "docs:file" and fail.
    seen.insert(e.name + ":" + e.kind);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"b.md:file", ".hidden.md:file", "img.png:file", "docs:folder"}));

  std::vector<FolderEntry> inner = folder_entries(root, at("docs")).entries;
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0], (FolderEntry{"inner", at("docs/inner"), "folder"}));
  nlohmann::json j = inner[0];
  EXPECT_EQ(j, (nlohmann::json{{"name", "inner"}, {"path", at("docs/inner")}, {"kind", "folder"}}));

  // The link "out" is refused although it leads to a real folder. "docs/../../outside" begins with
  // the root's text, yet its two steps up go from docs to the root and then to the root's parent,
  // so it names the sibling folder.
  struct Case {
    std::string path, error;
  } cases[] = {
      {at("b.md"), fs_guard::kNotAFolder},
      {at("out"), fs_guard::kLinksNotFollowed},
      {tree.at("outside"), fs_guard::kOutsideFolder},
      {at("docs/../../outside"), fs_guard::kOutsideFolder},
      {at("missing"), fs_guard::system_error_text(ENOENT)},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { folder_entries(root, c.path); }), c.error) << c.path;
}

// A private mount namespace takes privileges that an ordinary run often lacks, hence the skip.
// Making "/" private recursively keeps the mounts below from spreading to the namespace the
// process came from.
TEST_F(Folder, MountPointsAreLeftOutOfTheListingAndTheWalk) {
  // Mounts are made in a mount namespace of this test's own, where the system allows it.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  file("a.md");
  dir("bound");
  dir("tmpfs");
  // A bind mount keeps the device of the folder: only its mount tells it apart.
  ASSERT_EQ(::mount(tree.at("outside").c_str(), at("bound").c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount("none", at("tmpfs").c_str(), "tmpfs", 0, nullptr), 0);
  // Written after the mount, so it lands on the tmpfs. Its name matches the walk's extension, as
  // does secret.md seen through the bind mount, so entering either folder would add a path to the
  // walk's result.
  file("tmpfs/on-tmpfs.md");
  std::set<std::string> listed;
  for (const auto& e : folder_entries(root, root).entries) listed.insert(e.name);
  EXPECT_EQ(listed, (std::set<std::string>{"a.md"}));
  EXPECT_EQ(collect_files(root, {"md"}).files, (std::vector<std::string>{at("a.md")}));
  EXPECT_EQ(error_of([&] { folder_entries(root, at("bound")); }), fs_guard::kLinksNotFollowed);
  // The process stays in its new namespace after this test, and a mount point cannot be removed
  // while mounted, so both are undone here.
  for (const char* mounted : {"bound", "tmpfs"}) EXPECT_EQ(::umount(at(mounted).c_str()), 0) << mounted;
}

// A folder past the cap gives its first 5,000 entries in the tree's order (folders first, names
// without case and by the value of their numbers, hidden ones last) and says that it holds more.
TEST_F(Folder, ListingPastItsCapGivesTheFirstEntriesAndSaysThereAreMore) {
  char name[32];
  // Creates 5,991 notes from the highest number down, so entries returned in order of creation
  // would not pass for sorted ones.
  for (int i = 5990; i >= 0; --i) {
    std::snprintf(name, sizeof name, "Note-%05d.md", i);
    std::ofstream(at(name));
  }
  // Hidden names sort last, so this one falls past the cap and is missing from the expected names.
  file(".a-hidden.md");
  file("note-9.md");   // the number 9 comes before 00010
  dir("zz-folder");    // a folder comes before every file
  FolderListing listing = folder_entries(root, root);
  EXPECT_TRUE(listing.more);
  ASSERT_EQ(listing.entries.size(), kMaxListing);
  EXPECT_EQ(listing.entries[0], (FolderEntry{"zz-folder", at("zz-folder"), "folder"}));
  // The folder takes the first of the 5,000 places, which leaves 4,999 names: Note-00000 to
  // Note-00009, then note-9.md, which ties with 00009 on value and follows it, then Note-00010 up
  // to Note-04997.
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    std::snprintf(name, sizeof name, "Note-%05d.md", i);
    expected.push_back(name);
  }
  expected.push_back("note-9.md");
  for (int i = 10; expected.size() < kMaxListing - 1; ++i) {
    std::snprintf(name, sizeof name, "Note-%05d.md", i);
    expected.push_back(name);
  }
  std::vector<std::string> names;
  for (std::size_t i = 1; i < listing.entries.size(); ++i) {
    names.push_back(listing.entries[i].name);
    EXPECT_EQ(listing.entries[i].path, at(listing.entries[i].name));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(nlohmann::json(FolderListing{{{"a.md", "/r/a.md", "file"}}, true}),
            nlohmann::json::parse(R"({"entries":[{"name":"a.md","path":"/r/a.md","kind":"file"}],"more":true})"));

  // At the cap exactly, the folder is given whole.
  dir("exact");
  // Each temporary stream creates an empty file and closes it at once, so thousands of files do
  // not use up descriptors.
  for (std::size_t i = 0; i < kMaxListing; ++i) std::ofstream(at("exact/f" + std::to_string(i) + ".md"));
  listing = folder_entries(root, at("exact"));
  EXPECT_FALSE(listing.more);
  EXPECT_EQ(listing.entries.size(), kMaxListing);
}

TEST(Extensions, CheckedBeforeTheWalk) {
  // `result` is either the lowercased extension or the error text, as the loop below puts both
  // outcomes into one string.
  struct Case {
    std::string text, result;
  } cases[] = {
      {"md", "md"},
      {"MarkDown", "markdown"},
      {"R2d2", "r2d2"},
      {"", "\"\" is not a valid extension"},
      {"m.d", "\"m.d\" is not a valid extension"},
      {"a b", "\"a b\" is not a valid extension"},
      {"abcdefghijk", "\"abcdefghijk\" is not a valid extension"},
      {"é", "\"é\" is not a valid extension"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = check_extension(c.text);
    } catch (const host::CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.text;
  }
  TempTree tree;
  // Every item is valid by itself and they are all the same, so only their number can be refused:
  // repeats count towards the limit.
  EXPECT_EQ(error_of([&] { collect_files(tree.path(), std::vector<std::string>(21, "md")); }), "At most 20 extensions");
  // One bad extension refuses the whole call. It has to throw before the root is opened, because a
  // root that cannot be opened yields an empty result instead of an error.
  EXPECT_EQ(error_of([&] { collect_files(tree.path(), {"md", "x y"}); }), "\"x y\" is not a valid extension");
}

TEST_F(Folder, WalkFindsMatchingFilesInWalkOrder) {
  file("a.md");
  file("B.Md");
  // Only the text after the last dot counts, so the extension here is "bak".
  file("notes.md.bak");
  file(".hidden.md");
  file("plain");
  // Names starting with a dot are passed over before their kind is looked at, so this folder is
  // not entered and its x.md stays out.
  dir(".git");
  file(".git/x.md");
  dir("one/two");
  file("one/two/deep.markdown");
  file("one/c.md");
  dir("zwei");
  file("zwei/d.md");
  tree.link("root/linked", tree.at("outside"));
  tree.link("root/linked.md", tree.at("outside/secret.md"));
  ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0600), 0);

  std::vector<std::string> found = collect_files(root, {"MD", "markdown"}).files;
  std::vector<std::string> rel;
  for (const auto& f : found) rel.push_back(relative(root, f));
  // The root's own files first (in the system's order), then each subfolder walked whole.
  ASSERT_EQ(rel.size(), 5u);
  EXPECT_EQ(std::set<std::string>(rel.begin(), rel.begin() + 2), (std::set<std::string>{"a.md", "B.Md"}));
  // Whether "one" or "zwei" comes first is up to the system, so the test fixes only what the walk
  // guarantees: a folder's own files come directly before those of its subfolders.
  const auto one = std::find(rel.begin(), rel.end(), "one/c.md");
  ASSERT_NE(one, rel.end());
  EXPECT_EQ(*(one + 1), "one/two/deep.markdown");
  EXPECT_NE(std::find(rel.begin(), rel.end(), "zwei/d.md"), rel.end());

  EXPECT_FALSE(collect_files(root, {"MD", "markdown"}).more);
  // Without extensions nothing can match, and a root that is gone counts as empty; neither is an
  // error.
  EXPECT_TRUE(collect_files(root, {}).files.empty());
  EXPECT_TRUE(collect_files(tree.at("gone"), {"md"}).files.empty());
}

// The root is level 1, so f1.md lies in it and f20.md lies 19 folders down. The folder at level 20
// is still read but its subfolders are not set aside, so f21.md to f25.md exist on disk and stay
// unlisted.
TEST_F(Folder, WalkStopsTwentyLevelsDown) {
  std::string folder;
  for (int level = 1; level <= 25; ++level) {
    file(folder + "f" + std::to_string(level) + ".md");
    folder += "d/";
    dir(folder);
  }
  std::vector<std::string> found = collect_files(root, {"md"}).files;
  EXPECT_EQ(found.size(), 20u);
  std::string deepest;
  for (int i = 0; i < 19; ++i) deepest += "d/";
  // The chain has one folder per level and a folder's files are added before its subfolders are
  // entered, so the last path found is the deepest.
  EXPECT_EQ(relative(root, found.back()), deepest + "f20.md");
}

TEST_F(Folder, WalkStopsAtTheFileCapAndSaysThereAreMore) {
  for (int i = 0; i < 10000; ++i) std::ofstream(at(std::to_string(i) + ".md"));
  FileListing listing = collect_files(root, {"md"});
  EXPECT_EQ(listing.files.size(), kMaxWalkFiles);
  // Reaching the cap does not set `more`; only a further matching file met with the list full
  // does. With exactly 10,000 files the walk therefore ends by itself.
  EXPECT_FALSE(listing.more);
  std::ofstream(at("one-more.md"));
  listing = collect_files(root, {"md"});
  // Which file is left out depends on the system's order, so only the count is checked.
  EXPECT_EQ(listing.files.size(), kMaxWalkFiles);
  EXPECT_TRUE(listing.more);
  EXPECT_EQ(nlohmann::json(FileListing{{"/r/a.md"}, true}), nlohmann::json::parse(R"({"files":["/r/a.md"],"more":true})"));
}

TEST_F(Folder, CreateRefusesBadNamesBeforeAnythingIsMade) {
  dir("docs");
  // The explicit length 3 keeps the NUL inside the string, where a plain literal would end at it.
  // The 256 bytes are one more than the longest name accepted in the next test. Names such as
  // "con.md" and "x?.md" would be possible on Linux but are reserved or forbidden on Windows.
  const std::string names[] = {"", "a/b", "..", ".", std::string("a\0b", 3), std::string(256, 'x'), "con.md", "LPT¹.md",
                               "x?.md", "a:b", "ends.", "ends ", "tab\tname"};
  for (const auto& name : names) {
    // An error text ends at a NUL, so the one for "a\0b" reaches the page cut short.
    const std::string text = invalid_name_text(name).c_str();
    EXPECT_EQ(error_of([&] { create_file_in(root, at("docs"), name); }), text) << name;
    EXPECT_EQ(error_of([&] { create_folder_in(root, at("docs"), name); }), text) << name;
  }
  // Both calls ran for every name, so an empty folder shows that the refusal came before anything
  // was made.
  EXPECT_TRUE(fs::is_empty(at("docs")));
  EXPECT_EQ(invalid_name_text("a:b"), "\"a:b\" is not a valid name");
}

TEST_F(Folder, CreateMakesNewEntriesOnly) {
  dir("docs");
  EXPECT_EQ(create_file_in(root, at("docs"), "Untitled.md"), at("docs/Untitled.md"));
  EXPECT_EQ(fs::file_size(at("docs/Untitled.md")), 0u);
  EXPECT_EQ(create_folder_in(root, root, "New"), at("New"));
  EXPECT_TRUE(fs::is_directory(at("New")));
  EXPECT_EQ(create_file_in(root, at("docs"), "untitled.md"), at("docs/untitled.md"));  // letter case counts
  EXPECT_EQ(create_file_in(root, root, std::string(255, 'n')), at(std::string(255, 'n')));

  file("kept.md", "keep me");
  tree.link("root/link", tree.at("outside"));
  // Both create calls must give the same error for a row. A name is taken whatever holds it, be it
  // a file, a folder or a link, while a link used as the folder is refused as a link.
  struct Case {
    std::string folder, name, error;
  } cases[] = {
      {root, "kept.md", "kept.md already exists"},
      {root, "New", "New already exists"},
      {root, "link", "link already exists"},
      {at("kept.md"), "x.md", fs_guard::kNotAFolder},
      {at("link"), "x.md", fs_guard::kLinksNotFollowed},
      {tree.at("outside"), "x.md", fs_guard::kOutsideFolder},
      {at("missing"), "x.md", fs_guard::system_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { create_file_in(root, c.folder, c.name); }), c.error) << c.folder << " " << c.name;
    EXPECT_EQ(error_of([&] { create_folder_in(root, c.folder, c.name); }), c.error) << c.folder << " " << c.name;
  }
  // Unchanged text shows that the refused create did not empty the existing file.
  EXPECT_EQ(read(at("kept.md")), "keep me");
  EXPECT_EQ(names_in(tree.at("outside")), std::set<std::string>{"secret.md"});
}

TEST_F(Folder, RenameNeverReplaces) {
  file("a.md", "a");
  file("b.md", "b");
  dir("docs");
  file("docs/in.md", "in");
  tree.link("root/link.md", tree.at("outside/secret.md"));

  // Renaming an entry to its present name succeeds and changes nothing, rather than reporting that
  // the name already exists.
  EXPECT_EQ(rename_entry(root, at("a.md"), "a.md"), at("a.md"));
  EXPECT_EQ(names_in(root), (std::set<std::string>{"a.md", "b.md", "docs", "link.md"}));

  // "../a.md" is refused as a name and not resolved as a path, so a rename cannot move an entry to
  // another folder. The root stays protected when written with a trailing separator.
  struct Case {
    std::string path, name, error;
  } cases[] = {
      {at("a.md"), "b.md", "b.md already exists"},
      {at("a.md"), "link.md", "link.md already exists"},
      {at("a.md"), "con.md", invalid_name_text("con.md")},
      {at("a.md"), "x?.md", invalid_name_text("x?.md")},
      {at("a.md"), "../a.md", invalid_name_text("../a.md")},
      {root, "other", kRootUnchangeable},
      {root + "/", "other", kRootUnchangeable},
      {at("link.md"), "x.md", fs_guard::kLinksNotFollowed},
      {tree.at("outside/secret.md"), "x.md", fs_guard::kOutsideFolder},
      {at("missing.md"), "x.md", fs_guard::system_error_text(ENOENT)},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { rename_entry(root, c.path, c.name); }), c.error) << c.path << " " << c.name;
  EXPECT_EQ(read(at("a.md")), "a");
  EXPECT_EQ(read(at("b.md")), "b");

  EXPECT_EQ(rename_entry(root, at("a.md"), "A.md"), at("A.md"));
  EXPECT_EQ(read(at("A.md")), "a");
  EXPECT_FALSE(fs::exists(at("a.md")));
  EXPECT_EQ(rename_entry(root, at("docs"), "Docs"), at("Docs"));
  EXPECT_EQ(read(at("Docs/in.md")), "in");

  // A name that differs only in case but is another link of the same file is taken: the rename
  // would change nothing, and never answers success.
  ASSERT_EQ(::link(at("b.md").c_str(), at("B.md").c_str()), 0);
  EXPECT_EQ(error_of([&] { rename_entry(root, at("b.md"), "B.md"); }), "B.md already exists");
  // Both "b.md" and "B.md" must remain, as the refused rename may not drop either link.
  EXPECT_EQ(names_in(root), (std::set<std::string>{"A.md", "B.md", "Docs", "b.md", "link.md"}));
}

TEST_F(Folder, TrashMovesEntriesToTheUsersTrash) {
  file("gone.md", "gone");
  dir("old/inner");
  file("old/inner/x.md", "x");
  tree.link("root/link.md", tree.at("outside/secret.md"));

  trash_entry(root, at("gone.md"));
  trash_entry(root, at("old"));
  EXPECT_EQ(names_in(root), std::set<std::string>{"link.md"});

  // Each entry sits in the Trash with a record naming where it came from, so it can be restored.
  std::set<std::string> origins;
  // Looks only in the home Trash, so it counts on the tree and the private home sharing a device;
  // trash_entry hands entries of another volume over by their real path instead.
  for (const auto& e : fs::directory_iterator(testing::trash_info_folder())) {
    const std::string text = read(e.path().string());
    const std::size_t at = text.find("\nPath=");
    ASSERT_NE(at, std::string::npos) << text;
    // "\nPath=" is 6 characters long, so the value starts at `at + 6` and runs to the next
    // newline. In "[Trash Info]\nPath=/r/gone.md\n" `at` is 12, the value starts at 18 and the
    // newline is at 28, giving 28 - 12 - 6 = 10 characters. The value is not unescaped, so the
    // tree's path must need no escaping.
    origins.insert(text.substr(at + 6, text.find('\n', at + 6) - at - 6));
  }
  // GIO is given a path under /proc/self/fd, so finding the real path here shows that the record
  // was rewritten after the move.
  EXPECT_TRUE(origins.count(at("gone.md"))) << *origins.begin();
  EXPECT_TRUE(origins.count(at("old")));
  // A folder goes to the Trash as one entry with its contents, so the nested file is found below
  // "old" and has no record of its own.
  EXPECT_TRUE(fs::exists(testing::trash_files_folder() + "/old/inner/x.md"));

  struct Case {
    std::string path, error;
  } cases[] = {
      {root, kRootUnchangeable},
      {at("link.md"), fs_guard::kLinksNotFollowed},
      {tree.at("outside/secret.md"), fs_guard::kOutsideFolder},
      {at("missing.md"), fs_guard::system_error_text(ENOENT)},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { trash_entry(root, c.path); }), c.error) << c.path;
  // The refused link pointed at this file, so it must still exist: trashing through a link may not
  // reach its target.
  EXPECT_TRUE(fs::exists(tree.at("outside/secret.md")));
}

}  // namespace
}  // namespace folders
