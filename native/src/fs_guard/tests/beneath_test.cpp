#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "src/fs_guard/fs_guard.h"
#include "src/fs_guard/tests/temp_tree.h"

namespace fs_guard {
namespace {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;
namespace fs = std::filesystem;


std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A root folder "Work", a sibling "Workshop" whose name starts with the root's, and a folder
// "outside" that links inside the root point to.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("Work/Notes/Deep");
    tree.file("Work/Notes/A.md", "inside");
    tree.dir("Workshop");
    tree.file("Workshop/a.md");
    tree.dir("outside/Deep");
    tree.file("outside/secret.md", "secret");
    tree.link("Work/file-link", "Notes/A.md");
    tree.link("Work/dir-link", "Notes");
    tree.link("Work/out-link", "../outside");
    tree.link("Work/dangling", "../outside/new.md");
    root = tree.at("Work");
  }

  TempTree tree;
  std::string root;
};

TEST_F(InFolder, ResolveTable) {
  struct Case {
    std::string path;
    std::string result;  // the resolved path, when no error
    std::string error;
  };
  const std::string r = root;
  const std::vector<Case> cases = {
      {r + "/Notes/A.md", r + "/Notes/A.md", ""},
      {r + "//Notes/./A.md", r + "/Notes/A.md", ""},
      {r + "/Notes/Deep/", r + "/Notes/Deep", ""},
      {r, r, ""},  // the root itself
      {r + "/", r, ""},
      {r + "/notes/a.md", "", "No such file or directory (os error 2)"},  // another case is another file
      {r + "/Notes/A.MD", "", "No such file or directory (os error 2)"},
      {r + "/Notes/missing.md", "", "No such file or directory (os error 2)"},
      {r + "/Notes/A.md/x", "", "Not a directory (os error 20)"},
      {tree.at("Workshop/a.md"), "", kOutsideFolder},  // the root's name is a string prefix of it
      {r + "/../Workshop/a.md", "", kOutsideFolder},
      {r + "/../Work/Notes/A.md", "", kOutsideFolder},  // leaves and re-enters
      {r + "/Notes/../Notes/A.md", "", kOutsideFolder},
      {tree.at("outside/secret.md"), "", kOutsideFolder},
      {tree.path(), "", kOutsideFolder},
      {r + "/file-link", "", kLinksNotFollowed},
      {r + "/dir-link/A.md", "", kLinksNotFollowed},   // a link that stays inside
      {r + "/out-link/secret.md", "", kLinksNotFollowed},
      {r + "/dangling", "", kLinksNotFollowed},
      {"Notes/A.md", "", kNotLocalAbsolute},
      {"", "", kNotLocalAbsolute},
      {std::string("/x\0", 3), "", kNotLocalAbsolute},
  };
  for (const auto& c : cases) {
    std::string result;
    EXPECT_EQ(error_of([&] { result = resolve_in_folder(root, c.path); }), c.error) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
  }
}

