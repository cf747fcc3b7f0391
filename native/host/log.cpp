/*
 * Builds each record as one whole line first, then writes and flushes it under a lock that both
 * levels share, so that records of several threads do not mix.
 */
#include "host/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace host {
namespace {

void write(std::string_view level, std::string_view target, std::string_view text) {
  static std::mutex lock;
  std::string line;
  line.append(level).append(" ").append(target).append(": ").append(text).append("\n");
  std::lock_guard guard(lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void log_warn(std::string_view target, std::string_view text) { write("WARN", target, text); }
void log_info(std::string_view target, std::string_view text) { write("INFO", target, text); }

}  // namespace host
