/*
 * Parses minisign public keys and checks update packages against them. Both inputs are Base64
 * around a whole text file whose key or signature lines are Base64 again, so each is decoded
 * twice. Verification goes from the key id to the package signature, then to the trusted comment,
 * and only then to the version in that comment. Each refusal throws, so returning normally means
 * that every check passed.
 */
#include "src/updates/signature.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "host/command_error.h"

namespace updates {
namespace {

// Decoded data is never longer than its Base64 text, so a buffer of the input's size is enough.
// Whitespace is skipped; other stray characters make the decoding fail.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Empty lines in the middle are kept so that line positions stay meaningful, while a final newline
// adds no line: "a\nb\n" gives two. A trailing carriage return is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

[[noreturn]] void fail(const char* text) { throw host::CommandError(text); }

bool has_word(std::string_view text, std::string_view word) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

PublicKey read_public_key(std::string_view base64_file) {
  if (sodium_init() < 0) fail(kBadKey);
  const auto file = from_base64(base64_file);
  if (!file) fail(kBadKey);
  const auto lines = lines_of(*file);
  if (lines.size() < 2) fail(kBadKey);
  const auto raw = from_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key, which
  // gives the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) fail(kBadKey);
  PublicKey key;
  std::memcpy(key.keyId.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

void verify_signature(std::string_view data, std::string_view signature, const PublicKey& key,
                      const std::string& version) {
  if (sodium_init() < 0) fail(kBadSignature);
  const auto file = from_base64(signature);
  if (!file) fail(kBadSignature);
  const auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || lines[2].compare(0, kTrusted.size(), kTrusted) != 0) fail(kBadSignature);
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // The signature line holds 2 bytes of tag, 8 of key id and 64 of signature, 74 in all. The exact
  // size makes the fixed offsets below valid.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) fail(kBadSignature);
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) fail(kBadSignature);
  // Comparing ids first lets a package signed by someone else be reported as such, not as a
  // damaged one.
  if (std::memcmp(sig->data() + 2, key.keyId.data(), 8) != 0) fail(kOtherKey);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  int verified;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                           key.key.data());
  }
  if (verified != 0) fail(kNotVerified);

  const std::string trusted = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this one package signature.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    fail(kBadTrustedComment);
  }
  // The version is read only after the comment has verified, since until then anyone could have
  // edited it.
  if (!has_word(trusted, "version:" + version)) {
    throw host::CommandError("The update signature is for another version than " + version);
  }
}

}  // namespace updates
