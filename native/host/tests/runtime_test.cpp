#include "host/runtime.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// The address space this process uses now, in bytes.
rlim_t used_address_space() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * 4096;
}

// Leaves room for a few thread stacks only, then builds a pool of many threads. Exits 7 when the pool
// reports that a thread could not start, 0 when all started.
[[noreturn]] void build_pool_with_little_address_space() {
  const rlim_t room = used_address_space() + (rlim_t{48} << 20);
  rlimit limit{};
  limit.rlim_cur = room;
  limit.rlim_max = room;
  setrlimit(RLIMIT_AS, &limit);
  try {
    host::ThreadPool pool(64);
  } catch (const std::system_error&) {
    std::_Exit(7);
  }
  std::_Exit(0);
}

TEST(ThreadPool, RunsEveryJobBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    host::ThreadPool pool(3);
    for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
}

TEST(ThreadPoolDeathTest, AThreadThatCannotStartIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than this test leaves";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Room for a few thread stacks only: the pool's later threads fail to start.
  EXPECT_EXIT(build_pool_with_little_address_space(), testing::ExitedWithCode(7), "");
#endif
}

}  // namespace
