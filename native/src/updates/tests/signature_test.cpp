/*
 * Tests signature checking with keys and signatures made for each run in a temporary tree. One
 * package is signed in several ways, and each table row changes a single aspect, such as a byte,
 * the key, the version or the comment, and names the error expected. The second test covers the
 * decoding of public keys alone.
 */
#include <string>

#include <gtest/gtest.h>

#include "src/updates/signature.h"
#include "src/updates/tests/update_fixture.h"

namespace updates {
namespace {

using testing::base64;
using testing::error_of;
using testing::make_key;
using testing::read_file;
using testing::sign;
using testing::TempTree;

// Replaces one character of the Base64 line `line` (0-based) of a Base64-wrapped .minisig file.
std::string with_line(const std::string& signature_b64, int line, const std::string& replacement) {
  std::string file(signature_b64.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), signature_b64.data(), signature_b64.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  file.resize(length);
  std::size_t start = 0;
  // Each step moves just past the next newline, so after `line` steps start is at the beginning of
  // the wanted line.
  for (int i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  const std::size_t end = file.find('\n', start);
  // The whole line is exchanged and the others stay as they were, so an edited trusted comment
  // still carries the old global signature.
  file.replace(start, end - start, replacement);
  return base64(file);
}

TEST(Signature, AcceptsOnlyTheSignedPackageOfItsVersionByItsKey) {
  TempTree tree;
  const PublicKey key = read_public_key(make_key(tree, "release"));
  const PublicKey other = read_public_key(make_key(tree, "other"));
  tree.file("pkg", "the new program");
  // The version stands between other words here, which shows that it is found anywhere in the
  // comment.
  const std::string prehashed = sign(tree, "release", tree.at("pkg"), "timestamp:1 version:0.2.0 file:pkg");
  const std::string legacy = sign(tree, "release", tree.at("pkg"), "version:0.2.0", true);
  const std::string old_version = sign(tree, "release", tree.at("pkg"), "version:0.1.9");
  const std::string by_other = sign(tree, "other", tree.at("pkg"), "version:0.2.0");
  const std::string data = read_file(tree.at("pkg"));
  std::string flipped = data;
  // Flipping the lowest bit turns the space after "the" into "!", so the length stays the same and
  // only the content differs.
  flipped[3] ^= 1;

  // An empty error means that verification must succeed.
  const struct {
    std::string what, data, signature, version, error;
  } cases[] = {
      {"prehashed", data, prehashed, "0.2.0", ""},
      {"legacy", data, legacy, "0.2.0", ""},
      {"a flipped byte", flipped, prehashed, "0.2.0", kNotVerified},
      {"a flipped byte, legacy", flipped, legacy, "0.2.0", kNotVerified},
      {"another key", data, by_other, "0.2.0", kOtherKey},
      {"an older version replayed", data, old_version, "0.2.0", "The update signature is for another version than 0.2.0"},
      {"a longer version", data, prehashed, "0.2.0.1", "The update signature is for another version than 0.2.0.1"},
      {"an edited trusted comment", data, with_line(prehashed, 2, "trusted comment: version:0.3.0"), "0.3.0",
       kBadTrustedComment},
      {"not Base64", data, "%%%", "0.2.0", kBadSignature},
      {"too few lines", data, base64("untrusted comment: x\nRWQ=\n"), "0.2.0", kBadSignature},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { verify_signature(c.data, c.signature, key, c.version); }), c.error) << c.what;
  }
  // The package and signature are good, but the verifying key is not the signer's, so the key id
  // comparison refuses them.
  EXPECT_EQ(error_of([&] { verify_signature(data, prehashed, other, "0.2.0"); }), kOtherKey);
}

TEST(Signature, PublicKeyForms) {
  TempTree tree;
  const std::string good = make_key(tree, "k");
  EXPECT_EQ(error_of([&] { read_public_key(good); }), "");
  // The one-line file fails the line count. In the last case the key line has the right tag but
  // decodes to 9 bytes instead of 42.
  for (const std::string bad : {std::string(""), std::string("RWQ"), base64("untrusted comment: x\n"),
                                base64("untrusted comment: x\n" + base64("Ed1234567") + "\n")}) {
    EXPECT_EQ(error_of([&] { read_public_key(bad); }), kBadKey) << bad;
  }
}

}  // namespace
}  // namespace updates
