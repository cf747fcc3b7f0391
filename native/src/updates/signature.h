// Minisign signatures (Ed25519) of update packages, checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace updates {

// Texts of refused signatures.
inline constexpr char kBadKey[] = "The update public key is not a minisign public key";
inline constexpr char kBadSignature[] = "The update signature is not a minisign signature";
inline constexpr char kOtherKey[] = "The update is signed with another key";
inline constexpr char kNotVerified[] = "The update signature does not match the package";
inline constexpr char kBadTrustedComment[] = "The update signature's trusted comment does not verify";

struct PublicKey {
  std::array<unsigned char, 8> keyId;
  std::array<unsigned char, 32> key;
};

// The key of a public-key file given as Base64 of the whole file (its untrusted comment line and
// its key line). Throws host::CommandError(kBadKey).
PublicKey read_public_key(std::string_view base64_file);

// Checks `signature` (Base64 of a whole .minisig file) of `data` with `key`: the key ids match, the
// signature over the data verifies (prehashed "ED" with BLAKE2b-512, or legacy "Ed"), and the global
// signature over the signature and the trusted comment verifies. When `version` is given, the
// trusted comment must carry "version:<version>" as one of its words, so that an older signed
// package cannot be passed off as a newer one. Throws host::CommandError with the texts above or
// "The update signature is for another version than <version>".
void verify_signature(std::string_view data, std::string_view signature, const PublicKey& key,
                      const std::string& version);

}  // namespace updates
