// The asynchronous runtime: a pool of task threads for command bodies and background work, a
// pool of threads for work that blocks, and the hop back to the main thread, where every GTK and
// WebKit call must run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class ThreadPool {
 public:
  // Throws std::system_error when a thread cannot be started (none is left running then).
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();  // finishes the queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();
  void stop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
  Runtime();
  // A task of the asynchronous runtime (command bodies, the second-start task, update work).
  void spawn(std::function<void()> task);
  // Work that blocks for long (external programs, waiting for an export window).
  void spawn_blocking(std::function<void()> job);

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

// Runs `fn` on the thread of the default GLib main context: at once when called there, else as
// soon as the main loop gets to it.
void run_on_main(std::function<void()> fn);

}  // namespace host