TEST_F(InFolder, MountPointsInsideTheFolderAreNotPassed) {
  // Mounts are made in a mount namespace of this test's own, where the system allows it.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  tree.dir("Work/tmpfs");
  tree.dir("Work/bind-outside");
  tree.dir("Work/bind-inside");
  ASSERT_EQ(::mount("none", tree.at("Work/tmpfs").c_str(), "tmpfs", 0, nullptr), 0);
  tree.file("Work/tmpfs/on-tmpfs.md");
  // Bind mounts share the device of the folder: only their mount tells them apart.
  ASSERT_EQ(::mount(tree.at("outside").c_str(), tree.at("Work/bind-outside").c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(tree.at("Work/Notes").c_str(), tree.at("Work/bind-inside").c_str(), nullptr, MS_BIND, nullptr), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {root + "/tmpfs", kLinksNotFollowed},
      {root + "/tmpfs/on-tmpfs.md", kLinksNotFollowed},
      {root + "/bind-outside/secret.md", kLinksNotFollowed},
      {root + "/bind-outside", kLinksNotFollowed},
      {root + "/bind-inside/A.md", kLinksNotFollowed},
      {root + "/Notes/A.md", ""},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(error_of([&] { resolve_in_folder(root, path); }), error) << path;
  }
  for (const char* mounted : {"Work/tmpfs", "Work/bind-outside", "Work/bind-inside"}) {
    EXPECT_EQ(::umount(tree.at(mounted).c_str()), 0) << mounted;
  }
}

TEST_F(InFolder, ResolvedHandlesActOnTheCheckedEntry) {
  Resolved file = resolve_beneath(root, root + "/Notes/A.md");
  EXPECT_EQ(file.name, "A.md");
  EXPECT_EQ(file.parent.path(), root + "/Notes");
  EXPECT_FALSE(file.is_dir());
  EXPECT_EQ(error_of([&] { file.as_dir(); }), kNotAFolder);

  Resolved top = resolve_beneath(root, root);
  EXPECT_TRUE(top.is_root());
  BeneathDir work = top.as_dir();
  EXPECT_TRUE(work.exists("Notes"));

  Resolved notes = resolve_beneath(root, root + "/Notes");
  BeneathDir dir = notes.as_dir();
  UniqueFd fd = dir.create_file("B.md");
  ASSERT_EQ(::write(fd.get(), "b", 1), 1);
  EXPECT_TRUE(fs::exists(root + "/Notes/B.md"));
}

TEST_F(InFolder, NamesThatLeaveTheFolderAreRefused) {
  BeneathDir dir = BeneathDir::open_root(root);
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "Notes/A.md", "../outside", std::string("a\0b", 3)}) {
    EXPECT_EQ(error_of([&] { dir.create_file(name); }), kOutsideFolder) << name;
    EXPECT_EQ(error_of([&] { dir.dir(name); }), kOutsideFolder) << name;
    EXPECT_EQ(error_of([&] { dir.rename("Notes", name); }), kOutsideFolder) << name;
  }
  EXPECT_EQ(entries_in(tree.at("outside")), 2u);
}

TEST_F(InFolder, LinksAreNeverFollowed) {
  BeneathDir dir = BeneathDir::open_root(root);
  EXPECT_EQ(error_of([&] { dir.dir("dir-link"); }), kLinksNotFollowed);
  EXPECT_EQ(error_of([&] { dir.dir("out-link"); }), kLinksNotFollowed);
  EXPECT_EQ(error_of([&] { dir.open_file("file-link", O_RDONLY); }), kLinksNotFollowed);
  EXPECT_EQ(error_of([&] { dir.open_file("out-link", O_RDONLY); }), kLinksNotFollowed);
  // Creating through a dangling link would make a file outside.
  try {
    dir.create_file("dangling");
    ADD_FAILURE() << "created through a link";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.code, EEXIST);
  }
  EXPECT_FALSE(fs::exists(tree.at("outside/new.md")));
  EXPECT_TRUE(S_ISLNK(dir.stat("out-link").st_mode));
}

