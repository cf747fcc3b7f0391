// Single instance over a Unix-domain socket in a private folder: the first start listens; a later
// start hands its arguments and working folder to it and ends. A lock file serialises the
// connect-or-listen step so that two simultaneous starts cannot both become first.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace host::single_instance {

// Largest hand-over message accepted (working folder plus arguments).
inline constexpr std::size_t kMaxMessage = 1 << 20;

struct Message {
  std::string cwd;
  std::vector<std::string> args;  // the program name first
  bool operator==(const Message&) const = default;
};

// Wire form: the working folder and each argument, each followed by a NUL byte.
std::string encode(const Message& message);
// Decodes the wire form; nullopt when it is malformed (empty, unterminated) or too large.
std::optional<Message> decode(std::string_view bytes);

// Creates `path` with mode 0700 when missing and checks that it is a directory (not a link)
// owned by this user with no access for group or others; throws std::runtime_error otherwise.
void ensure_private_dir(const std::string& path);

// The folder of the socket and lock: "$XDG_RUNTIME_DIR/<identifier>" when XDG_RUNTIME_DIR is an
// absolute folder, else "<temporary folder>/<identifier>-<uid>"; created and checked.
std::string instance_dir(const std::string& identifier);

// Accepts hand-overs on a listening socket on a thread of its own until destroyed.
class Server {
 public:
  using Callback = std::function<void(Message)>;
  Server(int listenFd, std::string socketPath, Callback callback);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  void serve();
  void handle(int fd);
  int listenFd_;
  int wakeFds_[2] = {-1, -1};
  std::string socketPath_;
  Callback callback_;
  std::thread thread_;
};

struct Acquired {
  bool primary = false;             // true: this process is the first and now listens
  std::unique_ptr<Server> server;   // set when primary
};

// Becomes the listening first instance in `dir`, or hands `mine` over to the running one.
// `onMessage` runs on the server's thread for every later start. Throws std::runtime_error when
// neither works (the folder is unusable, the running instance does not answer).
Acquired acquire(const std::string& dir, const Message& mine, Server::Callback onMessage);

}  // namespace host::single_instance
