#include "host/clipboard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string markup(const std::string& bytes) {
  return host::markup_text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(ClipboardMarkup, ReadsUtf8AndUtf16OffersAsUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"<b>caf\xC3\xA9</b>", "<b>caf\xC3\xA9</b>"},
      {"\xEF\xBB\xBF<p>x</p>", "<p>x</p>"},
      {std::string("\xFF\xFE<\0b\0>\0\xE9\0", 10), "<b>\xC3\xA9"},
      {std::string("\xFE\xFF\0<\0b\0>\0\xE9", 10), "<b>\xC3\xA9"},
      // An odd byte at the end of UTF-16 is dropped; bad UTF-8 becomes replacement characters.
      {std::string("\xFF\xFEx\0y", 5), "x"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(markup(c.bytes), c.text) << c.bytes;
}

}  // namespace
