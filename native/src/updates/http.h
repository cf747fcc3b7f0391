// HTTPS requests of the updater: HTTPS only (redirects included), peer and host verified, bounded
// in time and in size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace updates {

struct HttpRequest {
  std::string url;
  std::chrono::seconds limit{15};
  std::size_t cap = 0;  // the most bytes the answer's body may have
  // Certificates to trust instead of the system's; tests only.
  std::optional<std::string> caFile;
  // Called after each received chunk with the bytes so far and the announced length, if any.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// Throws host::CommandError: "The update server could not be reached: <reason>", or
// "The answer of the update server is larger than <N> bytes".
HttpAnswer https_get(const HttpRequest& request);

}  // namespace updates
