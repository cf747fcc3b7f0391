/*
 * Exercises host pieces that need no window: a responder's single answer, the choice of windows
 * that get the bridge, channel references and percent decoding. The responder tests record each
 * callback in a Seen and then check what it holds.
 */
#include <gtest/gtest.h>

#include "host/app.h"

namespace {

struct Seen {
  int calls = 0;
  bool ok = false;
  std::string payload;
};

// The callback writes through a reference, so the Seen must outlive the responder, which may still
// answer while it is being destroyed.
std::shared_ptr<host::Responder> make(Seen& seen) {
  return std::make_shared<host::Responder>([&seen](bool ok, std::string payload, std::string) {
    ++seen.calls;
    seen.ok = ok;
    seen.payload = std::move(payload);
  });
}

TEST(Responder, AnswersExactlyOnce) {
  Seen seen;
  auto r = make(seen);
  r->reject("Could not read the file");
  r->resolve(42);
  r->reject("second");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.payload, "Could not read the file");
}

TEST(Responder, ValueIsSerialisedAsJson) {
  Seen seen;
  make(seen)->resolve(host::json{{"modifiedMs", 5}, {"size", 3}});
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(host::json::parse(seen.payload), (host::json{{"modifiedMs", 5}, {"size", 3}}));
}

TEST(Responder, DroppedWithoutAnswerRejectsTheCall) {
  Seen seen;
  { auto r = make(seen); }
  // The responder went out of scope unanswered, and its end alone made this one call, with a
  // non-empty error text.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.ok);
  EXPECT_FALSE(seen.payload.empty());
}

TEST(Bridge, ExportWindowsGetNoBridge) {
  EXPECT_FALSE(host::window_gets_bridge("export-1"));
  EXPECT_FALSE(host::window_gets_bridge("export-"));
  EXPECT_TRUE(host::window_gets_bridge("main"));
  EXPECT_TRUE(host::window_gets_bridge("doc-3"));
  EXPECT_TRUE(host::window_gets_bridge("preferences"));
}

TEST(Channel, OnlyAChannelObjectIsAReference) {
  EXPECT_TRUE(host::Channel::is_reference(host::json{{"__channel", 7}}));
  EXPECT_FALSE(host::Channel::is_reference(host::json{{"__channel", "7"}}));
  // One extra key is enough to make the object ordinary data.
  EXPECT_FALSE(host::Channel::is_reference(host::json{{"__channel", 7}, {"x", 1}}));
  EXPECT_FALSE(host::Channel::is_reference(7));
}

TEST(PercentDecode, DecodesEscapesAndKeepsEverythingElse) {
  EXPECT_EQ(host::percent_decode("%2Fhome%2Fu%2F%C3%BC%20a.png"), "/home/u/\xC3\xBC a.png");
  EXPECT_EQ(host::percent_decode("100%"), "100%");
  EXPECT_EQ(host::percent_decode("a%2"), "a%2");
  // A malformed escape stays as written and decoding goes on after it: %zz is kept and %41 becomes
  // A.
  EXPECT_EQ(host::percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(host::percent_decode("plain+text"), "plain+text");
}

}  // namespace
