#include "host/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace host::single_instance {
namespace {

std::string os_error(const std::string& what, int err) {
  return what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(), at least 0.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms_left(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Sends all of `data` on a non-blocking socket before the deadline.
bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads a non-blocking socket until end of stream, at most `cap` + 1 bytes, before the deadline.
bool receive_all(int fd, std::string& out, std::size_t cap, Clock::time_point deadline) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_ready(fd, POLLIN, deadline)) return false;
      continue;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return true;
  }
}

// Whether the process `pid` has ended (gone, or a zombie waiting to be reaped).
bool process_ended(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return errno == ENOENT;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// Removes a socket file nobody serves any longer; throws when something else stands there.
void remove_stale_socket(const std::string& sockPath) {
  struct stat st{};
  if (::lstat(sockPath.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(sockPath + " is not a socket");
  ::unlink(sockPath.c_str());
}

}  // namespace

std::string encode(const Message& message) {
  std::string out = message.cwd;
  out.push_back('\0');
  for (const auto& a : message.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<Message> decode(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxMessage || bytes.back() != '\0') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    parts.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  Message m;
  m.cwd = std::move(parts.front());
  m.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return m;
}

void ensure_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(os_error("cannot create " + path, errno));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error(os_error("cannot inspect " + path, errno));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) throw std::runtime_error(path + " is not a folder");
  if (st.st_uid != ::getuid()) throw std::runtime_error(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) throw std::runtime_error(path + " is open to other users");
}

std::string instance_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string dir = std::string(runtime) + "/" + identifier;
    ensure_private_dir(dir);
    return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  std::string dir = base + "/" + identifier + "-" + std::to_string(::getuid());
  try {
    ensure_private_dir(dir);
    return dir;
  } catch (const std::runtime_error& e) {
    // Someone else's folder under the shared name: a folder of our own, which later starts cannot find.
    std::string pattern = dir + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error(os_error(std::string(e.what()) + "; cannot create a folder in " + base, errno));
    std::fprintf(stderr, "scribbet: %s; later starts open their own windows (%s)\n", e.what(), pattern.c_str());
    ensure_private_dir(pattern);
    return pattern;
  }
}

Server::Server(int listenFd, std::string socketPath, Callback callback)
    : listenFd_(listenFd), socketPath_(std::move(socketPath)), callback_(std::move(callback)) {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error(os_error("cannot create pipe", errno));
  ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);  // a client gone before accept()
  thread_ = std::thread([this] { serve(); });
}

Server::~Server() {
  char b = 0;
  (void)!::write(wakeFds_[1], &b, 1);
  thread_.join();
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
}

void Server::serve() {
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string data;
  };
  std::vector<Connection> connections;
  auto drop = [&](std::size_t i) {
    ::close(connections[i].fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {connections.size() < kMaxConnections ? listenFd_ : -1, POLLIN, 0}};
    Clock::time_point next = Clock::now() + std::chrono::hours(1);
    for (const auto& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    if (::poll(fds.data(), fds.size(), ms_left(next)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;

    // Connections first (their indices match `fds` from 2 on), from the back so that dropping is safe.
    for (std::size_t i = connections.size(); i-- > 0;) {
      Connection& c = connections[i];
      if (fds[i + 2].revents == 0) {
        if (Clock::now() >= c.deadline) drop(i);  // too slow in all: the sender is told nothing
        continue;
      }
      char buf[8192];
      ssize_t n;
      while ((n = ::recv(c.fd, buf, sizeof buf, 0)) > 0 && c.data.size() <= kMaxMessage) {
        c.data.append(buf, static_cast<std::size_t>(n));
      }
      const bool ended = n == 0;
      if (!ended && (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        drop(i);
        continue;
      }
      if (c.data.size() > kMaxMessage) {
        drop(i);
        continue;
      }
      if (!ended) {
        if (Clock::now() >= c.deadline) drop(i);
        continue;
      }
      auto message = decode(c.data);
      // The start is carried out only when its sender got the reply: a sender that gave up is told
      // nothing and has done whatever it does without us.
      const bool told = message && ::send(c.fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT) == 2;
      drop(i);
      if (told && callback_) callback_(std::move(*message));
    }

    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        continue;
      }
      connections.push_back({fd, Clock::now() + kConnectionDeadline, {}});
    }
  }
  for (auto& c : connections) ::close(c.fd);
}

Acquired acquire(const std::string& dir, const Message& mine, Server::Callback onMessage,
                 std::chrono::milliseconds deadline) {
  const std::string lockPath = dir + "/instance.lock";
  const std::string sockPath = dir + "/instance.sock";
  const auto addr = socket_address(sockPath);
  const std::string wire = encode(mine);
  if (wire.size() > kMaxMessage) throw std::runtime_error("the start arguments are too long to hand over");

  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) throw std::runtime_error(os_error("cannot open " + lockPath, errno));
  // A start holds the lock only for its connect-or-listen step, a hand-over at most `deadline`: a
  // lock held past twice that belongs to a process that hangs, and this start then runs on its own
  // rather than wait for ever.
  const auto lockUntil = Clock::now() + 2 * deadline;
  while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw std::runtime_error(os_error("cannot lock " + lockPath, errno));
    if (Clock::now() >= lockUntil) {
      std::fprintf(stderr, "scribbet: another process holds %s; this start runs on its own and later starts open "
                   "their own windows\n", lockPath.c_str());
      return Acquired{true, nullptr};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) throw std::runtime_error(os_error("cannot create socket", errno));
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    const auto until = Clock::now() + deadline;
    ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
    std::string reply;
    if (send_all(client.fd, wire, until) && ::shutdown(client.fd, SHUT_WR) == 0 &&
        receive_all(client.fd, reply, 16, until) && reply == "ok") {
      return Acquired{false, nullptr};
    }
    // No answer: when the process that listens has ended (its socket lives on in a process it
    // left behind), this start takes its place. One that runs and does not answer (stopped, or
    // hanging) is left alone, and this start runs on its own, as when the lock stays held: its
    // files open here rather than nowhere. The connection closes on return, so the other process,
    // should it go on later, finds nobody to tell and does not open them a second time.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !process_ended(peer.pid)) {
      std::fprintf(stderr, "scribbet: the running instance did not take the start arguments; this start runs on its "
                   "own and later starts open their own windows\n");
      return Acquired{true, nullptr};
    }
  } else {
    const int err = errno;
    if (err != ECONNREFUSED && err != ENOENT) throw std::runtime_error(os_error("cannot reach " + sockPath, err));
  }

  // Nobody serves the socket: one left behind by a process that ended without cleaning up.
  remove_stale_socket(sockPath);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) throw std::runtime_error(os_error("cannot create socket", errno));
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (bound != 0) throw std::runtime_error(os_error("cannot bind " + sockPath, bindErr));
  if (::listen(listener.fd, 16) != 0) throw std::runtime_error(os_error("cannot listen on " + sockPath, errno));
  Acquired acquired;
  acquired.primary = true;
  acquired.server = std::make_unique<Server>(listener.release(), sockPath, std::move(onMessage));
  return acquired;  // the lock is released when `lock` closes
}

}  // namespace host::single_instance
