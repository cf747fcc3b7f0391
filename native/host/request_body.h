// The body of a request to the program's scheme, read with a bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace host {

struct RequestBody {
  // The bytes; none where reading failed part way, or where the body was longer than the bound.
  std::optional<std::string> bytes;
  // The body was longer than the bound: it was not kept, and not read past the bound.
  bool tooLong = false;
};

// Reads `in` (none: an empty body) to its end. With a `limit`, a body whose `declared` length
// (its Content-Length) is larger is refused before any of it is read, and one that turns out
// larger is refused at the first byte past the limit.
RequestBody read_request_body(GInputStream* in, std::optional<std::uint64_t> declared, std::optional<std::uint64_t> limit);

}  // namespace host
