/*
 * Runs jobs on two thread pools and brings work back to the thread of GLib's default main context.
 * Each pool is one queue under a mutex, and its workers take jobs from the front in the order they
 * were posted. An exception from a pool job is logged and the worker goes on.
 */
#include "host/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <glib.h>

namespace host {

ThreadPool::ThreadPool(std::size_t threads) {
  try {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    // A thread that could not start: the threads that did are stopped and joined before the
    // error goes on, as no destructor runs for a pool that was never built.
    stop();
    throw;
  }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker between its check and its wait cannot miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end a worker: it leaves only when the queue is empty, so jobs
      // already posted still run before the join.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "scribbet: a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "scribbet: a background task failed\n");
    }
  }
}

// hardware_concurrency may return 0 when the count is unknown; the floor of 2 still gives a
// working pool.
Runtime::Runtime()
    : tasks_(std::max<std::size_t>(2, std::thread::hardware_concurrency())), blocking_(8) {}

void Runtime::spawn(std::function<void()> task) { tasks_.post(std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

void run_on_main(std::function<void()> fn) {
  // On the heap because the call may return before `fn` has run; the destroy notify deletes it.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "scribbet: main-thread work failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace host
