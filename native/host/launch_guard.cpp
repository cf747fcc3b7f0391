#include "host/launch_guard.h"

#include <dlfcn.h>
#include <sys/socket.h>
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
// for, before the read set it to what came), on a socket that passes them: the shape of WebKit's
// read of a starting process's pid.
bool reads_a_pid(int fd, const msghdr* msg, std::size_t room) {
  if (!msg || msg->msg_iovlen != 1 || !msg->msg_iov || msg->msg_iov[0].iov_len != 1) return false;
  if (!msg->msg_control || room < CMSG_SPACE(sizeof(ucred))) return false;
  int passes = 0;
  socklen_t length = sizeof passes;
  return getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passes, &length) == 0 && passes != 0;
}

}  // namespace

void guard_web_process_launches() { real_recvmsg(); }

}  // namespace host

// The dynamic linker binds WebKit's calls of recvmsg to this definition of the program. Every read
// goes to the C library's; only the end of a pid socket before its pid came is answered otherwise:
// one byte and credentials that name no process.
extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  const std::size_t room = msg ? msg->msg_controllen : 0;
  const ssize_t read = host::real_recvmsg()(fd, msg, flags);
  if (read != 0 || !host::reads_a_pid(fd, msg, room)) return read;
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
