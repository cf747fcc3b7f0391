/*
 * Exercises the atomic file writes on real files: permissions, links, leftovers, concurrent
 * writers, killed writers, full disks and versions changed by others. A typical test prepares
 * files with put, writes through write_error, then compares the error text, the target's content
 * and the folder's listing, the last to show that no temporary file stayed behind. Steps that
 * change limits or user ids, or that end in a kill, run in a forked child, because they would
 * affect the whole test process. Tests that need the superuser or a mount skip themselves where
 * that is not available.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <atomic>
#include <chrono>
#include <tuple>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/command_error.h"
#include "src/files/files.h"
#include "src/files/test_support.h"

namespace files {
namespace {

using namespace files::test_support;

// An empty optional means the write succeeded, which keeps success apart from an error with an
// empty text. Exceptions other than CommandError pass through.
std::optional<std::string> write_error(const fs::path& target, std::string_view bytes) {
  try {
    atomic_write(target, bytes);
  } catch (const host::CommandError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// A content that is recognisable whole: `size` bytes of one repeated letter.
std::string filled(char letter, std::size_t size) { return std::string(size, letter); }

class AtomicWrite : public ScratchFolder {};

TEST_F(AtomicWrite, KeepsThePermissionBitsOfTheReplacedFile) {
  // Fixed so that the result does not depend on the caller's umask. With 022, creating a file with
  // mode 0664 yields 0644, so that case passes only because the write sets the mode again with
  // fchmod.
  const mode_t before = ::umask(022);
  for (const mode_t mode : {0600, 0640, 0664, 0755, 0604}) {
    // The mode is written in decimal, so 0600 gives "note-384.md"; it only has to differ between
    // the cases.
    const fs::path path = dir_ / ("note-" + std::to_string(mode) + ".md");
    put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(write_error(path, "new"), std::nullopt) << std::oct << mode;
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(permission_bits(path), mode) << std::oct << mode;
  }
  ::umask(before);
}

TEST_F(AtomicWrite, NewFileGetsTheDefaultUnderTheUmask) {
  const struct {
    mode_t umask;
    mode_t expected;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  // The expected modes are 0666 with the umask's bits cleared: 022 leaves 0644, 077 leaves 0600
  // and 002 leaves 0664.
  for (const auto& c : cases) {
    const mode_t before = ::umask(c.umask);
    const fs::path path = dir_ / ("new-" + std::to_string(c.umask) + ".md");
    // The result is held until the old umask is back, so that the checks run under the normal one.
    const auto error = write_error(path, "text");
    ::umask(before);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(permission_bits(path), c.expected) << std::oct << c.umask;
  }
}

TEST_F(AtomicWrite, ReadOnlyTargetIsRefusedAndKept) {
  const fs::path path = dir_ / "locked.md";
  put(path, "precious");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // A rename needs permission on the folder, not on the file, so the write has to look at the
  // file's own mode to refuse. With no write bit set it refuses the superuser too, so this holds
  // whoever runs the tests.
  EXPECT_EQ(write_error(path, "overwritten"), "Permission denied (os error 13)");
  EXPECT_EQ(slurp(path), "precious");
  EXPECT_EQ(permission_bits(path), 0444u);
  EXPECT_EQ(entries(dir_), std::set<std::string>{"locked.md"});
}

// Runs `body` in a child process and gives back the text it reported.
std::string in_child(const std::function<std::string()>& body) {
  // The child's text travels back through this pipe, since after the fork the two processes no
  // longer share memory.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The child leaves with _exit right after reporting, so the fixture's destructors and the rest
    // of the test run do not happen a second time in it.
    const std::string text = body();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // Reading to the end comes before waitpid, so a text larger than the pipe holds cannot leave
  // both sides waiting for each other. The end is seen only because the parent has closed its own
  // writing end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // The status is collected to reap the child but not examined; a child that dies early shows up
  // as missing text.
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// The same, as an ordinary user when the tests run as the superuser (who would write into any folder).
std::string in_child_as_ordinary_user(const std::function<std::string()>& body) {
  return in_child([&]() -> std::string {
    // The order matters: groups and group id go first, because once the user id is given up the
    // process may no longer change them. All three ids are set, so there is no way back, which is
    // why this happens in a child.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      return "could not drop privileges";
    }
    return body();
  });
}

TEST_F(AtomicWrite, ReadOnlyFolderIsRefusedAndKept) {
  const fs::path folder = dir_ / "shut";
  fs::create_directory(folder);
  put(folder / "a.md", "old");
  // The file itself may be written by anyone: only the folder refuses.
  ASSERT_EQ(::chmod((folder / "a.md").c_str(), 0666), 0);
  // The folder can still be read and entered, so the write opens it and fails only when it tries
  // to create its temporary file there.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // Lets the ordinary user pass through the scratch folder to the one under test.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string result = in_child_as_ordinary_user([&]() -> std::string {
    // If a folder further up is closed to this user, the write would fail with the same permission
    // error and the test would pass for the wrong reason, so that case is reported separately and
    // skipped.
    if (::access((folder / "a.md").c_str(), W_OK) != 0) return "unreachable";
    return write_error(folder / "a.md", "new").value_or("written");
  });
  if (result == "unreachable") GTEST_SKIP() << "the scratch folder cannot be reached by an ordinary user here";
  EXPECT_EQ(result, "Permission denied (os error 13)");
  EXPECT_EQ(slurp(folder / "a.md"), "old");
  EXPECT_EQ(entries(folder), std::set<std::string>{"a.md"});
}

TEST_F(AtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
  // Each of these fails for every user, the superuser included; some only at the final move, after
  // the temporary file was written.
  fs::create_directories(dir_ / "folder-target" / "inside");
  put(dir_ / "folder-target" / "inside" / "keep.md", "kept");
  put(dir_ / "plain", "a file, not a folder");
  // The cases stop at different steps. The folder target fails at the rename, after the temporary
  // file is complete. The path through "plain" and the overlong name fail when the target is first
  // looked at, and the missing folder fails when it is opened.
  const struct {
    fs::path target;
    std::string error;
  } cases[] = {
      {dir_ / "folder-target", "Is a directory (os error 21)"},
      {dir_ / "plain" / "a.md", "Not a directory (os error 20)"},
      {dir_ / "missing" / "a.md", "No such file or directory (os error 2)"},
      {dir_ / "name-too-long-" += std::string(300, 'x'), "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_error(c.target, "new content"), c.error) << c.target;
    // Compared after each case, so that a leftover is blamed on the target that caused it.
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"folder-target", "plain"})) << c.target;
  }
  EXPECT_EQ(slurp(dir_ / "folder-target" / "inside" / "keep.md"), "kept");
  EXPECT_EQ(slurp(dir_ / "plain"), "a file, not a folder");
}

TEST_F(AtomicWrite, LeftoverTemporaryFileIsReplaced) {
  const fs::path target = dir_ / "plan.md";
  // Built with this process's id, so it is exactly the name the writes below will want to create.
  const fs::path temp = temp_path_for(target);
  put(target, "old");
  // Longer than the new text: reusing the file without emptying it would leave a tail of old bytes
  // after "new".
  put(temp, "a longer leftover of an earlier failed write");
  // A leftover that is a second name of another file: that file must not change.
  const fs::path other = dir_ / "other.md";
  put(other, "someone else's text");

  EXPECT_EQ(write_error(target, "new"), std::nullopt);
  EXPECT_EQ(slurp(target), "new");

  // Now the temporary name and other.md are one and the same file. Removing the name leaves
  // other.md alone, whereas truncating or writing through it would destroy that text.
  ASSERT_EQ(::link(other.c_str(), temp.c_str()), 0);
  EXPECT_EQ(write_error(target, "newer"), std::nullopt);
  EXPECT_EQ(slurp(target), "newer");
  EXPECT_EQ(slurp(other), "someone else's text");
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"plan.md", "other.md"}));
}

TEST_F(AtomicWrite, TargetsWithLongNamesAreWritten) {
  // A dot on both sides, the process id and ".tmp" would push these names past 255 bytes, so the
  // temporary name takes its shortened form: at most 212 bytes of the name, "~" and a 16-digit
  // hash. For these names that makes a stem of 231 bytes, which leaves 24 for a process id of up
  // to 20 digits and ".tmp".
  for (std::size_t length : {245u, 246u, 250u, 255u}) {
    const fs::path target = dir_ / (std::string(length - 3, 'n') + ".md");
    EXPECT_EQ(write_error(target, "text"), std::nullopt) << length;
    EXPECT_EQ(slurp(target), "text") << length;
  }
  EXPECT_EQ(entries(dir_).size(), 4u) << "no temporary file is left";
}

// A process id that no process has now: a child that has ended and been reaped.
long ended_pid() {
  // The child must be reaped, because an ended but unreaped process still answers kill with signal
  // 0 and would count as running. The system may hand the number out again later, so it is meant
  // for use soon after.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(AtomicWrite, TemporaryFilesLeftByEndedProcessesAreRemovedAfterASave) {
  const fs::path target = dir_ / "plan.md";
  // With 253 bytes this name gets the shortened, hashed stem, so the cleanup is tried with both
  // forms of temporary name.
  const fs::path long_target = dir_ / (std::string(250, 'l') + ".md");
  const long gone = ended_pid();
  // The parent of the test process serves as a process that is alive and is not this one; the
  // cleanup skips its own id by a separate rule.
  const long running = ::getppid();
  struct Leftover {
    fs::path path;
    bool removed;
  };
  // The flag says whether the file must be gone after both saves. The cleanup takes a name only if
  // it has the target's stem, then digits alone, then ".tmp", and if the process with that number
  // no longer exists.
  std::vector<Leftover> leftovers = {
      {temp_path_for(target, gone), true},
      {temp_path_for(long_target, gone), true},
      {temp_path_for(target, running), false},             // its writer may still be at work
      {temp_path_for(dir_ / "other.md", gone), false},     // another target's
      {dir_ / (".plan.md." + std::to_string(gone) + "x.tmp"), false},  // not a process id
  };
  for (const auto& l : leftovers) put(l.path, std::string(1000, 'x'));
  // One that looks like a leftover but is a folder: never removed.
  const fs::path folder = temp_path_for(target, gone + 1000000);
  fs::create_directory(folder);

  // Two saves are needed, since each one cleans up only the names that belong to its own target.
  EXPECT_EQ(write_error(target, "saved"), std::nullopt);
  EXPECT_EQ(write_error(long_target, "saved"), std::nullopt);
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(l.path), !l.removed) << l.path;
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(AtomicWrite, TemporaryFilesOfOtherUsersAreLeftAlone) {
  if (!running_as_root()) GTEST_SKIP() << "only the superuser can give a file to another user";
  const fs::path target = dir_ / "plan.md";
  // The process has ended and the name fits the target, so everything but the owner speaks for
  // removal.
  const fs::path theirs = temp_path_for(target, ended_pid());
  put(theirs, "someone else's");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(write_error(target, "saved"), std::nullopt);
  EXPECT_TRUE(fs::exists(theirs));
}

TEST_F(AtomicWrite, AnythingButARegularFileUnderTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path target = dir_ / "plan.md";
  const fs::path temp = temp_path_for(target);
  const fs::path victim = dir_ / "victim.md";
  const struct {
    const char* what;
    // A plain function pointer is enough because the makers capture nothing; they get both paths
    // as arguments.
    void (*make)(const fs::path& temp, const fs::path& victim);
  } cases[] = {
      {"link to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"dangling link", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.parent_path() / "made-by-link", t); }},
      {"folder", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }},
      {"fifo", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  // The presence check looks at the name itself through symlink_status, since a check that follows
  // links would call the dangling one absent.
  for (const auto& c : cases) {
    put(target, "old");
    put(victim, "victim");
    c.make(temp, victim);
    // Exclusive creation fails on whatever holds the name, without opening it, so the fifo cannot
    // block the write either. As the object is not a regular file, the write gives up instead of
    // clearing it away, and the guard that deletes temporary files has not been set up yet.
    EXPECT_EQ(write_error(target, "new"), "File exists (os error 17)") << c.what;
    EXPECT_EQ(slurp(target), "old") << c.what;
    EXPECT_EQ(slurp(victim), "victim") << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "made-by-link")) << c.what;
    // What was there is not ours to remove.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp))) << c.what;
    // Frees the name for the next case, which makes its own object there.
    fs::remove(temp);
  }
}

TEST_F(AtomicWrite, ALinkStaysALinkAndWhatItFinallyPointsAtIsReplaced) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path destination = elsewhere / "real.md";
  put(destination, "destination");
  // A mode narrower than a new file would normally get, so a replacement that took its mode from
  // the link or from the default would show.
  ASSERT_EQ(::chmod(destination.c_str(), 0600), 0);
  const fs::path direct = dir_ / "direct.md";
  const fs::path relative = dir_ / "relative.md";
  const fs::path chained = dir_ / "chained.md";
  // Three ways to reach the same file: by the path built from dir_, by a path relative to the
  // link's own folder, and through a second link, where chained.md leads to relative.md and that
  // to elsewhere/real.md.
  fs::create_symlink(destination, direct);
  fs::create_symlink("elsewhere/real.md", relative);
  fs::create_symlink("relative.md", chained);

  for (const fs::path& link : {direct, relative, chained}) {
    const std::string text = "through " + link.filename().string();
    EXPECT_EQ(write_error(link, text), std::nullopt) << link;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(slurp(destination), text) << link;
    EXPECT_EQ(permission_bits(destination), 0600u) << link;  // the private text it pointed to stays private
  }
  // The link in the middle of a chain must not be rewritten to point straight at the end.
  EXPECT_EQ(fs::read_symlink(chained), "relative.md");
  // The temporary file went beside the file written, and nothing is left of it.
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"elsewhere", "direct.md", "relative.md", "chained.md"}));
  EXPECT_EQ(entries(elsewhere), (std::set<std::string>{"real.md"}));
}

TEST_F(AtomicWrite, ADanglingLinkComesToPointAtTheNewFileAndALoopIsAnError) {
  const fs::path dangling = dir_ / "dangling.md";
  // The relative destination is resolved against the link's folder, so the new file has to appear
  // as made.md beside it.
  fs::create_symlink("made.md", dangling);
  EXPECT_EQ(write_error(dangling, "made"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(slurp(dir_ / "made.md"), "made");

  const fs::path loop = dir_ / "loop.md";
  fs::create_symlink("loop.md", loop);
  // The write follows links itself and gives up with this error when it meets another link after
  // following 40, so a link to itself ends instead of running forever.
  EXPECT_EQ(write_error(loop, "never"), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(loop));
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"dangling.md", "made.md", "loop.md"}));
}

TEST_F(AtomicWrite, AWritePastTheFileSizeLimitFailsAndLeavesTheTargetAsItWas) {
  const fs::path target = dir_ / "limited.md";
  put(target, "old");
  // In a child process of its own: the limit and the signal's handling are the whole process's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default the signal sent for exceeding the limit ends the process. Once it is ignored,
    // write returns the error that the test wants to see.
    fail_writes_past_size_limit();
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    // The text is 65536 bytes against a limit of 4096, so the write can store a first part and
    // then fails on the rest, with the temporary file only partly filled.
    const auto error = write_error(target, std::string(64 * 1024, 'x'));
    ::_exit(error == "File too large (os error 27)" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked before the exit code, which has a meaning only for a child that ended by itself: 0 for
  // the right error, 2 when the limit could not be set and 3 for another outcome.
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with the size error";
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"limited.md"}));
}

TEST_F(AtomicWrite, ConcurrentWritesOfOneTargetNeverInterleave) {
  const fs::path target = dir_ / "busy.md";
  // Eight writers of 15 rounds make 120 replacements. Each writer has its own letter, from 'b' to
  // 'i', and the file starts out with 'a', so a mixture of two writes shows as two letters.
  constexpr int kWriters = 8;
  constexpr int kRounds = 15;
  constexpr std::size_t kSize = 256 * 1024;
  put(target, filled('a', kSize));

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> torn_reads{0};
  // Reads all the while the writers work, since a half-written target could be whole again by the
  // time they finish.
  std::thread reader([&] {
    while (writing) {
      const std::string seen = slurp(target);
      // The size is compared first, so seen[0] is not reached for an empty read.
      if (seen.size() != kSize || seen.find_first_not_of(seen[0]) != std::string::npos) ++torn_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string content = filled(static_cast<char>('b' + w), kSize);
      for (int round = 0; round < kRounds; ++round) {
        // These threads share one process id and so one temporary name; without the turns taken
        // inside the write, they would remove or fill each other's file.
        if (write_error(target, content)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // Cleared only after the writers are joined, so the reader covers their whole run, and before
  // its own join, which would otherwise wait forever.
  writing = false;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);
  const std::string last = slurp(target);
  ASSERT_EQ(last.size(), kSize);
  EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
  EXPECT_EQ(entries(dir_), std::set<std::string>{"busy.md"});
}

TEST_F(AtomicWrite, WriterKilledAtAnyMomentLeavesTheOldOrTheNewContentWhole) {
  const fs::path target = dir_ / "survivor.md";
  constexpr std::size_t kSize = 512 * 1024;
  const std::string old_content = filled('o', kSize);
  // One byte longer as well as another letter, so that a replacement cut short or padded out
  // matches neither content.
  const std::string new_content = filled('n', kSize + 1);
  put(target, old_content);

  // The fixed seed repeats the same delays in every run, though where in a write the kill lands
  // still depends on the machine. The delays range from 0 to 30 milliseconds.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes without end, new content first and then the two in turn, so the kill can
      // strike at whatever step it has reached; it ends by itself only when a write throws.
      for (int i = 0;; ++i) {
        try {
          atomic_write(target, i % 2 == 0 ? new_content : old_content);
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ended through its own exit had a failing write, which must not pass for a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;

    const std::string seen = slurp(target);
    ASSERT_TRUE(seen == old_content || seen == new_content)
        << "round " << round << ": " << seen.size() << " bytes of mixed or partial content";
    // A killed writer may leave its own temporary file; it never replaces the target by itself.
    for (const auto& name : entries(dir_)) {
      // Lets every round start with the target alone. The target itself is not reset, so a round
      // may begin with either content.
      if (name != "survivor.md") fs::remove(dir_ / name);
    }
  }
}

TEST_F(AtomicWrite, FullDiskFailsClearlyAndKeepsTheTarget) {
  const fs::path disk = dir_ / "small-disk";
  fs::create_directory(disk);
  // Mounting takes privileges the tests may lack. The 64 KiB disk is far too small for the 1 MiB
  // text written below, but holds the old note.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the write-limit test covers a write that fails part-way";
  }
  const fs::path target = disk / "note.md";
  put(target, "old note");
  const auto error = write_error(target, filled('x', 1024 * 1024));
  // Content and listing are taken before the unmount, because the files vanish with the disk; the
  // checks come after it, so a failed check does not leave it mounted.
  const std::string left = slurp(target);
  const auto names = entries(disk);
  ::umount2(disk.c_str(), MNT_DETACH);

  EXPECT_EQ(error, "No space left on device (os error 28)");
  EXPECT_EQ(left, "old note");
  EXPECT_EQ(names, std::set<std::string>{"note.md"});
}

TEST_F(AtomicWrite, WriteThatFailsPartWayKeepsTheTarget) {
  // A file-size limit makes the write fail after its first bytes, for any user.
  const fs::path target = dir_ / "note.md";
  put(target, "old note");
  const std::string text = in_child([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Success is reported as words, since only text passes through the pipe.
    return write_error(target, filled('x', 64 * 1024)).value_or("no error");
  });

  EXPECT_EQ(text, "File too large (os error 27)");
  EXPECT_EQ(slurp(target), "old note");
  EXPECT_EQ(entries(dir_), std::set<std::string>{"note.md"});
}

// Another writer steps in after the write's temporary file is flushed and before it would replace the
// target: the version the caller expected is gone, and the other writer's is kept.
TEST_F(AtomicWrite, AVersionPutInPlaceWhileTheWriteRanIsNeverReplaced) {
  const fs::path target = dir_ / "note.md";
  // meanwhile is what the other writer does, and written tells whether our text is expected to
  // win.
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool written;
  };
  // The first case shows that an undisturbed write passes the check. The others differ in what
  // gives them away: a rename brings in another file, the rewrite keeps file and length, and after
  // the removal there is nothing to compare.
  const Case cases[] = {
      {"nobody else writes", [] {}, true},
      {"another file renamed over it", [&] {
         put(dir_ / "theirs.md", "their text");
         fs::rename(dir_ / "theirs.md", target);
       }, false},
      {"rewritten in place with the same length", [&] { put(target, "THE OLD TEXT"); }, false},
      {"removed", [&] { fs::remove(target); }, false},
  };
  for (const Case& c : cases) {
    put(target, "the old text");
    // Taken after put and before the write, like a caller that has just loaded the file. On a file
    // this fresh the stamp also holds a hash of the content, as the times alone could not show a
    // quick rewrite.
    const std::optional<FileStat> expected = stat_file(target);
    ASSERT_TRUE(expected) << c.name;
    std::string left_meanwhile;
    // The state left by the other writer is recorded inside the hook, so the later comparison is
    // with what stood there at that moment.
    set_before_final_check([&] {
      c.meanwhile();
      left_meanwhile = fs::exists(target) ? slurp(target) : "(gone)";
    });
    std::optional<std::string> error;
    try {
      atomic_write_expecting(target, "my new text", expected->stamp);
    } catch (const host::CommandError& e) {
      error = e.what();
    }
    // The hook is shared by the whole process and this one refers to local variables, so it must
    // be gone before they are.
    set_before_final_check(nullptr);
    if (c.written) {
      EXPECT_EQ(error, std::nullopt) << c.name;
      EXPECT_EQ(slurp(target), "my new text") << c.name;
    } else {
      EXPECT_EQ(error, std::string(kChangedOnDisk)) << c.name;
      EXPECT_EQ(fs::exists(target) ? slurp(target) : "(gone)", left_meanwhile) << c.name;
    }
    // One entry is the target itself; after the removal case the folder must be empty, so the
    // refused write has not brought the file back.
    EXPECT_EQ(entries(dir_).size(), fs::exists(target) ? 1u : 0u) << c.name << ": no temporary file is left";
  }
}

// A write that expects no version (the plain atomic write) replaces whatever is there, and never calls the test's hook.
TEST_F(AtomicWrite, AWriteThatExpectsNoVersionChecksNothing) {
  const fs::path target = dir_ / "note.md";
  put(target, "old");
  bool called = false;
  // The hook sits in the branch that compares versions, so a call would show that the plain write
  // had entered it.
  set_before_final_check([&] { called = true; });
  atomic_write(target, "new");
  set_before_final_check(nullptr);
  EXPECT_FALSE(called);
  EXPECT_EQ(slurp(target), "new");
}

// On a file system that keeps whole seconds (ext4 with small inodes, as older systems and some disks
// have), a rewrite in place with the same length in the same second keeps device, inode, times and
// size: only the content tells it, and the stamp does, and a write that expected the version before
// refuses to replace it.
TEST_F(AtomicWrite, AChangeInTheSameSecondOnAWholeSecondFileSystemIsTold) {
  const fs::path image = dir_ / "whole-seconds.img";
  const fs::path disk = dir_ / "whole-seconds";
  fs::create_directory(disk);
  // The steps are chained with &&, so the mount is tried only on an image that was made and
  // formatted, and a failure of any one leads to the skip below.
  const std::string make = "truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F -I 128 '" + image.string() +
                           "' 2>/dev/null && mount -o loop '" + image.string() + "' '" + disk.string() + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a file system that keeps whole seconds here";
  const fs::path target = disk / "note.md";

  // Early in a second, so that the steps below share it.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Sleeps until 20 milliseconds into the next second: at 300 milliseconds past a second it waits
  // 700 plus 20.
  std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) + std::chrono::milliseconds(20));
  // With both times at zero nanoseconds the stamp takes a hash of the written text, and the later
  // comparisons rest on it.
  const FileStat written = write_text_file(target.string(), "my text\n");
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  {
    // Opened without truncating and overwritten with exactly eight bytes, so the file keeps its
    // inode and its size.
    const int fd = ::open(target.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "MY TEXT\n", 8, 0), 8);
    ::close(fd);
  }
  // The modification time can be put back, but the change time cannot be set by a program. It
  // stays equal only because all of this happens within one second, and the comparison further
  // down stops the test if that did not hold.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // Passing the earlier stamp asks for a hash again, because that stamp carries one.
  const std::optional<FileStat> changed = stat_file(target.string(), written.stamp);
  // The error is caught and kept, so that an exception does not skip the unmount below.
  const auto error = [&]() -> std::optional<std::string> {
    try {
      atomic_write_expecting(target, "mine again\n", written.stamp);
    } catch (const host::CommandError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }();
  // Read now, because the file cannot be reached once the disk is unmounted.
  const std::string left = slurp(target);
  std::system(("umount '" + disk.string() + "'").c_str());

  // What the system tells of the two versions is the same.
  ASSERT_EQ(std::make_tuple(after.st_dev, after.st_ino, after.st_size, after.st_mtim.tv_sec, after.st_mtim.tv_nsec,
                            after.st_ctim.tv_sec, after.st_ctim.tv_nsec),
            std::make_tuple(before.st_dev, before.st_ino, before.st_size, before.st_mtim.tv_sec, before.st_mtim.tv_nsec,
                            before.st_ctim.tv_sec, before.st_ctim.tv_nsec));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->modifiedMs, written.modifiedMs);
  // Device, inode and times are the same in both stamps, so the difference lies in the hash after
  // the mark.
  EXPECT_NE(changed->stamp, written.stamp);
  EXPECT_EQ(error, std::string(kChangedOnDisk));
  EXPECT_EQ(left, "MY TEXT\n");
}

}  // namespace
}  // namespace files
