/*
 * Checks the parts of fs_guard that decide about paths, file systems and error texts. Error texts,
 * magic numbers and the mount table are tested on fixed input, while the folder test runs on real
 * files in a TempTree that goes away with the test. Where a function reports by throwing, error_of
 * turns the exception into its text, or "" for success, so one table can hold accepted and refused
 * rows. The expected system texts and codes are those of Linux.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "src/fs_guard/fs_guard.h"
#include "src/fs_guard/tests/temp_tree.h"

namespace fs_guard {
namespace {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;

// The text is strerror's wording with the number added. The wording is that of the "C" locale,
// which a program has until it calls setlocale.
TEST(SystemErrorText, StrerrorWithCode) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(ENOTDIR), "Not a directory (os error 20)");
  SystemError error(EEXIST);
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_STREQ(error.what(), "File exists (os error 17)");
}

// A magic number with its top bit set can arrive sign-extended: 0xFF534D42 read as a 32-bit signed
// value widens to 0xFFFFFFFFFF534D42. Both forms must be recognised, so a plain 64-bit comparison
// with the short form is not enough.
TEST(NetworkFileSystems, MagicNumbers) {
  struct Case {
    std::int64_t magic;
    bool network;
  };
  const std::vector<Case> cases = {
      {0x6969, true},                                                   // NFS
      {0xFF534D42, true},                                               // CIFS
      {static_cast<std::int64_t>(static_cast<std::int32_t>(0xFF534D42)), true},  // the same, sign-extended
      {0xFE534D42, true},                                               // SMB2
      {0x517B, true},                                                   // SMB
      {0x01021997, true},                                               // 9P
      {0x6B414653, true},                                               // AFS
      {0xEF53, false},                                                  // ext4
      {0x01021994, false},                                              // tmpfs
      {0x9123683E, false},                                              // btrfs
      {0x65735546, false},                                              // FUSE: told by its mount type
  };
  for (const auto& c : cases) EXPECT_EQ(is_network_filesystem_type(c.magic), c.network) << std::hex << c.magic;
}

// The device is the third field, as major:minor, and the type is the first word after the lone
// hyphen. The optional fields before the hyphen vary in number, as the last row without "shared"
// shows, so the type cannot be taken from a fixed column.
TEST(NetworkFileSystems, FuseMountTypeFromMountTable) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:45 / /home/u/remote rw,nosuid,nodev shared:20 - fuse.sshfs u@host:/srv rw,user_id=1000\n"
      "41 22 0:46 / /mnt/ntfs rw shared:21 - fuse.ntfs-3g /dev/sdb1 rw\n"
      "42 22 0:47 / /mnt/x rw - fuse.rclone drive: rw\n";
  EXPECT_EQ(mount_type_of(mountinfo, 0, 45), "fuse.sshfs");
  EXPECT_EQ(mount_type_of(mountinfo, 8, 1), "ext4");
  EXPECT_EQ(mount_type_of(mountinfo, 0, 4), std::nullopt);  // 0:4 must not match 0:45
  EXPECT_TRUE(is_network_fuse_type(*mount_type_of(mountinfo, 0, 45)));
  EXPECT_TRUE(is_network_fuse_type(*mount_type_of(mountinfo, 0, 47)));
  EXPECT_FALSE(is_network_fuse_type(*mount_type_of(mountinfo, 0, 46)));
}

// No file is created here, since the answer must depend on the form of the path alone.
TEST(LocalAbsolute, Forms) {
  TempTree tree;
  struct Case {
    std::string path;
    bool expected;
  };
  // The length given for the path with a NUL keeps the bytes after it. Without it the string would
  // end at the NUL and become "/tmp/a", an acceptable path. The row with "//" drops the path's own
  // first slash before adding two.
  const std::vector<Case> cases = {
      {tree.at("a.md"), true},              // need not exist
      {tree.at("missing/deeper/a.md"), true},
      {"/", true},
      {"//" + tree.path().substr(1), true},  // "//" is the root on this system, not a share
      {"", false},
      {"a.md", false},
      {"./a.md", false},
      {"C:/docs/a.md", false},
      {"\\\\server\\share\\a.md", false},
      {std::string("/tmp/a\0b", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_absolute(c.path), c.expected) << c.path;
}

TEST(ToLocalPath, Errors) {
  struct Case {
    std::string path;
    std::string error;
  };
  // The first row is absolute but not UTF-8, so it tells the encoding error apart from the path
  // error.
  const std::vector<Case> cases = {
      {"/tmp/\xff.md", kNotUnicode},
      {"relative/a.md", kNotLocalPath},
      {"", kNotLocalPath},
      {std::string("/a\0", 3), kNotLocalPath},
      {"/tmp/a.md", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { to_local_path(c.path); }), c.error) << c.path;
  EXPECT_EQ(to_local_path("/tmp//x/"), "/tmp//x/");  // the path comes back as given
}

TEST(AbsoluteDocumentPath, Table) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> result;
    std::string error;
  };
  // No path is a valid input and gives no path back without an error, unlike an empty text, which
  // is refused.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ""},
      {"/docs/a.md", "/docs/a.md", ""},
      {"//server/share/a.md", "//server/share/a.md", ""},
      {"/docs/../x/./a.md", "/docs/../x/./a.md", ""},  // unchanged
      {"doc.md", std::nullopt, kDocumentPathNotAbsolute},
      {"", std::nullopt, kDocumentPathNotAbsolute},
      {"C:\\docs\\a.md", std::nullopt, kDocumentPathNotAbsolute},
      {std::string("/a\0b", 4), std::nullopt, kDocumentPathNotAbsolute},
  };
  for (const auto& c : cases) {
    // Starts empty and stays so when the call throws, so the rows with an error also match their
    // empty result.
    std::optional<std::string> result;
    EXPECT_EQ(error_of([&] { result = absolute_document_path(c.path); }), c.error) << c.path.value_or("null");
    EXPECT_EQ(result, c.result) << c.path.value_or("null");
  }
}

TEST(ExistingLocalFolder, Table) {
  TempTree tree;
  // Creates Notes along with Sub, which the file and the links below need.
  tree.dir("Notes/Sub");
  tree.file("Notes/a.md");
  // The target is relative, so it is resolved from the folder that holds the link, not from the
  // working directory.
  tree.link("to-notes", "Notes");
  tree.link("to-file", "Notes/a.md");
  struct Case {
    std::string path;
    std::string result;
    std::string error;
  };
  // The expected folders can be compared as plain text because TempTree keeps its own path in
  // canonical form; a link in the temporary folder's path would otherwise make the two differ.
  const std::vector<Case> cases = {
      {tree.at("Notes"), tree.at("Notes"), ""},
      {tree.at("Notes/Sub/../"), tree.at("Notes"), ""},
      {tree.at("to-notes"), tree.at("Notes"), ""},  // links are followed to the canonical folder
      {tree.at("Notes/a.md"), "", kNotAFolder},
      {tree.at("to-file"), "", kNotAFolder},
      {tree.at("notes"), "", "No such file or directory (os error 2)"},  // another case, another name
      {tree.at("Notes/a.md/x"), "", "Not a directory (os error 20)"},
      {"Notes", "", kNotLocalAbsolute},
      {"", "", kNotLocalAbsolute},
  };
  for (const auto& c : cases) {
    std::string result;
    EXPECT_EQ(error_of([&] { result = existing_local_folder(c.path); }), c.error) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
  }
}

}  // namespace
}  // namespace fs_guard
