#include "host/request_body.h"

#include <algorithm>

namespace host {

RequestBody read_request_body(GInputStream* in, std::optional<std::uint64_t> declared, std::optional<std::uint64_t> limit) {
  if (!in) return {std::string(), false};
  if (limit && declared && *declared > *limit) return {std::nullopt, true};
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the limit is enough to know the body is too long.
    std::size_t want = sizeof buf;
    if (limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *limit + 1 - out.size()));
    const gssize n = g_input_stream_read(in, buf, want, nullptr, nullptr);
    if (n < 0) return {std::nullopt, false};
    if (n == 0) return {std::move(out), false};
    out.append(buf, static_cast<std::size_t>(n));
    if (limit && out.size() > *limit) return {std::nullopt, true};
  }
}

}  // namespace host
