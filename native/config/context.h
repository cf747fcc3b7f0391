// The block of values fixed when the program is built: identity, version, updater settings,
// package information, the permission authority and the embedded front-end assets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"

namespace config {

// One embedded front-end file: its URL path ("/index.html", "/assets/index-1a2b3c.js"),
// its Brotli-compressed bytes and the size of the content before compression.
struct Asset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
  std::size_t rawSize;
};

// A script's SHA-256 digest in the form a content-security policy uses: "'sha256-<base64>'".
struct ScriptDigest {
  std::string_view path;
  std::string_view csp;
};

struct AssetMap {
  const Asset* entries = nullptr;
  std::size_t count = 0;
  const ScriptDigest* digests = nullptr;
  std::size_t digestCount = 0;

  // Exact lookup of a URL path; nullptr when there is no such asset.
  const Asset* find(std::string_view path) const;
  // The decompressed content of an asset; throws std::runtime_error when the data is corrupt.
  static std::string decompress(const Asset& asset);
};

// The asset table generated from the built front end at build time.
const AssetMap& embedded_assets();

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // one HTTPS address ending in "/latest.json"
  std::string pubkey;                  // Base64 of minisign's two-line public-key file (152 characters)
  bool requireSignedVersion = true;
  std::string installMode;  // "passive"
  std::optional<std::string> caFile;  // certificates to trust instead of the system's; test builds only
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string productName;
  std::string version;
  SemVer semver;
  std::string authors;
  std::string description;
  std::string crateName;  // "scribbet"
};

// The configuration's identifier: names the configuration and data folders and the instance folder.
inline constexpr const char* kIdentifier = "dev.quelmar.scribbet";

struct AppContext {
  std::string productName;  // "Scribbet"
  std::string version;      // "0.1.0"
  std::string identifier;   // "dev.quelmar.scribbet"
  std::string devUrl;       // the front end's development server
  std::string frontendDist; // "../dist"
  std::vector<std::string> icons;
  UpdaterConfig updater;
  PackageInfo package;
  PermissionAuthority authority;
  AssetMap assets;
};

// Builds the whole context. Called once, by the start-up, on a thread with an 8 MiB stack.
AppContext build_app_context(const AssetMap& assets);

}  // namespace config
