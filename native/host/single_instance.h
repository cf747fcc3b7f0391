// Single instance over a Unix-domain socket in a private folder: the first start listens; a later
// start hands its arguments and working folder to it and ends. A lock file serialises the
// connect-or-listen step so that two simultaneous starts cannot both become first.
#pragma once

#include <atomic>
#include <chrono>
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
// How long the first instance gives one connection, from its acceptance to the reply, in all.
inline constexpr std::chrono::milliseconds kConnectionDeadline{2000};
// How long a later start waits for the first instance to take its arguments, in all.
inline constexpr std::chrono::milliseconds kHandOverDeadline{5000};
// How many connections the first instance serves at once; later ones wait to be accepted.
inline constexpr std::size_t kMaxConnections = 32;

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
// absolute folder, else "<temporary folder>/<identifier>-<uid>"; created and checked. When that
// folder cannot be used (another user made it, or opened it to others), a new private folder
// "<temporary folder>/<identifier>-<uid>-XXXXXX": the program starts, alone, without single instance.
std::string instance_dir(const std::string& identifier);

// Accepts hand-overs on a listening socket on a thread of its own until destroyed. Connections
// are served side by side, each for at most kConnectionDeadline; a message is handed to the
// callback only once the reply "ok" has gone out to its sender.
class Server {
 public:
  using Callback = std::function<void(Message)>;
  Server(int listenFd, std::string socketPath, Callback callback);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  void serve();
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

// Becomes the listening first instance in `dir`, or hands `mine` over to the running one within
// `deadline`. A first instance that has ended while its socket still accepts (the process that
// listens is gone) is replaced: this start becomes the first. `onMessage` runs on the server's
// thread for every later start. Throws std::runtime_error when neither works (the folder is
// unusable). When a running first instance does not take the arguments within `deadline` (it is
// stopped, say), or another process holds the lock file past twice `deadline`, this start runs on
// its own: primary, with no server.
Acquired acquire(const std::string& dir, const Message& mine, Server::Callback onMessage,
                 std::chrono::milliseconds deadline = kHandOverDeadline);

}  // namespace host::single_instance
