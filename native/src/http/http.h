// Bounded HTTP GET requests: only the schemes a caller allows (redirects included), peer and host
// verified for HTTPS, bounded in time and in size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace http {

struct Request {
  std::string url;
  std::string protocols = "https";  // curl's list, such as "http,https"
  std::chrono::seconds limit{15};   // the whole request
  std::chrono::seconds connectLimit{15};
  std::size_t cap = 0;  // the most bytes the answer's body may have
  std::string agent;
  // Certificates to trust instead of the system's; tests only.
  std::optional<std::string> caFile;
  // Called after each received chunk with the bytes so far and the announced length, if any.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct Answer {
  long status = 0;
  std::string body;
  std::string contentType;  // as the server named it; empty when it named none
};

// Why a request failed: its body passed the cap, or the reason curl gives.
class Failure : public std::runtime_error {
 public:
  Failure(bool tooLarge, const std::string& reason) : std::runtime_error(reason), tooLarge(tooLarge) {}
  bool tooLarge;
};

// Throws Failure.
Answer get(const Request& request);

}  // namespace http
