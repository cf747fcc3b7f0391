#include "host/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace si = host::single_instance;
namespace fs = std::filesystem;

namespace {

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/si-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<si::Message> messages;
  si::Server::Callback callback() {
    return [this](si::Message m) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= n; });
  }
};

TEST(SingleInstanceWire, RoundTripKeepsSpacesEmptyArgumentsAndUtf8) {
  si::Message m{"/home/u/my notes", {"scribbet", "a b.md", "", "--flag", "Ünïcode.md"}};
  auto decoded = si::decode(si::encode(m));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, m);
}

TEST(SingleInstanceWire, RefusesMalformedAndOversizedMessages) {
  EXPECT_FALSE(si::decode(""));
  EXPECT_FALSE(si::decode(std::string("cwd\0arg", 7)));  // unterminated
  std::string big(si::kMaxMessage + 1, 'a');
  big.back() = '\0';
  EXPECT_FALSE(si::decode(big));
}

TEST_F(SingleInstance, SecondStartHandsOverItsArgumentsAndWorkingFolder) {
  Inbox inbox;
  auto first = si::acquire(dir_, {"/w1", {"scribbet"}}, inbox.callback());
  ASSERT_TRUE(first.primary);
  auto second = si::acquire(dir_, {"/w2", {"scribbet", "notes/a.md", "with space.md"}}, nullptr);
  EXPECT_FALSE(second.primary);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.messages[0], (si::Message{"/w2", {"scribbet", "notes/a.md", "with space.md"}}));
  struct stat st{};
  ASSERT_EQ(stat((dir_ + "/instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket must be private";
}

TEST_F(SingleInstance, StaleSocketIsRemovedAndTheNextStartBecomesFirst) {
  // A socket bound by a process that is gone: the file exists, nobody listens.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir_ + "/instance.sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(fs::exists(path));

  Inbox inbox;
  auto first = si::acquire(dir_, {"/w", {"scribbet"}}, inbox.callback());
  EXPECT_TRUE(first.primary);
  auto second = si::acquire(dir_, {"/w", {"scribbet", "x.md"}}, nullptr);
  EXPECT_FALSE(second.primary);
  ASSERT_TRUE(inbox.wait_for(1));
}

TEST_F(SingleInstance, AFileInPlaceOfTheSocketIsNotDeleted) {
  std::string path = dir_ + "/instance.sock";
  { FILE* f = fopen(path.c_str(), "w"); fputs("keep", f); fclose(f); }
  EXPECT_THROW(si::acquire(dir_, {"/w", {"scribbet"}}, nullptr), std::runtime_error);
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(SingleInstance, SimultaneousStartsGiveExactlyOneFirst) {
  Inbox inbox;
  std::atomic<int> primaries{0};
  std::vector<std::unique_ptr<si::Server>> servers(6);
  std::vector<std::thread> starts;
  for (int i = 0; i < 6; ++i) {
    starts.emplace_back([&, i] {
      auto a = si::acquire(dir_, {"/w", {"scribbet", std::to_string(i)}}, inbox.callback());
      if (a.primary) {
        ++primaries;
        servers[static_cast<std::size_t>(i)] = std::move(a.server);
      }
    });
  }
  for (auto& t : starts) t.join();
  EXPECT_EQ(primaries.load(), 1);
  EXPECT_TRUE(inbox.wait_for(5));
}

TEST_F(SingleInstance, ServerGoneRemovesItsSocket) {
  {
    auto first = si::acquire(dir_, {"/w", {"scribbet"}}, nullptr);
    ASSERT_TRUE(first.primary);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/instance.sock"));
  auto again = si::acquire(dir_, {"/w", {"scribbet"}}, nullptr);
  EXPECT_TRUE(again.primary);
}

TEST_F(SingleInstance, PrivateFolderChecks) {
  const std::string fresh = dir_ + "/fresh";
  si::ensure_private_dir(fresh);
  struct stat st{};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  EXPECT_THROW(si::ensure_private_dir(open), std::runtime_error);

  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_THROW(si::ensure_private_dir(link), std::runtime_error);

  const std::string file = dir_ + "/file";
  { FILE* f = fopen(file.c_str(), "w"); fclose(f); }
  EXPECT_THROW(si::ensure_private_dir(file), std::runtime_error);
}

TEST_F(SingleInstance, InstanceFolderFallsBackToAPrivateTemporaryFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  const std::string got = si::instance_dir("dev.example.test");
  EXPECT_EQ(got, dir_ + "/dev.example.test-" + std::to_string(getuid()));
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(si::instance_dir("dev.example.test"), dir_ + "/dev.example.test");
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
}

}  // namespace
