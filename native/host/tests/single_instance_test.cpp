/*
 * Runs the single-instance hand-over against real sockets, locks and processes, each fixture test
 * in a temporary folder of its own. A call to acquire() ends in one of three ways: primary with a
 * server that takes later starts, not primary because the arguments were handed over, or primary
 * without a server when the instance in place gives no answer in time. Messages reach an Inbox
 * from the server's callback, so tests wait on it before they look. Where a dead, stopped or
 * lock-holding process is needed, the test forks one and uses exit status or a pipe to know that
 * it is ready.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace si = host::single_instance;
namespace fs = std::filesystem;

namespace {

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/si-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Collects what a server hands over. The callback keeps a pointer to this object, so tests declare
// the inbox before the acquired server, which is then destroyed first.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<si::Message> messages;
  si::Server::Callback callback() {
    return [this](si::Message m) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so messages that came in before the call count
    // too. The result is false when fewer than n are there after five seconds.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= n; });
  }
};

TEST(SingleInstanceWire, RoundTripKeepsSpacesEmptyArgumentsAndUtf8) {
  si::Message m{"/home/u/my notes", {"scribbet", "a b.md", "", "--flag", "Ünïcode.md"}};
  auto decoded = si::decode(si::encode(m));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, m);
}

TEST(SingleInstanceWire, RefusesMalformedAndOversizedMessages) {
  EXPECT_FALSE(si::decode(""));
  // The explicit length of 7 (3 + 1 + 3) keeps the inner NUL in the string; the last argument then
  // lacks its own terminator.
  EXPECT_FALSE(si::decode(std::string("cwd\0arg", 7)));  // unterminated
  std::string big(si::kMaxMessage + 1, 'a');
  // With a proper terminator in place, the size, one byte over the maximum, is what is left to
  // refuse.
  big.back() = '\0';
  EXPECT_FALSE(si::decode(big));
}

TEST_F(SingleInstance, SecondStartHandsOverItsArgumentsAndWorkingFolder) {
  Inbox inbox;
  auto first = si::acquire(dir_, {"/w1", {"scribbet"}}, inbox.callback());
  ASSERT_TRUE(first.primary);
  auto second = si::acquire(dir_, {"/w2", {"scribbet", "notes/a.md", "with space.md"}}, nullptr);
  EXPECT_FALSE(second.primary);
  ASSERT_TRUE(inbox.wait_for(1));
  // The first message is already the second start's: the first instance's own arguments do not go
  // through its callback.
  EXPECT_EQ(inbox.messages[0], (si::Message{"/w2", {"scribbet", "notes/a.md", "with space.md"}}));
  struct stat st{};
  ASSERT_EQ(stat((dir_ + "/instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket must be private";
}

TEST_F(SingleInstance, StaleSocketIsRemovedAndTheNextStartBecomesFirst) {
  // A socket bound by a process that is gone: the file exists, nobody listens.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir_ + "/instance.sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing a bound Unix socket leaves its file in the folder, which is just the leftover wanted
  // here.
  close(fd);
  ASSERT_TRUE(fs::exists(path));

  Inbox inbox;
  auto first = si::acquire(dir_, {"/w", {"scribbet"}}, inbox.callback());
  EXPECT_TRUE(first.primary);
  auto second = si::acquire(dir_, {"/w", {"scribbet", "x.md"}}, nullptr);
  EXPECT_FALSE(second.primary);
  ASSERT_TRUE(inbox.wait_for(1));
}

TEST_F(SingleInstance, AFileInPlaceOfTheSocketIsNotDeleted) {
  std::string path = dir_ + "/instance.sock";
  { FILE* f = fopen(path.c_str(), "w"); fputs("keep", f); fclose(f); }
  // The path is taken by something that is not a socket, so acquire() throws and must leave the
  // file as it was.
  EXPECT_THROW(si::acquire(dir_, {"/w", {"scribbet"}}, nullptr), std::runtime_error);
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(SingleInstance, SimultaneousStartsGiveExactlyOneFirst) {
  Inbox inbox;
  std::atomic<int> primaries{0};
  // The winner's server is moved here to live on after its thread ends; destroyed with the thread,
  // it would remove the socket and a later start could become first as well. The vector has its
  // full size from the beginning, so each thread writes only its own slot without a lock.
  std::vector<std::unique_ptr<si::Server>> servers(6);
  std::vector<std::thread> starts;
  for (int i = 0; i < 6; ++i) {
    starts.emplace_back([&, i] {
      auto a = si::acquire(dir_, {"/w", {"scribbet", std::to_string(i)}}, inbox.callback());
      if (a.primary) {
        ++primaries;
        servers[static_cast<std::size_t>(i)] = std::move(a.server);
      }
    });
  }
  for (auto& t : starts) t.join();
  EXPECT_EQ(primaries.load(), 1);
  // Of six starts one is first, and the other five must each arrive as a message.
  EXPECT_TRUE(inbox.wait_for(5));
}

TEST_F(SingleInstance, ServerGoneRemovesItsSocket) {
  {
    auto first = si::acquire(dir_, {"/w", {"scribbet"}}, nullptr);
    ASSERT_TRUE(first.primary);
  }
  // Leaving the block destroyed the server, and the socket file has to go with it.
  EXPECT_FALSE(fs::exists(dir_ + "/instance.sock"));
  auto again = si::acquire(dir_, {"/w", {"scribbet"}}, nullptr);
  EXPECT_TRUE(again.primary);
}

// A socket of the test's own at the instance path; `listen` false leaves it bound only.
int raw_socket_at(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // The socket is bound but does not listen yet; callers call listen() from the process that is to
  // count as the listener. A failed bind gives -1.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

// Connects as a bare client that can break off the exchange at any point, which acquire() would
// not do. Returns -1 when nobody accepts connections at the path.
int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

TEST_F(SingleInstance, ASlowClientNeitherHoldsUpAStartNorStaysConnected) {
  Inbox inbox;
  auto first = si::acquire(dir_, {"/w", {"scribbet"}}, inbox.callback());
  ASSERT_TRUE(first.primary);
  const int slow = connect_to(dir_ + "/instance.sock");
  ASSERT_GE(slow, 0);
  ASSERT_EQ(send(slow, "/", 1, 0), 1);  // and then nothing more

  const auto start = std::chrono::steady_clock::now();
  auto second = si::acquire(dir_, {"/w", {"scribbet", "a.md"}}, nullptr);
  EXPECT_FALSE(second.primary);
  // The slow connection is still open at this point, so a server that served clients strictly one
  // after the other would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(inbox.wait_for(1));

  // The first instance ends the slow connection once its deadline passed, without a reply.
  pollfd p{slow, POLLIN, 0};
  // A closed connection also counts as readable, so poll() returns 1 once the server hangs up. The
  // extra two seconds allow for a loaded machine.
  ASSERT_EQ(poll(&p, 1, static_cast<int>(si::kConnectionDeadline.count()) + 2000), 1);
  char reply[4];
  // Zero bytes means end of stream: the server closed the connection and sent nothing first.
  EXPECT_EQ(recv(slow, reply, sizeof reply, 0), 0);
  close(slow);
  EXPECT_EQ(inbox.messages.size(), 1u);
}

TEST_F(SingleInstance, AHandOverWhoseSenderLeftIsNotCarriedOut) {
  Inbox inbox;
  auto first = si::acquire(dir_, {"/w", {"scribbet"}}, inbox.callback());
  ASSERT_TRUE(first.primary);
  const int gone = connect_to(dir_ + "/instance.sock");
  ASSERT_GE(gone, 0);
  const std::string wire = si::encode({"/w", {"scribbet", "refused.md"}});
  // The message is complete and well formed, so the sender's absence is the only ground for
  // dropping it.
  ASSERT_EQ(send(gone, wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
  close(gone);  // gave up before the reply: this start has already ended on its own

  auto second = si::acquire(dir_, {"/w", {"scribbet", "taken.md"}}, nullptr);
  EXPECT_FALSE(second.primary);
  ASSERT_TRUE(inbox.wait_for(1));
  // Gives a wrongly accepted first message time to turn up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(inbox.messages.size(), 1u);
  EXPECT_EQ(inbox.messages[0].args.back(), "taken.md");
}

TEST_F(SingleInstance, AStartTakesOverFromAFirstInstanceThatEnded) {
  // The socket still accepts (a process the first one left behind holds it), but the process that
  // listens on it has ended.
  const std::string path = dir_ + "/instance.sock";
  const int held = raw_socket_at(path);
  ASSERT_GE(held, 0);
  // On Linux a client sees the credentials of the process that called listen(), so the child makes
  // that call and exits. The parent's inherited descriptor keeps the socket accepting connections.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(listen(held, 4) == 0 ? 0 : 1);
  int status = 0;
  // Waiting also reaps the child, so its process id no longer names even a zombie when acquire()
  // runs.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  Inbox inbox;
  auto taken = si::acquire(dir_, {"/w", {"scribbet"}}, inbox.callback(), std::chrono::milliseconds(300));
  EXPECT_TRUE(taken.primary);
  auto later = si::acquire(dir_, {"/w", {"scribbet", "b.md"}}, nullptr);
  EXPECT_FALSE(later.primary);
  EXPECT_TRUE(inbox.wait_for(1));
  close(held);
}

TEST_F(SingleInstance, ARunningFirstInstanceThatDoesNotAnswerLetsTheStartRunOnItsOwn) {
  const int silent = raw_socket_at(dir_ + "/instance.sock");
  ASSERT_GE(silent, 0);
  ASSERT_EQ(listen(silent, 4), 0);  // this process runs and never accepts
  // The connection itself succeeds, since the kernel queues it in the backlog; what never comes is
  // the reply, and acquire() gives up on it.
  auto alone = si::acquire(dir_, {"/w", {"scribbet", "a.md"}}, nullptr, std::chrono::milliseconds(300));
  EXPECT_TRUE(alone.primary);
  // Primary without a server means that this start runs but takes no later ones.
  EXPECT_EQ(alone.server, nullptr);
  close(silent);
}

TEST_F(SingleInstance, AStoppedFirstInstanceNeitherHoldsUpAStartNorOpensItsFilesWhenItGoesOn) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    // The first instance: listens, and reports each start handed to it by its last argument.
    close(report[0]);
    auto acquired = si::acquire(dir_, {"/w", {"scribbet"}}, [out = report[1]](si::Message m) {
      const std::string line = m.args.back() + "\n";
      (void)!write(out, line.data(), line.size());
    });
    (void)!write(report[1], "listening\n", 10);
    // Keeps the process, and with it the server held in acquired, alive until the parent kills it.
    pause();
    _exit(acquired.primary ? 0 : 1);
  }
  // With the parent's write end closed, a read returns 0 if the child dies, and the test fails
  // instead of blocking forever.
  close(report[1]);
  // Whatever fails below, the first instance does not stay behind, stopped or running.
  const struct Ended {
    pid_t pid;
    int fd;
    ~Ended() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fd);
    }
  } ended{first, report[0]};
  char buffer[64] = {};
  // Blocks until the child has its server, so that the stop below hits a listening instance and
  // not one still starting.
  ASSERT_EQ(read(report[0], buffer, 10), 10);
  ASSERT_EQ(std::string(buffer, 10), "listening\n");

  ASSERT_EQ(kill(first, SIGSTOP), 0);
  // The stop takes effect some time after kill() returns: a start made before could still be taken.
  int status = 0;
  // WUNTRACED lets waitpid() report a child that has stopped, without waiting for it to exit.
  ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  auto alone = si::acquire(dir_, {"/w", {"scribbet", "stopped.md"}}, nullptr, std::chrono::milliseconds(300));
  EXPECT_TRUE(alone.primary);
  EXPECT_EQ(alone.server, nullptr);

  // Going on, the first instance takes later starts again, and never the one that ran on its own.
  ASSERT_EQ(kill(first, SIGCONT), 0);
  auto later = si::acquire(dir_, {"/w", {"scribbet", "later.md"}}, nullptr);
  EXPECT_FALSE(later.primary);
  std::string seen;
  while (seen.find("later.md\n") == std::string::npos) {
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  // The pipe keeps order, so a late hand-over of stopped.md would stand before this line and break
  // the comparison.
  EXPECT_EQ(seen, "later.md\n");
}

TEST_F(SingleInstance, ALockHeldByAnotherProcessIsWaitedForOnlyUntilTheDeadline) {
  const std::string lockPath = dir_ + "/instance.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  // The byte is written after flock() succeeded, so from here on the lock is known to be held.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const auto started = std::chrono::steady_clock::now();
  auto alone = si::acquire(dir_, {"/w", {"scribbet"}}, nullptr, std::chrono::milliseconds(300));
  EXPECT_TRUE(alone.primary);
  EXPECT_EQ(alone.server, nullptr);
  // The wait for the lock lasts longer than the 300 ms passed in: at least twice that.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  // The lock goes when the holder's descriptor is closed by its death; waiting for the process
  // makes sure that this has happened.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  // Once the lock is free again, starts take it as before.
  Inbox inbox;
  auto first = si::acquire(dir_, {"/w", {"scribbet"}}, inbox.callback());
  EXPECT_TRUE(first.primary);
  EXPECT_NE(first.server, nullptr);
}

TEST_F(SingleInstance, PrivateFolderChecks) {
  const std::string fresh = dir_ + "/fresh";
  si::ensure_private_dir(fresh);
  struct stat st{};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  // mkdir() applies the umask to its mode, so chmod() sets the exact bits the check is to see.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  EXPECT_THROW(si::ensure_private_dir(open), std::runtime_error);

  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  // The link leads to a folder that passes on its own, so it is refused for being a link.
  EXPECT_THROW(si::ensure_private_dir(link), std::runtime_error);

  const std::string file = dir_ + "/file";
  { FILE* f = fopen(file.c_str(), "w"); fclose(f); }
  EXPECT_THROW(si::ensure_private_dir(file), std::runtime_error);
}

TEST_F(SingleInstance, InstanceFolderFallsBackToAPrivateTemporaryFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  const std::string got = si::instance_dir("dev.example.test");
  // A temporary folder is shared between users, hence the user id in the name; the runtime folder
  // further down needs none.
  EXPECT_EQ(got, dir_ + "/dev.example.test-" + std::to_string(getuid()));
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(si::instance_dir("dev.example.test"), dir_ + "/dev.example.test");
  // The environment belongs to the whole process, so later tests need the earlier value back, or
  // the variable unset if it was unset before.
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
}

TEST_F(SingleInstance, AFolderPlantedUnderTheSharedNameGivesAPrivateFolderOfItsOwn) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  const std::string shared = dir_ + "/dev.example.test-" + std::to_string(getuid());
  struct Planted {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  std::vector<Planted> cases{{"open to others", 0777, getuid()}};
  // Only root may give a folder to another user, so this case is left out in an ordinary run.
  if (getuid() == 0) cases.push_back({"another user's", 0700, 4321});
  for (const auto& c : cases) {
    fs::remove_all(shared);
    ASSERT_EQ(mkdir(shared.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(chown(shared.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    const std::string got = si::instance_dir("dev.example.test");
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix: the shared name, a dash, then something more.
    EXPECT_EQ(got.rfind(shared + "-", 0), 0u) << c.name << ": " << got;
    struct stat st{};
    // lstat() does not follow links, so a link to a private folder would fail the directory check
    // below.
    ASSERT_EQ(lstat(got.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    EXPECT_EQ(st.st_uid, getuid()) << c.name;
    Inbox inbox;
    EXPECT_TRUE(si::acquire(got, {"/w", {"scribbet"}}, inbox.callback()).primary) << c.name;
  }
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
}

}  // namespace
