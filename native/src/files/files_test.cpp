/*
 * Pins down the contract of the files module by calling its public functions and comparing exact
 * results. Names, texts, UTF-8 and JSON come first, checked against tables of inputs and expected
 * values; reading, status and writing follow, on real files made under `dir_`, which the fixtures
 * get from ScratchFolder. Expected failures go through error_of, which turns a thrown
 * host::CommandError into its text, so the wording of an error is part of the contract too. The
 * errno numbers and the /proc path are those of Linux.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/command_error.h"
#include "src/files/files.h"
#include "src/files/test_support.h"

namespace files {
namespace {

using namespace files::test_support;

// Temporary names hold the id of the running process, so the expected names can only be put
// together at run time.
std::string pid_text() { return std::to_string(::getpid()); }

// The text of the CommandError that `body` throws, or nothing when it does not throw.
template <typename Body>
std::optional<std::string> error_of(Body body) {
  // Only host::CommandError is caught; another exception passes through and fails the test. A body
  // that does not throw gives nullopt, which equals no string, so a comparison with an expected
  // text also fails when the error is missing.
  try {
    body();
  } catch (const host::CommandError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

TEST(SystemErrorText, IsTheMessageWithTheCode) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(TempPath, IsADotNameBesideTheTarget) {
  const std::string pid = pid_text();
  // An invalid byte in the name (\xff) comes out as U+FFFD, the bytes EF BF BD, so the temporary
  // name is UTF-8 even if the target's is not. "/notes/" has an empty file name, which leaves "."
  // + "" + "." and so two dots before the process id. The literals are split after \xff and \xBF
  // because a hex escape would otherwise take the following "b" as one more digit.
  const struct {
    std::string target;
    std::string temp;
  } cases[] = {
      {"/notes/plan.md", "/notes/.plan.md." + pid + ".tmp"},
      {"plan.md", ".plan.md." + pid + ".tmp"},
      {"sub/dir/plan.md", "sub/dir/.plan.md." + pid + ".tmp"},
      {"/notes/", "/notes/.." + pid + ".tmp"},
      {"/notes/a\xff" "b.md", "/notes/.a\xEF\xBF\xBD" "b.md." + pid + ".tmp"},
      {"/notes/caf\xC3\xA9.md", "/notes/.caf\xC3\xA9.md." + pid + ".tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target).string(), c.temp) << c.target;
}

TEST(TempPath, LongNamesAreCutToFitAndStayApart) {
  // Names of 246 bytes and more once gave temporary names over the 255-byte limit.
  const std::string e_acute = "\xC3\xA9";
  // The uncut form adds two dots, the process id and ".tmp" to the name. For 231 letters that is 1
  // + 231 + 1 + 7 + 4 = 244 bytes with a 7-digit id, but 256 with a 19-digit one, so the first row
  // meets both sides of the 255-byte limit. In the last row the single "x" puts the character
  // boundaries at odd offsets: a cut made at an even offset would halve a character and fail the
  // UTF-8 check.
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"just fits", std::string(231, 'a')},
      {"246 bytes", std::string(243, 'a') + ".md"},
      {"255 bytes", std::string(252, 'b') + ".md"},
      {"two-byte characters", std::string(1, 'x') + [&] { std::string t; for (int i = 0; i < 127; ++i) t += e_acute; return t; }()},
  };
  // Shared by all rows and process ids, so the 4 × 3 = 12 names must differ from one another, not
  // just within one row.
  std::set<std::string> seen;
  for (const auto& c : cases) {
    // Ids of 1, 7 and 19 digits; the last is the largest 64-bit `long`, so no process id can leave
    // less room for the name.
    for (long pid : {1L, 4194304L, 9223372036854775807L}) {
      const std::string temp = temp_path_for("/notes/" + c.name, pid).filename().string();
      EXPECT_LE(temp.size(), 255u) << c.what;
      EXPECT_TRUE(temp.ends_with("." + std::to_string(pid) + ".tmp")) << c.what;
      EXPECT_TRUE(is_valid_utf8(temp)) << c.what;
      EXPECT_TRUE(seen.insert(temp).second) << c.what << ": not unique";
    }
  }
  // Two long names that differ only at their end get different temporary names.
  const std::string stem(250, 'c');
  // Each name has 253 bytes, too long even with a one-digit id. What remains after the cut is the
  // same run of "c" in both, so only the hash of the whole name can keep them apart.
  EXPECT_NE(temp_path_for("/n/" + stem + ".md"), temp_path_for("/n/" + stem + ".mx"));
}

TEST(TooLargeText, SaysTheSizeWithOneDecimalNeverMoreThanItIs) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  const std::string tail = "; the editor opens files of at most 4 MB";
  // The decimal is cut down, not rounded: 5 MiB less one byte is 4.9, not 5.0. A tenth of a MiB is
  // 104857.6 bytes, so 104856 bytes over the limit still come to 4.0 and give "more than 4 MB",
  // while 104858 give 4.1. UINT64_MAX guards the arithmetic: multiplying the whole size by ten
  // first would overflow.
  const struct {
    std::optional<std::uint64_t> size;
    std::string text;
  } cases[] = {
      {4 * MiB + 10, "The file is more than 4 MB" + tail},
      {4 * MiB + MiB / 10 - 1, "The file is more than 4 MB" + tail},
      {4 * MiB + MiB / 10 + 1, "The file is 4.1 MB" + tail},
      {5 * MiB - 1, "The file is 4.9 MB" + tail},
      {5 * MiB, "The file is 5.0 MB" + tail},
      {std::uint64_t{1} << 40, "The file is 1048576.0 MB" + tail},
      {UINT64_MAX, "The file is 17592186044415.9 MB" + tail},
      {std::nullopt, "The file is more than 4 MB" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(too_large_text(c.size), c.text) << (c.size ? *c.size : 0);
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  // Rows sit on both sides of the limits: F4 8F BF BF is the last code point and F4 90 80 80 the
  // one after it, and ED A0 80 would be U+D800, the first surrogate. A byte order mark is an
  // ordinary character here, and empty text is valid.
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\r\n", true},
      {"\xEF\xBB\xBF# title", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"\xFF", false},                       // never a UTF-8 byte
      {"\xC0\xAF", false},                   // overlong "/"
      {"\xE0\x80\xAF", false},               // overlong
      {"\xED\xA0\x80", false},               // surrogate
      {"\xF4\x90\x80\x80", false},           // above U+10FFFF
      {"ok \xE2\x82", false},                // cut short at the end
      {"\xE2\x82 then more", false},         // cut short in the middle
      {"\x80", false},                       // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(FileStatJson, HasTheKeysInOrderAndNullWhenMissing) {
  // The conversions are found through the namespace of FileStat, also for the optional, whose
  // template argument it is. UINT64_MAX must come out with all its digits, which it would lose if
  // the number went through a double.
  const nlohmann::json stat = FileStat{1700000000123ULL, 42, "a:b:c"};
  EXPECT_EQ(stat.dump(), R"({"modifiedMs":1700000000123,"size":42,"stamp":"a:b:c"})");
  const nlohmann::json big = FileStat{UINT64_MAX, 0, ""};
  EXPECT_EQ(big.dump(), R"({"modifiedMs":18446744073709551615,"size":0,"stamp":""})");
  const nlohmann::json none = std::optional<FileStat>{};
  EXPECT_TRUE(none.is_null());
  const nlohmann::json some = std::optional<FileStat>{FileStat{5, 6, "x"}};
  EXPECT_EQ(some.dump(), R"({"modifiedMs":5,"size":6,"stamp":"x"})");
}

class ReadTextFile : public ScratchFolder {};

TEST_F(ReadTextFile, GivesTheBytesExactlyOrRefusesInvalidUtf8) {
  // Byte order mark and line ends must come back untouched, since the reader is not to normalise
  // anything. The text with a NUL is built with its length, 3, because a plain literal would end
  // at the NUL.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"bom", "\xEF\xBB\xBF# Title\n", std::nullopt},
      {"crlf", "a\r\nb\r\n", std::nullopt},
      {"mixed", "a\r\nb\nc", std::nullopt},
      {"unicode", "caf\xC3\xA9 \xF0\x9F\x98\x80\n", std::nullopt},
      {"nul inside", std::string("a\0b", 3), std::nullopt},
      {"latin1", "caf\xE9\n", kNotUtf8},
      {"surrogate", "x\xED\xA0\x80y", kNotUtf8},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    put(path, c.bytes);
    if (c.error) {
      EXPECT_EQ(error_of([&] { read_text_file(path); }), *c.error) << c.name;
    } else {
      EXPECT_EQ(read_text_file(path), c.bytes) << c.name;
    }
  }
}

TEST_F(ReadTextFile, StopsAtTheSizeLimitWhateverTheFileSays) {
  // truncate() lengthens a file with a hole that reads as zeros, so even the 2 GiB file needs no
  // such amount of data written.
  const fs::path sparse = dir_ / "sparse.md";
  put(sparse, "");
  ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(kMaxTextFileBytes + 1)), 0);
  const fs::path huge = dir_ / "huge.md";
  put(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{2} << 30), 0);
  const fs::path binary = dir_ / "binary.md";
  put(binary, "\xFF");
  // Half the limit, so the size is accepted and the invalid first byte decides the error.
  ASSERT_EQ(::truncate(binary.c_str(), static_cast<off_t>(kMaxTextFileBytes / 2)), 0);
  const fs::path limit = dir_ / "limit.md";
  put(limit, "");
  ASSERT_EQ(::truncate(limit.c_str(), static_cast<off_t>(kMaxTextFileBytes)), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {sparse.string(), "The file is more than 4 MB; the editor opens files of at most 4 MB"},
      {huge.string(), "The file is 2048.0 MB; the editor opens files of at most 4 MB"},
      // Says it is empty, and never ends.
      {"/proc/self/pagemap", "The file is more than 4 MB; the editor opens files of at most 4 MB"},
      {binary.string(), kNotUtf8},
  };
  // The limit is inclusive: exactly 4 MiB still opens, and its zero bytes are valid UTF-8.
  EXPECT_EQ(read_text_file(limit).size(), kMaxTextFileBytes);
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_text_file(c.path); }), c.error) << c.path;
}

TEST_F(ReadTextFile, CharactersAcrossReadChunksAreWhole) {
  // The lengths aim at reads of 65536 bytes: 65535 letters put C3 at the last place of the first
  // chunk and A9 at the start of the next, and 65534 letters split the four-byte character in the
  // middle. If the reader's chunk size changes, these lengths must follow, or the rows no longer
  // meet a boundary.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"two-byte across", std::string(65535, 'a') + "\xC3\xA9" + "b", std::nullopt},
      {"four-byte across", std::string(65534, 'a') + "\xF0\x9F\x98\x80", std::nullopt},
      {"cut at the end", std::string(65535, 'a') + "\xC3", kNotUtf8},
      {"bad after the chunk", std::string(65535, 'a') + "\xC3" + "b", kNotUtf8},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    put(path, c.bytes);
    if (c.error) {
      EXPECT_EQ(error_of([&] { read_text_file(path); }), *c.error) << c.name;
    } else {
      EXPECT_EQ(read_text_file(path), c.bytes) << c.name;
    }
  }
}

TEST_F(ReadTextFile, LargeFileReadsWhole) {
  std::string bytes;
  // Comes to 2,288,890 bytes, below the 4 MiB limit but many reads long. The numbered lines make a
  // lost, repeated or swapped piece show up as a difference.
  for (int i = 0; i < 200000; ++i) bytes += "line " + std::to_string(i) + "\n";
  put(dir_ / "big.md", bytes);
  EXPECT_EQ(read_text_file(dir_ / "big.md"), bytes);
}

TEST_F(ReadTextFile, ErrorsCarryTheSystemText) {
  fs::create_directory(dir_ / "folder");
  put(dir_ / "file", "x");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // The last path has a NUL inside. Passed on as a C string it would end there and name the
  // existing "file", whose content would then be returned for a path nobody asked for; so it must
  // be refused. /dev/null can be opened, so its error is the module's own text, not the system's.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir_ / "missing.md").string(), "No such file or directory (os error 2)"},
      {(dir_ / "no-folder" / "a.md").string(), "No such file or directory (os error 2)"},
      {(dir_ / "file" / "a.md").string(), "Not a directory (os error 20)"},
      {(dir_ / "dangling").string(), "No such file or directory (os error 2)"},
      {(dir_ / "folder").string(), "Is a directory (os error 21)"},
      {"/dev/null", kNotRegularFile},
      {(dir_ / "file").string() + std::string(1, '\0') + "x", "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_text_file(c.path); }), c.error) << c.path;
}

TEST_F(ReadTextFile, FifoIsRefusedWithoutWaitingForAWriter) {
  const fs::path fifo = dir_ / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until a writer opens it, so the call runs on its own
  // thread, where a hang can be noticed.
  auto call = std::async(std::launch::async, [&] { return error_of([&] { read_text_file(fifo); }); });
  if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Release the blocked reader so that the test can end, then fail.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening the write end lets the waiting open return, and closing it gives the reader end of
    // file. Without this the test could not end, as the future's destructor waits for the thread.
    // O_NONBLOCK keeps the test itself from hanging when no reader is there.
    if (fd >= 0) ::close(fd);
    call.wait();
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(call.get(), std::string(kNotRegularFile));
}

class StatFile : public ScratchFolder {};

TEST_F(StatFile, NoneForAnythingButARegularFile) {
  fs::create_directory(dir_ / "folder");
  put(dir_ / "file", "x");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // Both ways of finding nothing count as none: a missing entry and a path that leads through a
  // regular file ("file/a"). Reading such paths is an error, but asking for their status is not.
  const std::string cases[] = {
      (dir_ / "folder").string(),  (dir_ / "missing").string(), (dir_ / "no-folder" / "a.md").string(),
      (dir_ / "file" / "a").string(), (dir_ / "dangling").string(), (dir_ / "pipe").string(),
      "",
  };
  for (const auto& path : cases) {
    EXPECT_EQ(stat_file(path), std::nullopt) << path;
    EXPECT_EQ(file_stat(path), std::nullopt) << path;
  }
}

TEST_F(StatFile, SizeAndTimeOfARegularFileFollowingLinks) {
  const fs::path path = dir_ / "note.md";
  put(path, "12345");
  const struct {
    time_t seconds;
    long nanoseconds;
    std::uint64_t expected;
  } cases[] = {
      {1700000000, 123987654, 1700000000123ULL},  // sub-millisecond part cut off
      {0, 0, 0},
      {-86400, 0, 0},           // before 1970
      {-1, 999000000, 0},       // half a second before 1970
      {1, 999999999, 1999},
  };
  fs::create_symlink(path, dir_ / "link.md");
  for (const auto& c : cases) {
    const struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const auto stat = stat_file(path);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->modifiedMs, c.expected) << c.seconds;
    EXPECT_EQ(stat->size, 5u) << c.seconds;
    // Compares the stamp as well, so the identity must be that of the file the link points at, not
    // of the link.
    EXPECT_EQ(stat_file((dir_ / "link.md").string()), stat) << c.seconds;
  }
}

TEST_F(StatFile, TheStampTellsAnotherVersionWhereTimeInMsAndSizeAgree) {
  const fs::path path = dir_ / "note.md";
  const fs::path other = dir_ / "other.md";
  put(path, "12345");
  put(other, "abcde");
  // Same length and same times for both files, so that after the rename the inode is left to tell
  // them apart.
  const struct timespec times[2] = {{1700000000, 123000000}, {1700000000, 123000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  const auto before = stat_file(path);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(stat_file(path), before) << "the same file, untouched";

  // Another file of the same length and time renamed over it.
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  const auto renamed = stat_file(path);
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->modifiedMs, before->modifiedMs);
  EXPECT_EQ(renamed->size, before->size);
  EXPECT_NE(renamed->stamp, before->stamp);

  // Written in place within the same millisecond, its time set back to the same millisecond.
  put(path, "ABCDE");
  const struct timespec within[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  // The extra 456789 ns lie below the millisecond, so modifiedMs remains 1700000000123 and the
  // size remains 5; the stamp, which goes down to nanoseconds, has to tell the change.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), within, 0), 0);
  const auto rewritten = stat_file(path);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->modifiedMs, renamed->modifiedMs);
  EXPECT_NE(rewritten->stamp, renamed->stamp);
}

// Whether a later change could keep the times as they are: times without sub-second parts always;
// others while the last change is in the second before now or later.
TEST(TimesCannotTell, WholeSecondsOrARecentChange) {
  const auto status = [](struct timespec modified, struct timespec changed) {
    struct stat st {};
    st.st_mtim = modified;
    st.st_ctim = changed;
    return st;
  };
  const struct timespec now = {1700000010, 500000000};
  // `now` is fixed at …010.5 s, so the result does not depend on the clock. A write time on a
  // whole second alone is no reason for doubt: a change time with a sub-second part shows that the
  // file system keeps them. A change time ahead of `now` proves nothing about the past and counts
  // as recent.
  const struct {
    const char* name;
    struct stat status;
    bool cannotTell;
  } cases[] = {
      {"whole seconds, long ago", status({1600000000, 0}, {1600000000, 0}), true},
      {"sub-second times, long ago", status({1600000000, 1}, {1600000000, 5}), false},
      {"only the write time set to a whole second", status({1600000000, 0}, {1600000000, 7}), false},
      {"changed in this second", status({1600000000, 1}, {1700000010, 100}), true},
      {"written in the second before", status({1700000009, 999999999}, {1600000000, 1}), true},
      {"changed two seconds ago", status({1700000008, 1}, {1700000008, 1}), false},
      {"changed later than now (another clock)", status({1700000020, 1}, {1700000020, 1}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(times_cannot_tell(c.status, now), c.cannotTell) << c.name;
}

TEST(SameVersion, TheIdentityAndTimesAndTheContentWhereBothTellIt) {
  // What follows "|" is the content hash. Equal hashes do not outweigh different times: the last
  // row is another version although its content is the same.
  const struct {
    const char* known;
    const char* now;
    bool same;
  } cases[] = {
      {"1:2:3.4:5.6", "1:2:3.4:5.6", true},
      {"1:2:3.4:5.6", "1:2:3.4:5.7", false},
      {"1:2:3.4:5.6|aa", "1:2:3.4:5.6|aa", true},
      {"1:2:3.4:5.6|aa", "1:2:3.4:5.6|bb", false},
      // one side only: found unchanged, or the times told
      {"1:2:3.4:5.6|aa", "1:2:3.4:5.6", true},
      {"1:2:3.4:5.6", "1:2:3.4:5.6|aa", true},
      {"1:2:3.4:5.6|aa", "1:2:3.4:5.7|aa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_version(c.known, c.now), c.same) << c.known << " / " << c.now;
}

// Given a stamp that holds the content's hash, the status holds it too, and it tells the content.
TEST_F(StatFile, AKnownHashIsTakenAgainAndTellsTheContent) {
  const fs::path a = dir_ / "a.md";
  const fs::path b = dir_ / "b.md";
  put(a, "same");
  put(b, "same");
  // Cuts off everything up to "|", because identity and times differ between two files whatever
  // they hold. "(none)" stands in for a missing hash; two of them would compare equal, so the
  // check for 32 characters is what proves that a hash was there.
  const auto hash_of = [](const fs::path& path, std::string_view known) {
    const std::optional<FileStat> stat = stat_file(path.string(), known);
    EXPECT_TRUE(stat);
    const std::size_t mark = stat ? stat->stamp.find('|') : std::string::npos;
    return mark == std::string::npos ? std::string("(none)") : stat->stamp.substr(mark + 1);
  };
  // Neither part matches the files: the mere presence of a hash asks for a new one. Without it, a
  // hash would appear only while the times are too recent to tell.
  const std::string known = "older-stamp|0123";
  EXPECT_EQ(hash_of(a, known).size(), 32u);
  EXPECT_EQ(hash_of(a, known), hash_of(b, known));
  // The same length as before, so only the content can make the difference.
  put(b, "SAME");
  EXPECT_NE(hash_of(a, known), hash_of(b, known));
}

TEST_F(StatFile, OtherFailuresAreErrors) {
  // Two links pointing at each other never resolve. This must not be reported as none, which would
  // look like a file that is gone.
  fs::create_symlink(dir_ / "loop-b", dir_ / "loop-a");
  fs::create_symlink(dir_ / "loop-a", dir_ / "loop-b");
  EXPECT_EQ(error_of([&] { stat_file((dir_ / "loop-a").string()); }),
            "Too many levels of symbolic links (os error 40)");
}

class WriteTextFile : public ScratchFolder {};

TEST_F(WriteTextFile, CreatesOrReplacesAndReportsTheNewStatus) {
  // "replaced.md" starts out longer than its new text, so bytes left over from the old content
  // would show.
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string contents;
  } cases[] = {
      {"new.md", std::nullopt, "# New\n"},
      {"empty.md", std::nullopt, ""},
      {"replaced.md", "a much longer old text that must not survive\n", "short\n"},
      {"emptied.md", "old\n", ""},
      {"bytes.md", std::nullopt, "\xEF\xBB\xBF" "a\r\nb\nno final newline"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    if (c.before) put(path, *c.before);
    const FileStat stat = write_text_file(path, c.contents);
    EXPECT_EQ(slurp(path), c.contents) << c.name;
    EXPECT_EQ(stat.size, c.contents.size()) << c.name;
    // The returned status must equal one taken afterwards, stamp included, so a caller can hand it
    // back as the expected version of its next write.
    EXPECT_EQ(std::optional<FileStat>(stat), stat_file(path)) << c.name;
    EXPECT_GT(stat.modifiedMs, 0u) << c.name;
  }
  // Nothing but the targets remains.
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"new.md", "empty.md", "replaced.md", "emptied.md", "bytes.md"}));
}

TEST_F(WriteTextFile, MissingFolderFailsAndLeavesNothing) {
  EXPECT_EQ(error_of([&] { write_text_file(dir_ / "no-folder" / "a.md", "x"); }),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(WriteTextFile, RelativePathIsTakenFromTheCurrentFolder) {
  // The current folder belongs to the whole process. A CommandError is therefore kept in `error`
  // and checked only after the old folder is set again.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  std::optional<std::string> error;
  try {
    write_text_file("relative.md", "here");
    EXPECT_EQ(read_text_file("relative.md"), "here");
    const std::optional<FileStat> stat = file_stat("relative.md");
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->size, 4u);
  } catch (const host::CommandError& e) {
    error = e.what();
  }
  fs::current_path(before);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(slurp(dir_ / "relative.md"), "here");
  EXPECT_EQ(entries(dir_), std::set<std::string>{"relative.md"});
}

TEST_F(WriteTextFile, SpecialFilesAreRefusedAndLeftAlone) {
  const fs::path fifo = dir_ / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { write_text_file(fifo, "x"); }), std::string(kNotRegularFile));
  struct stat st {};
  // Moving a new file over the name would turn the FIFO into a regular file; lstat shows it is
  // still a FIFO, and the folder listing shows that no temporary file was left beside it.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir_), std::set<std::string>{"pipe.md"});
}

}  // namespace
}  // namespace files
