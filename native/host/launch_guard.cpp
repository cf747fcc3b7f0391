#include "host/launch_guard.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>

namespace host {
namespace {

using RecvMsg = ssize_t (*)(int, msghdr*, int);

std::atomic<RecvMsg> g_recvmsg{nullptr};

RecvMsg real_recvmsg() {
  RecvMsg found = g_recvmsg.load(std::memory_order_acquire);
  if (!found) {
    found = reinterpret_cast<RecvMsg>(dlsym(RTLD_NEXT, "recvmsg"));
    g_recvmsg.store(found, std::memory_order_release);
  }
  return found;
}

// Pids are at most 2^22 on Linux: this one belongs to no process, so that signals WebKit sends it
// (it kills a process it gives up on) reach nobody.
constexpr pid_t kNoProcess = INT_MAX;

// A read of one byte with room for the sender's credentials (`room`: the control length asked
// for, before the read set it to what came): the shape of WebKit's read of a starting process's pid.
bool reads_a_pid(const msghdr* msg, std::size_t room) {
  if (!msg || msg->msg_iovlen != 1 || !msg->msg_iov || msg->msg_iov[0].iov_len != 1) return false;
  return msg->msg_control && room >= CMSG_SPACE(sizeof(ucred));
}

// WebKit's pid socket: its end of an unnamed pair of sequenced-packet sockets that passes the
// sender's credentials. A socket with a name, or of another kind, can hear from other processes.
bool is_pid_socket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return false;
  int passes = 0;
  length = sizeof passes;
  if (getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passes, &length) != 0 || passes == 0) return false;
  sockaddr_un name{};
  length = sizeof name;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) return false;
  return name.sun_family == AF_UNIX && length == sizeof name.sun_family;
}

}  // namespace

void guard_web_process_launches() { real_recvmsg(); }

}  // namespace host

// The dynamic linker binds WebKit's calls of recvmsg to this definition of the program. Every read
// goes to the C library's; only the end of a pid socket before its pid came is answered otherwise:
// one byte and credentials that name no process, with this process's own user and group. A
// message that came, even an empty one, comes with the credentials the system gives it and is
// never changed.
extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  const std::size_t room = msg ? msg->msg_controllen : 0;
  const ssize_t read = host::real_recvmsg()(fd, msg, flags);
  if (read != 0 || !host::reads_a_pid(msg, room) || msg->msg_controllen != 0 || !host::is_pid_socket(fd)) return read;
  static_cast<char*>(msg->msg_iov[0].iov_base)[0] = '\0';
  msg->msg_controllen = CMSG_SPACE(sizeof(ucred));
  cmsghdr* header = CMSG_FIRSTHDR(msg);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_CREDENTIALS;
  header->cmsg_len = CMSG_LEN(sizeof(ucred));
  const ucred nobody{host::kNoProcess, getuid(), getgid()};
  std::memcpy(CMSG_DATA(header), &nobody, sizeof nobody);
  msg->msg_flags = 0;
  return 1;
}
