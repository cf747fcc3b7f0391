#include "host/launch_guard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>

namespace {

// What a read shaped like WebKit's read of a starting process's pid gives: the bytes read, and the
// pid and user of the credentials that came with them (none without credentials).
struct PidRead {
  ssize_t read;
  std::optional<pid_t> pid;
  std::optional<uid_t> uid = std::nullopt;
  bool operator==(const PidRead&) const = default;
};

void PrintTo(const PidRead& r, std::ostream* out) {
  *out << "{read " << r.read << ", pid " << (r.pid ? std::to_string(*r.pid) : "none") << ", uid "
       << (r.uid ? std::to_string(*r.uid) : "none") << "}";
}

PidRead read_pid(int fd) {
  char byte = 'x';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  PidRead result{recvmsg(fd, &msg, 0), std::nullopt};
  if (result.read >= 0 && msg.msg_controllen >= CMSG_LEN(sizeof(ucred))) {
    const cmsghdr* header = CMSG_FIRSTHDR(&msg);
    if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      result.pid = credentials.pid;
      result.uid = credentials.uid;
    }
  }
  return result;
}

// The pid socket WebKit reads, and plain sockets beside it: only the end of a pid socket before its
// pid came is answered with a pid, one no process has; every other read is the system's own.
TEST(LaunchGuard, AnswersOnlyThePidSocketThatEndedBeforeItsPid) {
  host::guard_web_process_launches();
  enum Peer { SendsItsPid, EndsFirst, SendsAByte };
  struct Case {
    const char* name;
    bool passesCredentials;
    Peer peer;
    PidRead expected;
  };
  const Case cases[] = {
      {"a pid that came is read as it came", true, SendsItsPid, {1, ::getpid(), ::getuid()}},
      {"a pid socket that ended first answers a pid no process has, and this process's user", true, EndsFirst,
       {1, INT_MAX, ::getuid()}},
      {"a socket that passes no credentials reads its end as the end", false, EndsFirst, {0, std::nullopt}},
      {"a plain byte without credentials stays so", false, SendsAByte, {1, std::nullopt}},
  };
  for (const Case& c : cases) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0) << c.name;
    const int enable = 1;
    if (c.passesCredentials) {
      ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, SO_PASSCRED, &enable, sizeof enable), 0);
    }
    if (c.peer != EndsFirst) {
      ASSERT_EQ(write(sockets[1], "p", 1), 1) << c.name;
    }
    close(sockets[1]);
    EXPECT_EQ(read_pid(sockets[0]), c.expected) << c.name;
    close(sockets[0]);
  }
}

// Empty messages on sockets that pass credentials are read as the system gives them: no byte, and
// the sender's own pid and user. Another user's process (nobody's, where the test may switch to it)
// sends them, so that an answered user would show.
TEST(LaunchGuard, AnEmptyMessageIsNeverAnsweredForItsSender) {
  host::guard_web_process_launches();
  const uid_t sender = ::getuid() == 0 ? 65534 : ::getuid();
  struct Case {
    const char* name;
    int type;
  };
  const Case cases[] = {
      {"an empty datagram", SOCK_DGRAM},
      {"an empty packet on a pair like the pid socket", SOCK_SEQPACKET},
  };
  for (const Case& c : cases) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, sockets), 0) << c.name;
    const int enable = 1;
    ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, SO_PASSCRED, &enable, sizeof enable), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (sender != ::getuid() && setuid(sender) != 0) _exit(2);
      _exit(send(sockets[1], "", 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    EXPECT_EQ(read_pid(sockets[0]), (PidRead{0, child, sender})) << c.name;
    close(sockets[1]);
    close(sockets[0]);
  }
}

}  // namespace
