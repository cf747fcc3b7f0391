// The asynchronous runtime: a pool of task threads for command bodies and background work, a
// pool of threads for work that blocks, and the hop back to the main thread, where every GTK and
// WebKit call must run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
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

// Runs `work` on the main thread and waits for it (at once when called there); answers its
// result, and its exception comes back to the caller. Never call it from the main thread while
// holding a lock that main-thread work takes.
template <class Work>
auto call_on_main(Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  std::promise<Result> done;
  run_on_main([&] {
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        done.set_value();
      } else {
        done.set_value(work());
      }
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  return done.get_future().get();
}

}  // namespace host
