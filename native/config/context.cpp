/*
 * Assembles the application's fixed configuration in one pass from constants, the permission
 * authority and the caller's asset table. The version is written once as text and flows into the
 * context, then the package, where it is also split into numbers.
 */
#include "config/context.h"

#include <charconv>

namespace config {

namespace {

constexpr const char* kVersion = "0.1.0";

// Base64 of the release key's minisign public-key file (its comment line and its key line).
constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjc3QzgyMjExMDhEOUU2OQpSV1Jwbm8wUUlZSjhaODNoTWlEZVR2NGJO"
    "VGJGbDVoa3NpYmtLQTBCYVZ5SStETUpoSWlUVXVZaAo=";

// "major.minor.patch" of a fixed, well-formed version text.
SemVer parse_version(std::string_view text) {
  int parts[3] = {0, 0, 0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int& part : parts) {
    // from_chars stops at the first character that is not a digit, so "0.1.0" gives 0, 1 and 0
    // with each dot stepped over below. A component that is absent leaves its part at 0.
    p = std::from_chars(p, end, part).ptr;
    if (p < end && *p == '.') ++p;
  }
  return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace

AppContext build_app_context(const AssetMap& assets) {
  AppContext context;
  context.productName = "Scribbet";
  context.version = kVersion;
  context.identifier = kIdentifier;
  context.devUrl = "http://localhost:1420/";
  context.frontendDist = "../dist";
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                   "icons/icon.ico"};

  context.updater.endpoints = {"https://updates.scribbet.dev/latest.json"};
  context.updater.pubkey = kUpdatePublicKey;
  context.updater.requireSignedVersion = true;
  context.updater.installMode = "passive";

  context.package.productName = context.productName;
  context.package.version = context.version;
  context.package.semver = parse_version(context.version);
  context.package.authors = "The Scribbet developers";
  context.package.description = "A desktop editor for Markdown files";
  context.package.crateName = "scribbet";

  context.authority = program_authority();
  // Copies the map's pointers and counts, not the entries, so the asset and digest arrays must
  // outlive the context.
  context.assets = assets;
  return context;
}

}  // namespace config
