/*
 * Runs real child processes from small shell scripts and checks what run_pandoc hands back: the
 * captured output, the captured errors and the exit code, or an error text when the run itself
 * fails. Tests of failing children pass the result on to check_exit, which turns the code and the
 * error output into a message. The others cover the size caps, unread input, the time limit,
 * programs that cannot start and inherited descriptors.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/pandoc/process.h"
#include "src/pandoc/tests/fake_pandoc.h"

namespace pandoc {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::fake_pandoc;
using testing::TempTree;

// Signal 0 delivers nothing and only asks whether the process exists. A dead process that has not
// been reaped still exists, so a child counts as gone only after its parent has waited for it.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(RunPandoc, PassesInputArgumentsAndWorkingFolder) {
  TempTree tree;
  tree.dir("work");
  // Each argument is printed with a "|" after it, so "two words" arriving whole shows that
  // arguments are not split at blanks.
  const auto program = fake_pandoc(tree, "bin", "pwd; printf '%s|' \"$@\"; echo; tr a-z A-Z; echo oops >&2; exit 0");
  const auto out = run_pandoc({program, {"--to=json", "two words"}, tree.at("work")}, "hello", 10s, 1 << 20);
  EXPECT_EQ(out.output, tree.at("work") + "\n--to=json|two words|\nHELLO");
  EXPECT_EQ(out.errors, "oops\n");
  EXPECT_EQ(out.code, 0);
}

TEST(RunPandoc, KeepsOnlyWhatTheCapsAllowAndNeverStalls) {
  TempTree tree;
  // 8 MB on each stream: far more than a pipe holds, so a reader that stopped would hang the child.
  const auto program = fake_pandoc(tree, "bin", "head -c 8000000 /dev/zero | tr '\\0' e >&2 & head -c 8000000 /dev/zero; wait");
  // The cap limits what is kept, not what the child may write: 8,000,000 bytes go out, 1000 come
  // back, and the exit code is still 0.
  const auto out = run_pandoc({program, {}, std::nullopt}, "", 30s, 1000);
  EXPECT_EQ(out.output, std::string(1000, '\0'));
  EXPECT_EQ(out.errors, std::string(kErrorCap, 'e'));
  EXPECT_EQ(out.code, 0);
}

TEST(RunPandoc, ExitCodesAndTheirMessages) {
  TempTree tree;
  // A child ended by a signal is given 128 plus the signal number, here 128 + 9 = 137. In the
  // message the error text is trimmed, and the stray byte \377 becomes the replacement character
  // while the valid two-byte letter stays.
  const struct {
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {"exit 0", 0, ""},
      {"exit 1", 1, "Pandoc failed (exit code 1)"},
      {"echo '  bad option  ' >&2; exit 2", 2, "Pandoc failed (exit code 2): bad option"},
      {"printf 'caf\\303\\251 \\377' >&2; exit 3", 3, "Pandoc failed (exit code 3): caf\xC3\xA9 \xEF\xBF\xBD"},
      {"kill -9 $$", 128 + SIGKILL, "Pandoc failed (exit code 137)"},
  };
  for (const auto& c : cases) {
    const auto program = fake_pandoc(tree, "bin", c.body);
    const auto out = run_pandoc({program, {}, std::nullopt}, "", 10s, 100);
    EXPECT_EQ(out.code, c.code) << c.body;
    EXPECT_EQ(error_of([&] { check_exit(out); }), c.message) << c.body;
  }
}

TEST(RunPandoc, LongErrorOutputIsCutInTheMessage) {
  TempTree tree;
  // Needs kErrorCap to be no more than 9000; the output cap of 100 does not shorten the error
  // text.
  const auto program = fake_pandoc(tree, "bin", "head -c 9000 /dev/zero | tr '\\0' x >&2; exit 1");
  const auto out = run_pandoc({program, {}, std::nullopt}, "", 10s, 100);
  EXPECT_EQ(error_of([&] { check_exit(out); }), "Pandoc failed (exit code 1): " + std::string(kErrorCap, 'x'));
}

TEST(RunPandoc, AChildThatExitsWithoutReadingItsInputIsAFailureNotACrash) {
  TempTree tree;
  const auto program = fake_pandoc(tree, "bin", "echo 'no input wanted' >&2; exit 1");
  // Far more than a pipe holds, so the write cannot be complete when the child exits. The child's
  // own exit code then takes precedence over the broken pipe.
  const std::string input(50 * 1024 * 1024, 'm');
  const auto out = run_pandoc({program, {}, std::nullopt}, input, 30s, 100);
  EXPECT_EQ(error_of([&] { check_exit(out); }), "Pandoc failed (exit code 1): no input wanted");

  // With exit code 0 the unread input is the failure.
  const auto quiet = fake_pandoc(tree, "quiet", "exit 0");
  EXPECT_EQ(error_of([&] { run_pandoc({quiet, {}, std::nullopt}, input, 30s, 100); }),
            "Pandoc's input could not be written: Broken pipe (os error 32)");
}

TEST(RunPandoc, ATimeOutKillsTheChildAndWhatItStarted) {
  TempTree tree;
  const auto pids = tree.at("pids");
  // Records the script's own process id and that of its background sleep, then waits well past the
  // limit.
  const auto program = fake_pandoc(tree, "bin", "sleep 100 & echo $$ $! > '" + pids + "'; wait");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { run_pandoc({program, {}, std::nullopt}, "", 1s, 100); }),
            "Pandoc did not finish within 1 seconds");
  // The sleep inherits the output pipes, so a runner that waited for them to close would be held
  // for 100 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  pid_t child = 0, grandchild = 0;
  std::ifstream(pids) >> child >> grandchild;
  // Without this stop, an id of 0 would make kill ask about the test's own process group.
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  // The grandchild is reaped by init; give it a moment.
  for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(child));
  EXPECT_FALSE(process_alive(grandchild));
}

TEST(RunPandoc, AProgramThatCannotStartIsNamed) {
  TempTree tree;
  tree.file("not-executable", "#!/bin/sh\n");
  EXPECT_EQ(error_of([&] { run_pandoc({tree.at("not-executable"), {}, std::nullopt}, "", 10s, 100); }),
            "Could not start Pandoc: Permission denied (os error 13)");
  EXPECT_EQ(error_of([&] { run_pandoc({tree.at("missing"), {}, std::nullopt}, "", 10s, 100); }),
            "Could not start Pandoc: No such file or directory (os error 2)");
}

TEST(RunPandoc, TheChildInheritsNoOtherDescriptor) {
  TempTree tree;
  tree.file("held", "x");
  // Deliberately without O_CLOEXEC, and at a number no descriptor of ls itself would take.
  const int opened = ::open(tree.at("held").c_str(), O_RDONLY);
  // F_DUPFD picks the lowest free number from 100 up, and the copy stays open across exec.
  const int held = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(held, 100);
  const auto program = fake_pandoc(tree, "bin", "ls /proc/self/fd");
  const auto out = run_pandoc({program, {}, std::nullopt}, "", 10s, 1000);
  ::close(held);
  // ls itself holds one more descriptor for the folder it lists.
  std::string fds = out.output;
  // The line breaks on both sides make the number match as a whole line, not as part of a longer
  // one.
  EXPECT_EQ(fds.find("\n" + std::to_string(held) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.rfind("0\n1\n2\n", 0), 0u) << fds;
}

}  // namespace
}  // namespace pandoc
