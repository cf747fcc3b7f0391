#include "host/request_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A body of `size` bytes, read with the declared length and limit given; answers what was kept,
// whether it was too long, and how far the stream was read.
struct Read {
  std::optional<std::size_t> kept;
  bool tooLong;
  std::uint64_t readUpTo;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* out) {
  *out << "{kept " << (r.kept ? std::to_string(*r.kept) : "none") << ", tooLong " << r.tooLong << ", read up to "
       << r.readUpTo << "}";
}

Read read(std::size_t size, std::optional<std::uint64_t> declared, std::optional<std::uint64_t> limit) {
  const std::string bytes(size, 'x');
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* in = g_memory_input_stream_new_from_bytes(data);
  const host::RequestBody body = host::read_request_body(in, declared, limit);
  const auto at = static_cast<std::uint64_t>(g_seekable_tell(G_SEEKABLE(in)));
  g_object_unref(in);
  g_bytes_unref(data);
  if (body.bytes) EXPECT_EQ(*body.bytes, std::string(body.bytes->size(), 'x'));
  return {body.bytes ? std::optional(body.bytes->size()) : std::nullopt, body.tooLong, at};
}

// A body over the limit is refused by its declared length before a byte is read, and one that
// declares less (or nothing) is never read further than one byte past the limit.
TEST(RequestBody, IsNeverReadPastItsLimit) {
  constexpr std::uint64_t kLimit = 4 << 20;
  constexpr std::size_t kLarge = 12 << 20;
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::uint64_t> declared;
    std::optional<std::uint64_t> limit;
    Read expected;
  };
  const Case cases[] = {
      {"declared over the limit", kLarge, kLarge, kLimit, {std::nullopt, true, 0}},
      {"not declared, longer", kLarge, std::nullopt, kLimit, {std::nullopt, true, kLimit + 1}},
      {"declared shorter than it is", kLarge, 10, kLimit, {std::nullopt, true, kLimit + 1}},
      {"exactly the limit", kLimit, kLimit, kLimit, {kLimit, false, kLimit}},
      {"no limit", kLarge, kLarge, std::nullopt, {kLarge, false, kLarge}},
      {"empty", 0, 0, kLimit, {0, false, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.size, c.declared, c.limit), c.expected) << c.name;
  }
}

TEST(RequestBody, NoStreamIsAnEmptyBody) {
  const host::RequestBody body = host::read_request_body(nullptr, std::nullopt, 1);
  EXPECT_EQ(body.bytes, std::optional<std::string>(""));
  EXPECT_FALSE(body.tooLong);
}

}  // namespace