TEST_F(InFolder, OpenFileTakesRegularFilesOnly) {
  BeneathDir notes = BeneathDir::open_root(root).dir("Notes");
  ASSERT_EQ(::mkfifo((root + "/Notes/pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { notes.open_file("pipe", O_RDONLY); }), kNotAFile);  // and does not block
  EXPECT_EQ(error_of([&] { notes.open_file("Deep", O_RDONLY); }), kNotAFile);
  EXPECT_EQ(error_of([&] { notes.open_file("Deep", O_WRONLY); }), kNotAFile);
  EXPECT_EQ(error_of([&] { notes.open_file("none.md", O_RDONLY); }), "No such file or directory (os error 2)");

  UniqueFd fd = notes.open_file("A.md", O_WRONLY | O_TRUNC);
  ASSERT_EQ(::write(fd.get(), "new", 3), 3);
  EXPECT_EQ(fs::file_size(root + "/Notes/A.md"), 3u);
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(InFolder, CreateAndRenameNeverReplace) {
  BeneathDir work = BeneathDir::open_root(root);
  BeneathDir notes = work.dir("Notes");
  auto code_of = [](auto&& call) {
    try {
      call();
    } catch (const SystemError& e) {
      return e.code;
    }
    return 0;
  };
  EXPECT_EQ(code_of([&] { notes.create_file("A.md"); }), EEXIST);
  EXPECT_EQ(code_of([&] { notes.create_dir("Deep"); }), EEXIST);
  EXPECT_EQ(fs::file_size(root + "/Notes/A.md"), 6u);  // "inside" untouched

  notes.create_file("B.md");
  EXPECT_EQ(code_of([&] { notes.rename("B.md", "A.md"); }), EEXIST);
  EXPECT_EQ(fs::file_size(root + "/Notes/A.md"), 6u);
  EXPECT_TRUE(fs::exists(root + "/Notes/B.md"));

  notes.rename("B.md", "b.md");  // only the case differs: another name
  EXPECT_TRUE(fs::exists(root + "/Notes/b.md"));
  EXPECT_FALSE(fs::exists(root + "/Notes/B.md"));

  BeneathDir made = work.create_dir("Made");
  notes.rename("b.md", made, "c.md");
  EXPECT_TRUE(fs::exists(root + "/Made/c.md"));
  EXPECT_EQ(made.path(), root + "/Made");

  made.remove_file("c.md");
  EXPECT_FALSE(made.exists("c.md"));
  EXPECT_EQ(code_of([&] { made.remove_file("c.md"); }), ENOENT);
}

// A folder that was resolved, then moved away and replaced by a link to the outside before the
// write: the write lands in the folder that was checked, never behind the link.
TEST_F(InFolder, LinkSwappedInAfterTheCheckIsNotFollowed) {
  BeneathDir deep = resolve_beneath(root, root + "/Notes/Deep").as_dir();
  fs::rename(root + "/Notes", root + "/Moved");
  fs::create_symlink(tree.at("outside"), root + "/Notes");

  UniqueFd fd = deep.create_file("written.md");
  EXPECT_TRUE(fs::exists(root + "/Moved/Deep/written.md"));
  EXPECT_FALSE(fs::exists(tree.at("outside/Deep/written.md")));
  // A new resolution of the same path meets the link and refuses it.
  EXPECT_EQ(error_of([&] { resolve_beneath(root, root + "/Notes/Deep"); }), kLinksNotFollowed);
}

// One thread keeps swapping the folder "a" with a link to the outside (an atomic exchange of the
// two names); the other resolves a/Deep and writes into it. Whatever the interleaving, no write
// may land outside. Bounded by a number of rounds, not by time.
TEST_F(InFolder, RaceWithLinkSwapNeverWritesOutside) {
  tree.dir("Work/a/Deep");
  tree.link("Work/swap", tree.at("outside"));
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = root + "/a", s = root + "/swap";
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, s.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int written = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    try {
      BeneathDir deep = resolve_beneath(root, root + "/a/Deep").as_dir();
      deep.create_file("f" + std::to_string(i) + ".md");
      ++written;
    } catch (const host::CommandError&) {
      ++refused;
    }
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(entries_in(tree.at("outside/Deep")), 0u);
  EXPECT_EQ(entries_in(tree.at("outside")), 2u);  // secret.md and Deep, nothing added
  // Every write that succeeded is inside the real folder, wherever the swap left it.
  const std::string real = fs::is_symlink(root + "/a") ? root + "/swap/Deep" : root + "/a/Deep";
  EXPECT_EQ(entries_in(real), static_cast<std::size_t>(written));
  EXPECT_EQ(written + refused, 3000);
  EXPECT_GT(swaps.load(), 0);
}

}  // namespace
}  // namespace fs_guard
