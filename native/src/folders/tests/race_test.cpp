// One thread keeps swapping the folder "a" inside the open folder with a link to a folder outside
// it (an atomic exchange of the two names); the other creates, renames and trashes entries of
// a/Deep. Whatever the interleaving, nothing outside may be created, renamed or moved away.
// Bounded by a number of rounds, not by time.
#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "src/folders/folders.h"
#include "src/folders/tests/trash_home.h"
#include "src/fs_guard/tests/temp_tree.h"

namespace folders {
namespace {

using fs_guard::testing::TempTree;
namespace fs = std::filesystem;

const std::string& kHome = testing::test_home();

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(FolderRace, LinkSwapNeverLetsAnOperationActOutside) {
  constexpr int kRounds = 400;
  TempTree tree;
  tree.dir("root/a/Deep");
  tree.dir("outside/Deep");
  // The outside holds every name the operations below touch, so an operation led outside would
  // rename or trash one of these, or fail to create one.
  for (int i = 0; i < kRounds; ++i) {
    for (const char* prefix : {"t", "r", "n"}) tree.file("outside/Deep/" + std::string(prefix) + std::to_string(i) + ".md", "outside");
    tree.file("root/a/Deep/t" + std::to_string(i) + ".md", "inside");
    tree.file("root/a/Deep/r" + std::to_string(i) + ".md", "inside");
  }
  const std::set<std::string> outside_before = names_in(tree.at("outside/Deep"));
  const std::string root = tree.at("root");
  tree.link("root/swap", tree.at("outside"));

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = root + "/a", s = root + "/swap";
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, s.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int done = 0, refused = 0;
  const std::string deep = root + "/a/Deep";
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    for (auto op : {+[](const std::string& root, const std::string& deep, const std::string& n) {
                      create_file_in(root, deep, "c" + n + ".md");
                    },
                    +[](const std::string& root, const std::string& deep, const std::string& n) {
                      rename_entry(root, deep + "/r" + n + ".md", "n" + n + ".md");
                    },
                    +[](const std::string& root, const std::string& deep, const std::string& n) {
                      trash_entry(root, deep + "/t" + n + ".md");
                    }}) {
      try {
        op(root, deep, n);
        ++done;
      } catch (const host::CommandError&) {
        ++refused;
      }
    }
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(names_in(tree.at("outside/Deep")), outside_before);
  EXPECT_EQ(names_in(tree.at("outside")), (std::set<std::string>{"Deep"}));
  EXPECT_EQ(done + refused, 3 * kRounds);
  EXPECT_GT(done, 0);
  EXPECT_GT(swaps.load(), 0);
}

}  // namespace
}  // namespace folders
