/*
 * Checks how versions are ordered, how release documents are read, and the whole path from check
 * to installed program. The first tests run tables through functions that need no server. The
 * OverHttps tests share one fixture: publish signs a package and rewrites the server's routes,
 * check_update fills state.available from them, download_update fills state.downloaded,
 * install_update_on_exit arms it and install_armed_update replaces the file. Each step needs the
 * state left by the one before it. Error texts are compared literally, so rewording a message in
 * updates.cpp breaks tests here.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/updates/updates.h"
#include "src/updates/tests/update_fixture.h"

namespace updates {
namespace {

using testing::error_of;
using testing::HttpsServer;
using testing::make_key;
using testing::read_file;
using testing::sign;
using testing::TempTree;

// The order is 1 when `a` is newer, -1 when it is older, 0 when equal, and nullopt when either
// side cannot be parsed. For 1.0.0-2 against 1.0.0-10 the numeric parts decide, where plain text
// order would put 10 first.
TEST(Versions, Compare) {
  const struct {
    std::string a, b;
    std::optional<int> order;
  } cases[] = {
      {"0.2.0", "0.1.0", 1},     {"0.1.0", "0.1.0", 0},       {"0.1.10", "0.1.9", 1},    {"1.0", "1.0.0", 0},
      {"v1.2.0", "1.1.9", 1},    {"1.0.0-beta", "1.0.0", -1}, {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0-a", "1.0.0-1", 1},
      {"1.0.0+build", "1.0.0", 0}, {"x", "1.0.0", std::nullopt}, {"1..0", "1.0.0", std::nullopt}, {"", "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(ReleaseDocument, Table) {
  // The https address and a string signature are all read_release asks for. It does not check the
  // signature, so c2ln is enough here.
  const std::string platforms = R"("platforms": {"linux-x86_64": {"url": "https://e.x/p", "signature": "c2ln"}})";
  const struct {
    std::string text;
    std::string outcome;  // "newer", "none" or the error text
  } cases[] = {
      {"{\"version\": \"0.2.0\", " + platforms + "}", "newer"},
      {R"({"version": "0.2.0", "url": "https://e.x/p", "signature": "c2ln"})", "newer"},
      {"{\"version\": \"0.1.0\", " + platforms + "}", "none"},
      {"{\"version\": \"0.0.9\"}", "none"},
      {"not json", "The update answer is not a release description"},
      {"[]", "The update answer is not a release description"},
      {"{\"notes\": \"x\"}", "The update answer names no version"},
      {"{\"version\": \"soon\"}", "The update answer's version soon is not a version number"},
      {R"({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "https://e.x/p", "signature": "s"}}})",
       "The update has no package for linux-x86_64"},
      {R"({"version": "0.2.0", "url": "http://e.x/p", "signature": "s"})", "The update package address must use https"},
      {R"({"version": "0.2.0", "url": "https://e.x/p"})", "The update has no package for linux-x86_64"},
  };
  // The current version is 0.1.0 throughout. The 0.0.9 document has no package and still gives
  // "none", because the version is judged before the package is looked for.
  for (const auto& c : cases) {
    std::string outcome;
    try {
      outcome = read_release(c.text, "0.1.0") ? "newer" : "none";
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
}

TEST(ReleaseDocument, UpdateInfo) {
  // The notes hold two spaces, 5000 letters, then an escaped line break and a space. The date is a
  // number, not a string.
  auto release = read_release(
      R"({"version": "0.2.0", "notes": "  )" + std::string(5000, 'n') + R"(\n ", "pub_date": 20261214, "url": "https://e.x/p", "signature": "s"})",
      "0.1.0");
  ASSERT_TRUE(release);
  const json info = update_info(*release);
  // The keys come out in alphabetical order, not in the order update_info sets them. The 45
  // characters end right after the "notes" key and show that a numeric date becomes null.
  EXPECT_EQ(info.dump().substr(0, 45), R"({"currentVersion":"0.1.0","date":null,"notes")");
  // All 4000 are letters because the text is trimmed before it is cut. Cutting first would leave
  // 3998 after the two leading spaces.
  EXPECT_EQ(info["notes"], std::string(4000, 'n'));
  EXPECT_EQ(info["version"], "0.2.0");
  // update_info reads the date from the raw document each time, so changing it there is enough.
  // 100 characters are cut to 64.
  release->raw["pub_date"] = std::string(100, 'd');
  EXPECT_EQ(update_info(*release)["date"], std::string(64, 'd'));
}

TEST(UpdaterConfigured, Placeholders) {
  EXPECT_TRUE(updater_configured("key", {"https://e.x/latest.json"}));
  // A key of white space counts as no key, since it is trimmed before the test for empty.
  EXPECT_FALSE(updater_configured(" \t", {"https://e.x/latest.json"}));
  EXPECT_FALSE(updater_configured("REPLACE_WITH_KEY", {"https://e.x/latest.json"}));
  EXPECT_FALSE(updater_configured("key", {}));
  // One placeholder among several endpoints is enough to turn the updater off.
  EXPECT_FALSE(updater_configured("key", {"https://e.x/latest.json", "https://REPLACE_WITH_HOST/latest.json"}));
}

// Checks and downloads against a loopback HTTPS server with a test CA and packages signed for the test.
class OverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here when the server did not start, as its port would be 0 in every address below.
    ASSERT_TRUE(server.running());
    // The key pair must be made before publish runs, because publish signs with the key named
    // "release".
    updater = {server.url("/latest.json"), make_key(tree, "release"), "0.1.0", server.ca()};
  }
  // A package of `size` bytes for `version`, signed for `signed_version`; answers the release document.
  json publish(const std::string& version, std::size_t size, const std::string& signed_version, int chunk = 0) {
    tree.file("pkg-" + version, std::string(size, 'p'));
    // The signature covers the file as it is now, so a test can rewrite the file afterwards to get
    // a package that no longer matches. A signed_version other than `version` gives a genuine
    // signature for the wrong release.
    const std::string signature = sign(tree, "release", tree.at("pkg-" + version), "version:" + signed_version);
    json release = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-14T00:00:00Z"},
                    {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
    json package = {{"file", tree.at("pkg-" + version)}};
    if (chunk) package["chunk"] = chunk;
    // Both routes are replaced together. A release found by an earlier check keeps its old
    // signature until check_update runs again.
    server.routes({{"/latest.json", {{"body", release.dump()}}}, {"/pkg", package}});
    return release;
  }
  // A program file in a folder the test may write: what downloads and arming are checked against.
  std::string program() {
    // Created once per test. Later calls return the same path and leave the content alone.
    if (!std::filesystem::exists(tree.at("app/program"))) {
      tree.dir("app");
      tree.file("app/program", "running program");
    }
    return tree.at("app/program");
  }
  // The order of these members matters: the server is built from the tree and must be destroyed
  // before it.
  TempTree tree;
  HttpsServer server{tree};
  Updater updater;
  UpdateState state;
};

TEST_F(OverHttps, ChecksFindNewerVersionsAndNothingElse) {
  publish("0.2.0", 10, "0.2.0");
  EXPECT_EQ(check_update(state, updater, true, false),
            json::parse(R"({"version":"0.2.0","currentVersion":"0.1.0","notes":"Fixes","date":"2026-12-14T00:00:00Z"})"));
  ASSERT_TRUE(state.available);

  // Status 204 means there is no update. It is a successful check, so it also clears the release
  // found before.
  server.routes({{"/latest.json", {{"status", 204}}}});
  EXPECT_EQ(check_update(state, updater, true, false), json());
  EXPECT_FALSE(state.available);
  // With nothing available, the version that was offered a moment ago can no longer be downloaded.
  EXPECT_EQ(error_of([&] { download_update(state, updater, program(), "0.2.0", [](auto, auto) {}); }),
            "No update to version 0.2.0 is available.");

  publish("0.1.0", 10, "0.1.0");
  EXPECT_EQ(check_update(state, updater, true, false), json());
}

// Each case fails at another point: the status, the size cap, a redirect to plain http, and a
// document with a forbidden package address. None may touch state.available.
TEST_F(OverHttps, FailedChecksKeepWhatWasFound) {
  publish("0.2.0", 10, "0.2.0");
  check_update(state, updater, true, false);
  const struct {
    json route;
    std::string error;
  } cases[] = {
      {{{"status", 500}}, "The update server answered with status 500"},
      {{{"body", std::string(kReleaseCap + 1, ' ')}}, "The answer of the update server is larger than 1048576 bytes"},
      {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/latest.json"}}}}, "The update server could not be reached: "},
      {{{"body", "{\"version\": \"0.3.0\", \"url\": \"http://e.x/p\", \"signature\": \"s\"}"}}, "The update package address must use https"},
  };
  for (const auto& c : cases) {
    server.routes({{"/latest.json", c.route}});
    const std::string error = error_of([&] { check_update(state, updater, true, false); });
    // Only the start is compared, because the text after "could not be reached: " depends on the
    // cause. The route is cut to 100 characters since one body is over a megabyte.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.route.dump().substr(0, 100);
    ASSERT_TRUE(state.available);
    EXPECT_EQ(state.available->version, "0.2.0");
  }
}

TEST_F(OverHttps, OnlyTheFirstStartUpCheckAsksTheServer) {
  publish("0.2.0", 10, "0.2.0");
  EXPECT_EQ(check_update(state, updater, true, true)["version"], "0.2.0");
  // The second start-up check returns null before any request, so the log below still holds one
  // line.
  EXPECT_EQ(check_update(state, updater, true, true), json());
  EXPECT_EQ(server.requests(), "/latest.json\n");
  UpdateState unconfigured;
  EXPECT_EQ(check_update(unconfigured, updater, false, true), json());
  // The flag is set even when the updater is not configured, because check_update sets it before
  // looking at `configured`.
  EXPECT_TRUE(unconfigured.startupChecked);
  EXPECT_EQ(server.requests(), "/latest.json\n");
}

TEST_F(OverHttps, DownloadReportsProgressAndKeepsTheVerifiedPackage) {
  publish("0.2.0", 600000, "0.2.0", 16384);
  check_update(state, updater, true, false);
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  // Every report is recorded as the bytes received so far and the expected total.
  download_update(state, updater, program(), "0.2.0", [&](auto done, auto total) { seen.emplace_back(done, total); });
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, 600000u);
    // Reports are at least kProgressStep apart, the first counted from 0. Only the last may follow
    // sooner, since it marks the end.
    if (i + 1 < seen.size()) EXPECT_GE(seen[i].first - (i ? seen[i - 1].first : 0), kProgressStep) << i;
  }
  EXPECT_EQ(seen.back().first, 600000u);
  ASSERT_TRUE(state.downloaded);
  EXPECT_EQ(state.downloaded->second, std::string(600000, 'p'));
  EXPECT_FALSE(state.downloading);
}

TEST_F(OverHttps, RefusedPackagesAreNotKept) {
  const struct {
    std::string what;
    std::string signed_version;
    bool flip;
    std::string error;
  } cases[] = {
      {"signed for an older version", "0.1.5", false, "The update signature is for another version than 0.2.0"},
      {"a flipped byte", "0.2.0", true, "The update signature does not match the package"},
  };
  for (const auto& c : cases) {
    publish("0.2.0", 1000, c.signed_version);
    // Rewritten after signing with the same length of 1000 bytes, so only the signature check can
    // notice the changed last byte.
    if (c.flip) tree.file("pkg-0.2.0", std::string(999, 'p') + "q");
    check_update(state, updater, true, false);
    EXPECT_EQ(error_of([&] { download_update(state, updater, program(), "0.2.0", [](auto, auto) {}); }), c.error) << c.what;
    EXPECT_FALSE(state.downloaded);
    // A refused package cannot be armed either. The missing download is reported before the path
    // is looked at, so "program" need not exist.
    EXPECT_EQ(error_of([&] { install_update_on_exit(state, "0.2.0", tree.at("program"), [](auto&) {}); }),
              "The update to version 0.2.0 is not downloaded.");
  }
  // No new check is needed here: state.available still holds version 0.2.0 from the loop, signed
  // with the release key, while the updater now expects the other key.
  updater.pubkey = make_key(tree, "other");
  publish("0.2.0", 1000, "0.2.0");
  EXPECT_EQ(error_of([&] { download_update(state, updater, program(), "0.2.0", [](auto, auto) {}); }), "The update is signed with another key");
}

TEST_F(OverHttps, OneDownloadAtATime) {
  // Large and sent in small chunks, as the first download must still be running when the second
  // one is tried.
  publish("0.2.0", 2000000, "0.2.0", 4096);
  check_update(state, updater, true, false);
  std::promise<void> started;
  bool once = false;
  auto first = std::async(std::launch::async, [&] {
    download_update(state, updater, program(), "0.2.0", [&](auto, auto) {
      // A promise can be set only once, and the progress callback runs many times. `once` is
      // touched by the download thread alone.
      if (!once) started.set_value();
      once = true;
    });
  });
  started.get_future().wait();
  // The first thread has already created the program file by now, so program() only returns its
  // path here.
  EXPECT_EQ(error_of([&] { download_update(state, updater, program(), "0.2.0", [](auto, auto) {}); }), kAlreadyDownloading);
  first.get();
  EXPECT_TRUE(state.downloaded);
  // An empty version never matches a release, which explains the double space in the message.
  EXPECT_EQ(error_of([&] { download_update(state, updater, program(), "", [](auto, auto) {}); }), "No update to version  is available.");
}

TEST_F(OverHttps, ArmedPackagesReplaceTheExecutableAtExitOnly) {
  publish("0.2.0", 5000, "0.2.0");
  check_update(state, updater, true, false);
  download_update(state, updater, program(), "0.2.0", [](auto, auto) {});
  tree.dir("bin");
  tree.file("bin/program", "old program");
  ::chmod(tree.at("bin/program").c_str(), 0751);
  // Hides the fixture's program() for the rest of this test, so downloads must come before this
  // line.
  const std::string program = tree.at("bin/program");

  // Without arming, the call returns before it takes the package out of the state, so the package
  // can still be armed below.
  install_armed_update(state, updater, program);
  EXPECT_EQ(read_file(program), "old program") << "not armed: nothing changes";

  std::vector<std::string> notified;
  // Asking for a version other than the downloaded one neither arms nor notifies: `notified` holds
  // only 0.2.0 afterwards.
  EXPECT_EQ(error_of([&] { install_update_on_exit(state, "0.1.9", program, [&](auto& v) { notified.push_back(v); }); }),
            "The update to version 0.1.9 is not downloaded.");
  install_update_on_exit(state, "0.2.0", program, [&](auto& v) { notified.push_back(v); });
  EXPECT_EQ(notified, std::vector<std::string>{"0.2.0"});
  install_armed_update(state, updater, program);
  EXPECT_EQ(read_file(program), std::string(5000, 'p'));
  struct stat st {};
  ::stat(program.c_str(), &st);
  // The new file takes over the exact mode of the old one, whatever the umask is.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // Installing takes the package out of the state, so it cannot be installed twice.
  EXPECT_FALSE(state.downloaded);
}

TEST_F(OverHttps, ASecondDownloadMustBeArmedAgain) {
  publish("0.2.0", 10, "0.2.0");
  check_update(state, updater, true, false);
  download_update(state, updater, program(), "0.2.0", [](auto, auto) {});
  tree.file("program", "old");
  install_update_on_exit(state, "0.2.0", tree.at("program"), [](auto&) {});
  // Downloading the same version again clears the arming, even though the version did not change.
  download_update(state, updater, program(), "0.2.0", [](auto, auto) {});
  EXPECT_FALSE(state.armed);
  install_armed_update(state, updater, tree.at("program"));
  EXPECT_EQ(read_file(tree.at("program")), "old");
}

TEST_F(OverHttps, ArmingIsRefusedWhereTheProgramCannotBeReplaced) {
  publish("0.2.0", 10, "0.2.0");
  check_update(state, updater, true, false);
  download_update(state, updater, program(), "0.2.0", [](auto, auto) {});
  // A read-only folder, as a system-wide install has; root writes anywhere, so for root a folder
  // that is not there.
  tree.dir("ro");
  tree.file("ro/program", "old");
  ::chmod(tree.at("ro").c_str(), 0555);
  // With a missing folder the program itself is missing too, so root gets the "not a regular file"
  // message and not the one about the folder.
  const std::string folder = ::geteuid() == 0 ? tree.at("gone") : tree.at("ro");
  const std::string program = folder + "/program";
  bool notified = false;
  const std::string error = error_of([&] { install_update_on_exit(state, "0.2.0", program, [&](auto&) { notified = true; }); });
  ::chmod(tree.at("ro").c_str(), 0755);
  EXPECT_EQ(error, ::geteuid() == 0
                       ? "The update cannot be installed: " + program +
                             " is not a regular file. Install the new version with your system's package manager"
                       : "The update cannot be installed: the folder " + folder + " of " + program +
                             " cannot be written. Install the new version with your system's package manager");
  EXPECT_FALSE(state.armed);
  EXPECT_FALSE(notified);
}

// Arming and downloading need the running program as a regular file in a folder that can be written.
TEST_F(OverHttps, InstallabilityIsCheckedBeforeArmingAndBeforeDownloading) {
  publish("0.2.0", 10, "0.2.0");
  check_update(state, updater, true, false);
  tree.dir("folder.bin");
  // The link points to a valid program and is still refused, because the check looks at the link
  // itself.
  tree.link("link-program", program());
  const std::string manager = ". Install the new version with your system's package manager";
  const struct {
    std::string executable;
    std::string error;
  } cases[] = {
      {"", "The update cannot be installed: the running program's file was replaced or removed" + manager},
      {tree.at("gone"), "The update cannot be installed: " + tree.at("gone") + " is not a regular file" + manager},
      {tree.at("folder.bin"), "The update cannot be installed: " + tree.at("folder.bin") + " is not a regular file" + manager},
      {tree.at("link-program"), "The update cannot be installed: " + tree.at("link-program") + " is not a regular file" + manager},
      {"relative/program", "The update cannot be installed: relative/program is not a regular file" + manager},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { download_update(state, updater, c.executable, "0.2.0", [](auto, auto) {}); }), c.error)
        << c.executable;
    // The log holds the earlier /latest.json request, but /pkg must be absent: the path is checked
    // before the package is fetched.
    EXPECT_EQ(server.requests().find("/pkg"), std::string::npos) << "nothing downloaded for " << c.executable;
  }
  // Arming needs a downloaded package first. Without this the cases below would fail with "is not
  // downloaded" instead.
  download_update(state, updater, program(), "0.2.0", [](auto, auto) {});
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { install_update_on_exit(state, "0.2.0", c.executable, [](auto&) {}); }), c.error) << c.executable;
    EXPECT_FALSE(state.armed);
  }
  // The test binary is still in place while it runs, so its canonical path is returned and not an
  // empty string.
  EXPECT_EQ(running_executable(), std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace updates
