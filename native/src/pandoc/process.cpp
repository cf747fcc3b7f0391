/*
 * Runs one child process from start to end and turns its failures into command errors. run_pandoc
 * makes three pipes, spawns the child as the leader of its own process group, then loops on one
 * thread: it feeds the input, drains both outputs and polls for the exit until the deadline. A
 * descriptor of -1 means that stream is finished, and the loop ends normally once the child is
 * reaped and both outputs have ended. A nonzero exit code is returned rather than thrown, so
 * callers pass the result to check_exit before they use the output.
 */
#include "src/pandoc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/command_error.h"
#include "src/files/files.h"
#include "src/pandoc/log.h"

extern char** environ;

namespace pandoc {
namespace {

constexpr std::size_t kReadChunk = 8192;

// Setting the descriptor to -1 makes a second close harmless, so the Pipe destructor can run after
// an end was closed early.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

void make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; an
  // inherited write end would hold back the end of the stream. The copies made by dup2 in the
  // child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw host::CommandError("Could not start Pandoc: " + files::system_error_text(errno));
  }
  p.read = fds[0];
  p.write = fds[1];
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Owns the spawn attributes and file actions for the lifetime of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Kills the child's whole process group and reaps the child.
void stop_pandoc(pid_t pid) {
  // A negative pid addresses the whole group, which works because the child was spawned with its
  // own pid as group id. ESRCH means that no process was left to kill.
  if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
    log_warn("could not stop Pandoc: " + files::system_error_text(errno));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    log_warn("could not wait for Pandoc to stop: " + files::system_error_text(errno));
    break;
  }
}

// Reads what is there without blocking; false once the stream has ended (or failed).
bool drain(int fd, std::string& kept, std::size_t cap) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Reading goes on after the cap is reached, only keeping stops: with a cap of 10000, a first
      // chunk of 8192 bytes is kept whole and 1808 bytes of the next.
      const std::size_t room = kept.size() < cap ? cap - kept.size() : 0;
      kept.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    log_warn("could not read the output of Pandoc: " + files::system_error_text(errno));
    return false;
  }
}

// SIGPIPE stays blocked on this thread while it writes to the child, so a child that exits without
// reading its input gives EPIPE instead of ending the program. A SIGPIPE left pending is taken
// before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

PandocOutput run_pandoc(const Command& command, std::string_view input, std::chrono::nanoseconds limit,
                        std::size_t output_cap) {
  // Declared before the pipes so that it is destroyed after them, with SIGPIPE still blocked while
  // they close.
  SigpipeBlocked sigpipe;
  Pipe in, out, err;
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (command.workdir) posix_spawn_file_actions_addchdir_np(&setup.actions, command.workdir->c_str());
  // The child would otherwise inherit the blocked SIGPIPE of this thread, so it gets an empty mask
  // and the default action.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (spawned != 0) throw host::CommandError("Could not start Pandoc: " + files::system_error_text(spawned));
  // The parent must drop its copies of the child's ends. An open out.write here would keep the
  // output from ever ending, and an open in.read would hide that the child stopped reading.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  set_nonblocking(in.write);
  set_nonblocking(out.read);
  set_nonblocking(err.read);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  PandocOutput result;
  std::size_t written = 0;
  int write_error = 0;
  bool exited = false;
  // Closing gives the child its end of input. Left open, the loop would try a write of zero bytes
  // and record it as EIO.
  if (input.empty()) close_fd(in.write);

  for (;;) {
    // The set is rebuilt each round from the ends still open. What poll reports is not used, since
    // the descriptors do not block and each is simply tried; the timeout makes sure that exit and
    // deadline are checked regularly.
    pollfd fds[3];
    nfds_t n = 0;
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[n++] = {err.read, POLLIN, 0};
    if (n > 0) {
      ::poll(fds, n, static_cast<int>(kPollInterval.count()));
    } else {
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kPollInterval).count()));
    }

    if (in.write >= 0) {
      for (;;) {
        const ssize_t w = ::write(in.write, input.data() + written, input.size() - written);
        if (w > 0) {
          written += static_cast<std::size_t>(w);
          if (written == input.size()) {
            close_fd(in.write);
            break;
          }
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        write_error = w < 0 ? errno : EIO;
        close_fd(in.write);
        break;
      }
    }
    if (out.read >= 0 && !drain(out.read, result.output, output_cap)) close_fd(out.read);
    if (err.read >= 0 && !drain(err.read, result.errors, kErrorCap)) close_fd(err.read);

    // The child is reaped once only; after that its pid must not be waited for again.
    if (!exited) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r < 0 && errno != EINTR) {
        const int e = errno;
        stop_pandoc(pid);
        throw host::CommandError(files::system_error_text(e));
      }
      if (r == pid) {
        exited = true;
        // A child ended by SIGKILL, signal 9, gives 137.
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Whatever input is left will never be read.
        if (in.write >= 0) {
          if (written < input.size() && write_error == 0) write_error = EPIPE;
          close_fd(in.write);
        }
      }
    }
    // The exit alone is not enough, because output may still be in the pipes or a process the
    // child started may hold them open.
    if (exited && out.read < 0 && err.read < 0) break;

    if (std::chrono::steady_clock::now() >= deadline) {
      if (exited) {
        // The child is gone, but something it started still holds its output open.
        if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) log_warn("could not stop Pandoc: " + files::system_error_text(errno));
      } else {
        stop_pandoc(pid);
      }
      // Rounded down to whole seconds, so a limit of 1500 ms is reported as 1.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      throw host::CommandError("Pandoc did not finish within " + std::to_string(seconds) + " seconds");
    }
  }

  // With a nonzero code the write error is dropped, leaving check_exit to report Pandoc's own
  // message.
  if (write_error != 0 && result.code == 0) {
    throw host::CommandError("Pandoc's input could not be written: " + files::system_error_text(write_error));
  }
  return result;
}

void check_exit(const PandocOutput& result) {
  if (result.code == 0) return;
  // Error output of white space alone trims to nothing and gives the short text.
  const std::string errors = trimmed_text(result.errors);
  std::string text = "Pandoc failed (exit code " + std::to_string(result.code) + ")";
  if (!errors.empty()) text += ": " + errors;
  throw host::CommandError(text);
}

}  // namespace pandoc
