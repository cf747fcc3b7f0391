/*
 * Checks which addresses host::is_web_url accepts, from a table of plain strings; nothing is
 * opened.
 */
#include "host/opener.h"

#include <gtest/gtest.h>

namespace {

TEST(Opener, OpensOnlyWebAndMailAddresses) {
  struct Case {
    const char* url;
    bool opens;
  };
  // The scheme alone is not enough: "https:" needs its slashes and something after them, "mailto:"
  // needs an address, and a space or newline refuses the whole text.
  const Case cases[] = {
      {"https://example.org/a?b=1", true},
      {"HTTP://example.org", true},
      {"mailto:a@b.c", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,x", false},
      {"https:example.org", false},
      {"https://", false},
      {"mailto:", false},
      {"notes.md", false},
      {":x", false},
      {"https://a.b/ c", false},
      {"https://a.b/\nfile:///x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host::is_web_url(c.url), c.opens) << c.url;
}

}  // namespace
