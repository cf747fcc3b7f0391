#include "host/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until end of stream, at most `cap` + 1 bytes; false on error or time-out.
bool read_all(int fd, std::string& out, std::size_t cap) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return true;
  }
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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
  ensure_private_dir(dir);
  return dir;
}

Server::Server(int listenFd, std::string socketPath, Callback callback)
    : listenFd_(listenFd), socketPath_(std::move(socketPath)), callback_(std::move(callback)) {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error(os_error("cannot create pipe", errno));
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
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }
}

void Server::handle(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
  set_timeout(fd, 2);
  std::string data;
  if (!read_all(fd, data, kMaxMessage)) return;
  auto message = decode(data);
  if (!message) return;
  write_all(fd, "ok");
  if (callback_) callback_(std::move(*message));
}

Acquired acquire(const std::string& dir, const Message& mine, Server::Callback onMessage) {
  const std::string lockPath = dir + "/instance.lock";
  const std::string sockPath = dir + "/instance.sock";
  const auto addr = socket_address(sockPath);
  const std::string wire = encode(mine);
  if (wire.size() > kMaxMessage) throw std::runtime_error("the start arguments are too long to hand over");

  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) throw std::runtime_error(os_error("cannot open " + lockPath, errno));
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error(os_error("cannot lock " + lockPath, errno));
  }

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) throw std::runtime_error(os_error("cannot create socket", errno));
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    set_timeout(client.fd, 5);
    std::string reply;
    if (!write_all(client.fd, wire) || ::shutdown(client.fd, SHUT_WR) != 0 || !read_all(client.fd, reply, 16) ||
        reply != "ok") {
      throw std::runtime_error("the running instance did not take the start arguments");
    }
    return Acquired{false, nullptr};
  }
  const int err = errno;
  if (err != ECONNREFUSED && err != ENOENT) throw std::runtime_error(os_error("cannot reach " + sockPath, err));

  // Nobody listens: a socket left behind by a process that ended without cleaning up.
  struct stat st{};
  if (::lstat(sockPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(sockPath + " is not a socket");
    ::unlink(sockPath.c_str());
  }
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
