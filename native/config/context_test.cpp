/*
 * Checks the values that build_app_context fixes, in three independent tests that each build their
 * own context. The first two pass an empty asset map, since identity and updater settings do not
 * depend on assets. The last passes a one-entry map and follows it, with the permission authority,
 * into the finished context.
 */
#include "config/context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>

namespace config {
namespace {

TEST(AppContext, IdentityAndBuildValues) {
  const AppContext context = build_app_context(AssetMap{});
  EXPECT_EQ(context.productName, "Scribbet");
  EXPECT_EQ(context.identifier, "dev.quelmar.scribbet");
  EXPECT_EQ(context.version, "0.1.0");
  EXPECT_EQ(context.frontendDist, "../dist");
  EXPECT_TRUE(std::regex_match(context.devUrl, std::regex(R"(http://(localhost|127\.0\.0\.1):1420/)")))
      << context.devUrl;
  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.icns", "icons/icon.ico"};
  EXPECT_EQ(context.icons, icons);

  EXPECT_EQ(context.package.productName, "Scribbet");
  EXPECT_EQ(context.package.version, "0.1.0");
  EXPECT_EQ(context.package.semver.major, 0);
  EXPECT_EQ(context.package.semver.minor, 1);
  EXPECT_EQ(context.package.semver.patch, 0);
  EXPECT_EQ(context.package.crateName, "scribbet");
  EXPECT_FALSE(context.package.authors.empty());
  EXPECT_FALSE(context.package.description.empty());
}

TEST(AppContext, UpdaterSettings) {
  const UpdaterConfig updater = build_app_context(AssetMap{}).updater;
  ASSERT_EQ(updater.endpoints.size(), 1u);
  const std::string& endpoint = updater.endpoints.front();
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
  EXPECT_TRUE(std::regex_match(endpoint, std::regex(R"(https://[a-z0-9.-]+/latest\.json)"))) << endpoint;
  EXPECT_TRUE(updater.requireSignedVersion);
  EXPECT_EQ(updater.installMode, "passive");

  // The public key: Base64 of minisign's two-line key file, whose second line is the Base64 of
  // "Ed", an 8-byte key id and the 32-byte Ed25519 key.
  ASSERT_EQ(updater.pubkey.size(), 152u);
  // sodium_init returns 1 when the library is already initialised, so any value that is not
  // negative counts as success.
  ASSERT_GE(sodium_init(), 0);
  std::string file(152, '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), updater.pubkey.data(),
                              updater.pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  std::smatch lines;
  // The matches hold iterators into `file`, so it must stay unchanged while `lines` is read. The
  // 56 characters of the second line decode to 42 bytes: 2 + 8 + 32.
  ASSERT_TRUE(std::regex_match(file, lines,
                               std::regex("untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/=]{56})\n")))
      << file;
  unsigned char key[42];
  std::size_t keyLength = 0;
  const std::string keyLine = lines[2].str();
  ASSERT_EQ(sodium_base642bin(key, sizeof key, keyLine.data(), keyLine.size(), nullptr, &keyLength, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(keyLength, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  // The comment names the key id, written most significant byte first.
  char id[17];
  // The id sits in key[2] to key[9], least significant byte first, so the loop reads from 9 down
  // to 2. Each write overwrites the terminator of the one before, and the last terminator lands in
  // id[16].
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key[9 - i]);
  EXPECT_EQ(lines[1].str(), id);
}

TEST(AppContext, CarriesTheAuthorityAndTheAssets) {
  static const unsigned char byte = 0;
  static const Asset entry{"/index.html", &byte, 1, 0};
  const AppContext context = build_app_context(AssetMap{&entry, 1, nullptr, 0});
  // Comparing addresses shows that the context refers to the caller's entry and not to a copy.
  EXPECT_EQ(context.assets.find("/index.html"), &entry);
  // The 136 keys are 35 program commands, 92 default core operations, 4 extra core operations, 3
  // for dialog and 1 each for clipboard and opener. Adding a command or an operation that is
  // granted changes this number.
  EXPECT_EQ(context.authority.grants().size(), 136u);
  EXPECT_EQ(context.authority.manifests().size(), 16u);
  EXPECT_TRUE(context.authority.admits("open_theme_folder", "preferences", "preferences", true, {}));
}

}  // namespace
}  // namespace config
