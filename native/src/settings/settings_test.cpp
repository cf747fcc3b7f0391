/*
 * Runs the settings module against real files and pins its exact results: the bytes written, the
 * warnings, the command errors and the events. A fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder, and its default state writes there with files::atomic_write and reports to
 * recording callbacks that the tests inspect. Tables of cases each feed one test body, with sizes,
 * key counts and nesting depths placed on both sides of a limit. The environment belongs to the
 * whole process, so these tests have to run one after another within it.
 */
#include "src/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/command_error.h"

namespace settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference check fs::exists as well.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent folders first, because the fixture leaves the configuration folder missing.
// An existing file is truncated in place and a link is followed; the stream's destructor flushes
// the bytes before the caller goes on.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The message of the command error that `work` throws; fails the test when it throws none.
template <class Work>
std::string command_error(Work&& work) {
  // Catches host::CommandError alone. An exception of another type passes through and fails the
  // test, so a raw system error can't pass for a reported one.
  try {
    work();
  } catch (const host::CommandError& error) {
    return error.what();
  }
  // ADD_FAILURE records the failure without returning, which a function with a result needs: FAIL
  // would return void here and not compile.
  ADD_FAILURE() << "no command error";
  return {};
}

// A private configuration home per test, with the settings file's path and a record of the
// module's warnings and events.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // Must match what settings_path() builds from XDG_CONFIG_HOME. Neither the file nor its folder
    // is created here, so a test starts with the settings file missing.
    file_ = home_ / "config" / "dev.quelmar.scribbet" / "settings.json";
    aside_ = file_;
    // The += operator appends to the file name without a separator and gives
    // "settings.json.invalid"; /= would name an entry inside a folder called settings.json.
    aside_ += ".invalid";
  }
  void TearDown() override {
    // The overload with an error code doesn't throw, so a cleanup problem can't turn a passed test
    // into a failed one.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // The text is copied into a string because the view need not outlive the call. The closure holds
  // a pointer to the fixture, so a state that uses it must not outlive the test.
  WarningSink sink() {
    return [this](std::string_view text) { warnings_.emplace_back(text); };
  }
  // Copies the payload, so later updates can't alter what was recorded. The vector has no lock of
  // its own: the recorder relies on emitter calls never overlapping, even when two threads update.
  EventEmitter recorder() {
    return [this](std::string_view event, const json& payload) {
      events_.emplace_back(std::string(event), payload);
    };
  }
  // Builds the state on first use, so a test can write the file or change the environment
  // beforehand. The creation itself is not synchronized; a test with threads must call this once
  // before it starts them.
  SettingsState& state() {
    if (!state_) state_ = std::make_unique<SettingsState>(files::atomic_write, recorder(), sink());
    return *state_;
  }

  fs::path home_, file_, aside_;
  std::vector<std::string> warnings_;
  std::vector<std::pair<std::string, json>> events_;
  // Declared last and therefore destroyed first, while the vectors that its callbacks append to
  // still exist.
  std::unique_ptr<SettingsState> state_;
};

// An object {"k": "xxx…"} whose file form is exactly `size` bytes long.
std::string object_of_size(std::size_t size) {
  // The overhead is 13 bytes, so a size of 1048576 gives 1048563 letters. A size below 13 would
  // wrap around in the subtraction and ask for an impossibly long string.
  const std::string overhead = "{\n  \"k\": \"\"\n}";
  return "{\n  \"k\": \"" + std::string(size - overhead.size(), 'x') + "\"\n}";
}

// A depth of 2 gives "[[]]". Depth 0 gives an empty text, which is not JSON.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// ---- the written form ----

struct FormCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique in its table.
  const char* name;
  json value;
  std::string text;
};
// GoogleTest finds this function through the argument's namespace and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class WrittenForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(WrittenForm, IsExact) { EXPECT_EQ(settings_text(GetParam().value), GetParam().text); }

// ByteOrderOfKeys puts capitals (0x42, 0x5A) before the underscore (0x5F), small letters (from
// 0x61) and the two-byte é (0xC3 first), so no locale takes part in the order. Escapes shows that
// quotes, backslashes and control characters are escaped, while non-ASCII text and the slash stay
// as they are. Empty arrays and objects stay on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenForm,
    ::testing::Values(
        FormCase{"TwoMembers", json{{"zoom", 110}, {"autoSave", true}},
                 "{\n  \"autoSave\": true,\n  \"zoom\": 110\n}"},
        FormCase{"Empty", json::object(), "{}"},
        FormCase{"ByteOrderOfKeys",
                 json{{"b", 1}, {"\xC3\xA9", 2}, {"a", 3}, {"Z", 4}, {"_", 5}, {"B", 6}},
                 "{\n  \"B\": 6,\n  \"Z\": 4,\n  \"_\": 5,\n  \"a\": 3,\n  \"b\": 1,\n  \"\xC3\xA9\": 2\n}"},
        FormCase{"Nested", json{{"a", {{"y", json::array({1, json::object()})}, {"x", json::array()}}}},
                 "{\n  \"a\": {\n    \"x\": [],\n    \"y\": [\n      1,\n      {}\n    ]\n  }\n}"},
        FormCase{"Escapes", json{{"s", "q\"b\\c\n\x01 \xC3\xBC \xF0\x9F\x98\x80 </"}},
                 "{\n  \"s\": \"q\\\"b\\\\c\\n\\u0001 \xC3\xBC \xF0\x9F\x98\x80 </\"\n}"},
        FormCase{"NullAndNumbers", json{{"n", nullptr}, {"f", 1.5}, {"i", -3}},
                 "{\n  \"f\": 1.5,\n  \"i\": -3,\n  \"n\": null\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the configuration folder ----

struct PathCase {
  const char* name;
  const char* xdg;   // nullptr: unset
  const char* home;  // nullptr: unset
  const char* expected;  // nullptr: an error
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

// Each case sets or unsets both variables itself, so none depends on the inherited environment.
// The values remain afterwards; SettingsTest replaces XDG_CONFIG_HOME again in its SetUp.
class ConfigFolder : public ::testing::TestWithParam<PathCase> {
 protected:
  // Null and the empty string are different inputs here: null removes the variable, "" leaves it
  // set but empty. The module has to fall back to HOME in both cases.
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
};

TEST_P(ConfigFolder, FollowsTheEnvironment) {
  const PathCase& c = GetParam();
  set("XDG_CONFIG_HOME", c.xdg);
  set("HOME", c.home);
  if (c.expected) {
    EXPECT_EQ(config_folder(), fs::path(c.expected));
    EXPECT_EQ(settings_path(), fs::path(c.expected) / "settings.json");
  } else {
    // Calls settings_path() rather than config_folder(), which shows that the error of the folder
    // lookup reaches the callers that want the file.
    EXPECT_THAT(command_error([] { settings_path(); }), HasSubstr("configuration folder"));
  }
}

// A relative XDG_CONFIG_HOME is passed over in favour of HOME, but a relative HOME has nothing
// left to fall back to and gives the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFolder,
    ::testing::Values(
        PathCase{"XdgSet", "/x/conf", "/home/u", "/x/conf/dev.quelmar.scribbet"},
        PathCase{"XdgEmpty", "", "/home/u", "/home/u/.config/dev.quelmar.scribbet"},
        PathCase{"XdgRelative", "conf", "/home/u", "/home/u/.config/dev.quelmar.scribbet"},
        PathCase{"XdgUnset", nullptr, "/home/u", "/home/u/.config/dev.quelmar.scribbet"},
        PathCase{"NothingUsable", nullptr, "relative", nullptr},
        PathCase{"NothingSet", nullptr, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reading the file ----

struct LoadCase {
  const char* name;
  std::string bytes;
  json expected;
  // Only a part of the expected text, since parser details may follow it; the test also requires
  // the file's path in the warning.
  const char* warning;  // nullptr: no warning
};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadFile : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFile, GivesTheObjectOrEmptyWithAWarning) {
  const LoadCase& c = GetParam();
  write_bytes(file_, c.bytes);
  EXPECT_EQ(read_settings(state()), c.expected);
  if (c.warning) {
    // ASSERT rather than EXPECT, because the next lines index the vector and must not run when it
    // is empty.
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_THAT(warnings_[0], HasSubstr(file_.string()));
    EXPECT_THAT(warnings_[0], HasSubstr(c.warning));
  } else {
    EXPECT_TRUE(warnings_.empty());
  }
  // Reading never writes.
  EXPECT_EQ(read_bytes(file_), c.bytes);
  EXPECT_FALSE(fs::exists(aside_));
}

// The limits are inclusive: 1048576 bytes load and one more is refused; 127 arrays inside the
// outer object make the permitted 128 levels, and 128 arrays make 129. NestedFarTooDeep is 1000000
// bytes, still below the size limit, so the depth check has to refuse it. Numbers too large for a
// double count as invalid JSON. Brackets inside a string add no depth, and an escaped quote
// doesn't end that string.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFile,
    ::testing::Values(
        LoadCase{"Object", " {\"zoom\": 110, \"x\": [1, {\"y\": null}]}\n", json{{"zoom", 110}, {"x", json::array({1, {{"y", nullptr}}})}}, nullptr},
        LoadCase{"ExactlyOneMebibyte", object_of_size(1048576), json{{"k", std::string(1048576 - 13, 'x')}}, nullptr},
        LoadCase{"OneByteTooLarge", object_of_size(1048577), json::object(), " is larger than 1 MB; using the defaults"},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"zoom\": 110}", json::object(), "is not valid JSON (it begins with a byte-order mark); using the defaults"},
        LoadCase{"Array", "[1, 2]", json::object(), " is not a JSON object; using the defaults"},
        LoadCase{"Text", "\"zoom\"", json::object(), " is not a JSON object; using the defaults"},
        LoadCase{"Empty", "", json::object(), " is not valid JSON ("},
        LoadCase{"TrailingText", "{} x", json::object(), " is not valid JSON ("},
        LoadCase{"InvalidUtf8", "{\"a\": \"\xFF\"}", json::object(), " is not valid JSON ("},
        LoadCase{"NumberOutOfRange", "{\"zoom\": 1e400}", json::object(), " is not valid JSON ("},
        LoadCase{"IntegerOfFourHundredDigits", "{\"zoom\": " + std::string(400, '9') + "}", json::object(), " is not valid JSON ("},
        LoadCase{"NestedToTheLimit", "{\"a\": " + nested_arrays(127) + "}", json{{"a", json::parse(nested_arrays(127))}}, nullptr},
        LoadCase{"NestedTooDeep", "{\"a\": " + nested_arrays(128) + "}", json::object(), "nested more than 128 levels deep"},
        LoadCase{"NestedFarTooDeep", nested_arrays(500000), json::object(), "nested more than 128 levels deep"},
        LoadCase{"BracketsInStringsDoNotCount", "{\"a\": \"" + std::string(300, '[') + "\\\"{\"}", json{{"a", std::string(300, '[') + "\"{"}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, MissingFileGivesEmptyObjectSilentlyAndCreatesNothing) {
  EXPECT_EQ(read_settings(state()), json::object());
  EXPECT_EQ(setting_value(state(), "pandocPath"), std::nullopt);
  EXPECT_TRUE(warnings_.empty());
  // Reading must not create the configuration folder; the first update below does that.
  EXPECT_FALSE(fs::exists(file_.parent_path()));

  update_settings(state(), json{{"zoom", 110}, {"autoSave", true}});
  EXPECT_EQ(read_bytes(file_), "{\n  \"autoSave\": true,\n  \"zoom\": 110\n}");
}

TEST_F(SettingsTest, UnreadableFileIsWarnedAbout) {
  fs::create_directories(file_);  // a folder where the file should be
  EXPECT_EQ(read_settings(state()), json::object());
  ASSERT_EQ(warnings_.size(), 1u);
  // System errors read as the system's message followed by the errno value in this form; 21 is
  // EISDIR on Linux.
  EXPECT_EQ(warnings_[0], "could not read " + file_.string() + ": Is a directory (os error 21)");
}

// The patch below names neither theme nor zoom, so they can survive only if the update notices the
// changed file, drops its cache and merges into what it reads anew.
TEST_F(SettingsTest, AnUpdateKeepsAHandEditMadeWhileTheProgramRuns) {
  update_settings(state(), json{{"zoom", 110}});
  // The two edits change different things. Rewriting in place keeps the same file but grows it
  // from 17 to 30 bytes, which shows even if the time stamp is too coarse; the rename puts another
  // file at the path. The lambdas capture nothing and so convert to plain function pointers.
  const struct {
    const char* what;
    void (*edit)(const fs::path& file);
    int zoom;
  } edits[] = {
      {"rewritten in place", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << "{\"theme\": \"Dark\", \"zoom\": 120}"; }, 120},
      {"replaced by a new file", [](const fs::path& f) {
         // The temporary stream is destroyed at the end of this statement, so the content is
         // flushed before the rename puts the file in place.
         std::ofstream(f.string() + ".new") << "{\"theme\": \"Light\", \"zoom\": 130}";
         fs::rename(f.string() + ".new", f);
       }, 130},
  };
  for (const auto& e : edits) {
    e.edit(file_);
    update_settings(state(), json{{"autoSave", true}});
    const json kept = json::parse(read_bytes(file_));
    EXPECT_EQ(kept.value("zoom", 0), e.zoom) << e.what;
    EXPECT_TRUE(kept.contains("theme")) << e.what;
    EXPECT_EQ(kept["autoSave"], true) << e.what;
    EXPECT_EQ(read_settings(state()), kept) << e.what;
  }
}

TEST_F(SettingsTest, ASettingsFileThatIsALinkStaysOneAndItsTargetIsWritten) {
  const fs::path real = file_.parent_path() / "kept-elsewhere.json";
  fs::create_directories(file_.parent_path());
  write_bytes(real, "{\"theme\": \"Dark\"}");
  // The link's target is a bare file name, which the system resolves against the link's own folder
  // and not the working directory.
  fs::create_symlink(real.filename(), file_);
  update_settings(state(), json{{"zoom", 110}});
  // Renaming a new file onto the link's path would replace the link by an ordinary file; the write
  // has to go to the target.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_bytes(real), "{\n  \"theme\": \"Dark\",\n  \"zoom\": 110\n}");
  update_settings(state(), json{{"zoom", 120}});
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(json::parse(read_bytes(real))["zoom"], 120);
}

// Reads answer from the cache even when the file has changed since. Looking for a hand edit
// belongs to update_settings, as AnUpdateKeepsAHandEditMadeWhileTheProgramRuns shows.
TEST_F(SettingsTest, CacheIsNotReloadedFromDisk) {
  write_bytes(file_, "{\"theme\": \"Dark\"}");
  EXPECT_EQ(read_settings(state()), json({{"theme", "Dark"}}));
  write_bytes(file_, "{\"theme\": \"Light\"}");
  EXPECT_EQ(read_settings(state()), json({{"theme", "Dark"}}));
  EXPECT_EQ(setting_value(state(), "theme"), "Dark");
}

// ---- an unusable file is kept aside before it is first overwritten ----

struct UnusableCase {
  const char* name;
  std::string bytes;
};
void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class UnusableFile : public SettingsTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFile, IsKeptAsInvalidBeforeTheFirstWrite) {
  const std::string& original = GetParam().bytes;
  write_bytes(file_, original);
  // Copies kept from earlier starts stay as they are; this one takes the next free name.
  write_bytes(aside_, "an older unusable file");
  fs::path next = aside_;
  next += ".1";

  // The answer is meant for the user and appears once, on the write that replaces the unusable
  // file. It must name the path actually used, here the one ending in ".invalid.1".
  EXPECT_EQ(update_settings(state(), json{{"zoom", 110}}),
            "The settings file " + file_.string() + " could not be used, so the defaults were in effect. It now holds "
            "the settings changed since; what it held before is kept in " + next.string() + ".");
  EXPECT_EQ(read_bytes(aside_), "an older unusable file");
  EXPECT_EQ(read_bytes(next), original);
  EXPECT_EQ(read_bytes(file_), "{\n  \"zoom\": 110\n}");
  // The first warning comes from loading the unusable file, the second from keeping it aside.
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(warnings_[1], file_.string() + " could not be used; its content is kept in " + next.string());

  // Later writes overwrite only the settings file, and tell nothing.
  write_bytes(next, "edited by the user");
  // After the first write the file on disk is usable, so nothing is kept again and the user's
  // edited copy stays untouched.
  EXPECT_EQ(update_settings(state(), json{{"autoSave", true}}), std::nullopt);
  EXPECT_EQ(read_bytes(next), "edited by the user");
  EXPECT_EQ(read_settings(state()), json({{"zoom", 110}, {"autoSave", true}}));
}

// Even an empty file is kept aside: any file that was present but could not be used counts,
// whatever it holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFile,
    ::testing::Values(UnusableCase{"NotJson", "{\"zoom\": 110,"},
                      UnusableCase{"ByteOrderMark", "\xEF\xBB\xBF{\"zoom\": 90}"},
                      UnusableCase{"NotAnObject", "[\"zoom\"]"},
                      UnusableCase{"TooLarge", object_of_size(1048577)},
                      UnusableCase{"Empty", ""},
                      UnusableCase{"NumberOutOfRange", "{\"zoom\": -1e400}"},
                      UnusableCase{"IntegerOfFourHundredDigits", "{\"zoom\": " + std::string(400, '9') + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for reading normally waits until a writer appears, which would hang the program
// at start. Both calls run in a task of their own so that the test can notice a block after 20
// seconds.
TEST_F(SettingsTest, SpecialFileIsNeverOpenedBlockingAndIsMovedAside) {
  fs::create_directories(file_.parent_path());
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_settings(state()); });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK);  // release the blocked reader
    if (fd >= 0) ::close(fd);
    // The task refers to the fixture, so it must end before the test returns.
    read.wait();
    FAIL() << "reading a FIFO at the settings path blocked";
  }
  EXPECT_EQ(read.get(), json::object());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "could not read " + file_.string() + ": " + files::kNotRegularFile);

  auto update = std::async(std::launch::async, [&] { update_settings(state(), json{{"zoom", 110}}); });
  ASSERT_EQ(update.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "keeping the FIFO aside blocked";
  // get() rethrows what the task threw; without it a failed update would go unnoticed at this
  // point.
  update.get();
  // The kept entry is still a FIFO, so it was moved and not read into a copy. The settings path is
  // then free for a regular file.
  EXPECT_TRUE(fs::is_fifo(aside_));
  EXPECT_EQ(read_bytes(file_), "{\n  \"zoom\": 110\n}");
}

// Unlike a FIFO, a folder is not moved aside, since it may hold the user's files. The update fails
// with the system's error, and the patch doesn't reach the cache either.
TEST_F(SettingsTest, AFolderAtTheSettingsPathFailsTheWriteAndStaysWhereItIs) {
  fs::create_directories(file_);
  write_bytes(file_ / "note", "kept");
  EXPECT_EQ(command_error([&] { update_settings(state(), json{{"zoom", 110}}); }), "Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(file_ / "note"), "kept");
  EXPECT_FALSE(fs::exists(aside_));
  EXPECT_EQ(read_settings(state()), json::object());
}

TEST_F(SettingsTest, UsableOrMissingFileIsNotKeptAside) {
  update_settings(state(), json{{"zoom", 110}});
  update_settings(state(), json{{"zoom", 120}});
  EXPECT_FALSE(fs::exists(aside_));
  // A second state has no cache and no memory of the first one, so it loads the written file as a
  // new start would. Its empty emitter also shows that an update works without one.
  SettingsState fresh(files::atomic_write, {}, sink());
  update_settings(fresh, json{{"zoom", 130}});
  EXPECT_FALSE(fs::exists(aside_));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsTest, FileThatCannotBeKeptAsideIsNotOverwritten) {
  write_bytes(file_, "not json");
  // Every name a copy may take is taken already.
  write_bytes(aside_, "kept");
  // Takes ".invalid.1" to ".invalid.99"; with the plain ".invalid" above, that makes 100 occupied
  // names.
  for (int n = 1; n < 100; ++n) write_bytes(fs::path(aside_.string() + "." + std::to_string(n)), "kept");
  std::string error = command_error([&] { update_settings(state(), json{{"zoom", 110}}); });
  EXPECT_EQ(error, "The unusable settings file could not be kept as settings.json.invalid: File exists (os error 17)");
  // The unusable content exists nowhere else, so when no copy can be kept the update has to give
  // up before it writes.
  EXPECT_EQ(read_bytes(file_), "not json");
  EXPECT_EQ(read_bytes(aside_), "kept");
  EXPECT_EQ(read_settings(state()), json::object());
  // The failed attempt must leave no temporary file behind in the folder.
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// ---- updates ----

TEST_F(SettingsTest, PatchesMergeAndEveryUpdateIsSent) {
  write_bytes(file_, "{\"keep\": [1, 2], \"zoom\": 100}");
  // A null in a patch is stored as a value; it doesn't delete the key as a JSON merge patch would.
  update_settings(state(), json{{"zoom", 110}, {"pandocPath", nullptr}, {"newKey", {{"b", 1}, {"a", 2}}}});
  update_settings(state(), json::object());

  // In these nested braces a list of pairs that start with a string becomes an object, while {1,
  // 2} becomes an array.
  json expected = {{"keep", {1, 2}}, {"zoom", 110}, {"pandocPath", nullptr}, {"newKey", {{"a", 2}, {"b", 1}}}};
  EXPECT_EQ(read_settings(state()), expected);
  EXPECT_EQ(read_bytes(file_), settings_text(expected));
  // The empty patch changes nothing but is still an update, so it sends a second event with the
  // same whole object.
  ASSERT_EQ(events_.size(), 2u);
  for (const auto& [event, payload] : events_) {
    EXPECT_EQ(event, "settings-changed");
    EXPECT_EQ(payload, expected);
    EXPECT_EQ(payload.dump(), expected.dump());  // members in key order
  }
  EXPECT_EQ(setting_value(state(), "pandocPath"), std::nullopt);
}

// The file is written even when no member changes, which brings a hand-formatted file into the
// written form.
TEST_F(SettingsTest, EmptyPatchRewritesTheFile) {
  write_bytes(file_, "{\"b\":1,\"a\":2}");
  update_settings(state(), json::object());
  EXPECT_EQ(read_bytes(file_), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(events_.size(), 1u);
}

struct RefusedCase {
  const char* name;
  std::size_t stored_keys;  // members of the file before the patch
  json patch;
  const char* error;  // nullptr: accepted
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Runs one patch against a prepared file, either accepted or refused, with the error compared in
// full.
class Limits : public SettingsTest, public ::testing::WithParamInterface<RefusedCase> {};

// The checks have to come before the write, the cache change and the event: after a refusal the
// file's bytes, the settings read back and the event list are as before.
TEST_P(Limits, RefusalChangesNothing) {
  const RefusedCase& c = GetParam();
  json stored = json::object();
  for (std::size_t i = 0; i < c.stored_keys; ++i) stored["k" + std::to_string(i)] = i;
  write_bytes(file_, settings_text(stored));
  std::string before = read_bytes(file_);

  if (c.error) {
    EXPECT_EQ(command_error([&] { update_settings(state(), c.patch); }), c.error);
    EXPECT_EQ(read_bytes(file_), before);
    EXPECT_EQ(read_settings(state()), stored);
    EXPECT_TRUE(events_.empty());
  } else {
    update_settings(state(), c.patch);
    // json::update replaces top-level members whole and doesn't merge nested objects, so it serves
    // as the model for the module's own merge.
    stored.update(c.patch);
    EXPECT_EQ(read_settings(state()), stored);
    EXPECT_EQ(read_bytes(file_), settings_text(stored));
  }
}

// The object around the arrays adds one level: a depth of 127 makes a patch of 128 levels, the
// last that is accepted.
json nested_patch(std::size_t depth) {
  return json{{"deep", json::parse(nested_arrays(depth))}};
}

// The key limit applies to the merged result: 999 stored plus one new key makes 1000 and passes,
// 1000 plus one fails, and replacing k5 among 1000 passes. The size limit applies to the written
// form: 13 bytes of overhead and 1048563 letters make exactly 1048576, and one letter more is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(
        RefusedCase{"ThousandKeys", 999, json{{"new", 1}}, nullptr},
        RefusedCase{"ThousandAndOneKeys", 1000, json{{"new", 1}}, "Settings may have at most 1000 keys"},
        RefusedCase{"ReplacingAtTheLimit", 1000, json{{"k5", "x"}}, nullptr},
        RefusedCase{"WrittenFormOfOneMebibyte", 0, json{{"k", std::string(1048576 - 13, 'x')}}, nullptr},
        RefusedCase{"WrittenFormTooLarge", 0, json{{"k", std::string(1048576 - 12, 'x')}}, "Settings may be at most 1 MB"},
        RefusedCase{"HugeText", 2, json{{"k", std::string(1048577, 'x')}}, "Settings may be at most 1 MB"},
        RefusedCase{"NestedToTheLimit", 1, nested_patch(127), nullptr},
        RefusedCase{"NestedTooDeep", 1, nested_patch(128), "Settings are not valid JSON: nested more than 128 levels deep"},
        RefusedCase{"NotAnObject", 1, json::array({1}), "The settings patch must be a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cache may take the new values only after the writer has returned. A std::system_error from
// the writer becomes a command error and leaves the state usable.
TEST_F(SettingsTest, WriteFailureKeepsFileAndCache) {
  write_bytes(file_, "{\"zoom\": 100}");
  SettingsState failing(
      [](const fs::path&, std::string_view) { throw std::system_error(ENOSPC, std::generic_category()); },
      recorder(), sink());
  EXPECT_EQ(command_error([&] { update_settings(failing, json{{"zoom", 110}}); }),
            "No space left on device (os error 28)");
  EXPECT_EQ(read_settings(failing), json({{"zoom", 100}}));
  EXPECT_EQ(read_bytes(file_), "{\"zoom\": 100}");
  EXPECT_TRUE(events_.empty());
}

TEST_F(SettingsTest, FolderThatCannotBeCreatedGivesTheSystemError) {
  // XDG_CONFIG_HOME names this path, so creating the program's folder below it fails with ENOTDIR,
  // which is 20 on Linux.
  write_bytes(home_ / "config", "a file, not a folder");
  EXPECT_EQ(command_error([&] { update_settings(state(), json{{"zoom", 110}}); }),
            "Not a directory (os error 20)");
  EXPECT_EQ(read_settings(state()), json::object());
}

// The event goes out last and its failure undoes nothing: the caller gets an error although the
// new settings are in force and on disk.
TEST_F(SettingsTest, SendFailureIsReportedAfterFileAndCacheChanged) {
  SettingsState state(files::atomic_write,
                      [](std::string_view, const json&) { throw std::runtime_error("no web view answered"); });
  EXPECT_EQ(command_error([&] { update_settings(state, json{{"zoom", 110}}); }), "no web view answered");
  EXPECT_EQ(read_settings(state), json({{"zoom", 110}}));
  EXPECT_EQ(read_bytes(file_), "{\n  \"zoom\": 110\n}");
}

TEST_F(SettingsTest, WriterAndEmitterCanBeWiredAfterwards) {
  SettingsState state;
  std::vector<std::string> written;
  state.set_file_writer([&](const fs::path& path, std::string_view text) {
    written.emplace_back(text);
    files::atomic_write(path, text);
  });
  state.set_event_emitter(recorder());
  update_settings(state, json{{"zoom", 110}});
  EXPECT_EQ(written, std::vector<std::string>{"{\n  \"zoom\": 110\n}"});
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].second, json({{"zoom", 110}}));
}

// An exception that is not a std::exception escapes unchanged and poisons the lock, in contrast to
// the std::system_error of WriteFailureKeepsFileAndCache, which is reported and leaves the state
// usable.
TEST_F(SettingsTest, LockBrokenByAFailedTaskStaysBroken) {
  bool fail = true;
  SettingsState state(
      [&](const fs::path& path, std::string_view text) {
        if (fail) throw 42;  // not a reported failure: the task itself failed
        files::atomic_write(path, text);
      },
      {}, sink());
  EXPECT_THROW(update_settings(state, json{{"zoom", 110}}), int);
  // The writer would work from here on, so the errors below come from the poisoned lock alone.
  // Nothing clears the mark for this state.
  fail = false;
  EXPECT_EQ(command_error([&] { read_settings(state); }), "poisoned lock: another task failed inside");
  EXPECT_EQ(command_error([&] { update_settings(state, json{{"zoom", 120}}); }),
            "poisoned lock: another task failed inside");
  // setting_value doesn't throw: it turns the failure into no value and a warning that names the
  // key.
  EXPECT_EQ(setting_value(state, "zoom"), std::nullopt);
  ASSERT_FALSE(warnings_.empty());
  EXPECT_EQ(warnings_.back(), "settings unusable for zoom: poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SettingsTest, ConcurrentUpdatesAllLandInWriteOrder) {
  constexpr int kPerThread = 40;
  auto writer = [&](const char* prefix) {
    for (int i = 0; i < kPerThread; ++i) update_settings(state(), json{{prefix + std::to_string(i), i}});
  };
  // Creates the shared state before the threads start, because the lazy creation in state() is not
  // synchronized.
  state();
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  json stored = read_settings(state());
  EXPECT_EQ(stored.size(), 2u * kPerThread);
  EXPECT_EQ(json::parse(read_bytes(file_)), stored);
  ASSERT_EQ(events_.size(), 2u * kPerThread);
  // Each update adds one new key, so the first event must hold 1 member and the last 80. An event
  // sent out of write order, or one missing another thread's key, breaks this sequence.
  for (std::size_t i = 0; i < events_.size(); ++i) EXPECT_EQ(events_[i].second.size(), i + 1);
}

// ---- single values ----

struct ValueCase {
  const char* name;
  json stored;
  std::optional<std::string> expected;
};
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class SettingValue : public SettingsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SettingValue, AnswersOnlyStrings) {
  write_bytes(file_, json{{"pandocPath", GetParam().stored}}.dump());
  EXPECT_EQ(setting_value(state(), "pandocPath"), GetParam().expected);
}

// An empty string is a value and comes back as one; null and the other types give none, with no
// conversion of the number to text.
INSTANTIATE_TEST_SUITE_P(Cases, SettingValue,
                         ::testing::Values(ValueCase{"Text", "/usr/bin/pandoc", "/usr/bin/pandoc"},
                                           ValueCase{"EmptyText", "", ""},
                                           ValueCase{"Number", 5, std::nullopt},
                                           ValueCase{"Null", nullptr, std::nullopt},
                                           ValueCase{"Array", json::array({"a"}), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, SettingValueWithoutPathWarns) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // The state is first built here, after both variables are gone. setting_value answers none and
  // warns, while read_settings below throws for the same cause.
  EXPECT_EQ(setting_value(state(), "imageCustomFolder"), std::nullopt);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0], HasSubstr("no settings path for imageCustomFolder: "));
  EXPECT_THAT(command_error([&] { read_settings(state()); }), HasSubstr("configuration folder"));
}

// ---- spelling language ----

struct LanguageCase {
  const char* name;
  json value;
  const char* tag;  // nullptr: none
  // Compared only when a tag is expected.
  const char* dictionary;
};
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class Spelling : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Spelling, OnlyTheNineLanguagesExactly) {
  auto language = spellcheck_language(json{{"spellcheckLanguage", GetParam().value}});
  if (GetParam().tag) {
    ASSERT_TRUE(language.has_value());
    EXPECT_EQ(language->tag, GetParam().tag);
    EXPECT_EQ(language->dictionary, GetParam().dictionary);
  } else {
    EXPECT_FALSE(language.has_value());
  }
}

// The match is on the whole tag: "fr-fr" is not folded to the right case, and "fr" or "fr-BE"
// doesn't fall back to "fr-FR". The dictionary name has an underscore where the tag has a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Cases, Spelling,
    ::testing::Values(LanguageCase{"French", "fr-FR", "fr-FR", "fr_FR"},
                      LanguageCase{"German", "de-DE", "de-DE", "de_DE"},
                      LanguageCase{"Belgian", "nl-BE", "nl-BE", "nl_BE"},
                      LanguageCase{"Portuguese", "pt-PT", "pt-PT", "pt_PT"},
                      LanguageCase{"LowerCase", "fr-fr", nullptr, nullptr},
                      LanguageCase{"LanguageOnly", "fr", nullptr, nullptr},
                      LanguageCase{"Unsupported", "fr-BE", nullptr, nullptr},
                      LanguageCase{"System", "system", nullptr, nullptr},
                      LanguageCase{"Number", 5, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpellingMissing, NoKeyOrNoObjectGivesNone) {
  EXPECT_FALSE(spellcheck_language(json::object()).has_value());
  // A value that is not an object must give none; a plain keyed lookup on a JSON array would throw
  // instead.
  EXPECT_FALSE(spellcheck_language(json::array({"fr-FR"})).has_value());
}

// ---- the GTK theme's variant ----

struct VariantCase {
  const char* name;
  json settings;
  // No value is a third answer, distinct from false: it leaves the choice to the system.
  std::optional<bool> dark;
};
void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }

class ThemeVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(ThemeVariant, FollowsTheThemeThePagesShow) { EXPECT_EQ(dark_theme_variant(GetParam().settings), GetParam().dark); }

// Dark and Light carry an opposite userThemeMode to show that it is ignored for them, as it is for
// "Follow System". The names are compared exactly, so "dark" is not the dark theme.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeVariant,
    ::testing::Values(VariantCase{"Dark", json{{"theme", "Dark"}, {"userThemeMode", "light"}}, true},
                      VariantCase{"Light", json{{"theme", "Light"}, {"userThemeMode", "dark"}}, false},
                      VariantCase{"FollowSystem", json{{"theme", "Follow System"}, {"userThemeMode", "dark"}}, std::nullopt},
                      VariantCase{"NoTheme", json::object(), std::nullopt},
                      VariantCase{"UserThemeDark", json{{"theme", "Solarized"}, {"userThemeMode", "dark"}}, true},
                      VariantCase{"UserThemeLight", json{{"theme", "Paper"}, {"userThemeMode", "light"}}, false},
                      VariantCase{"UserThemeNoMode", json{{"theme", "Paper"}}, std::nullopt},
                      VariantCase{"LowerCaseDark", json{{"theme", "dark"}}, std::nullopt},
                      VariantCase{"ThemeNotText", json{{"theme", 1}, {"userThemeMode", "dark"}}, std::nullopt},
                      VariantCase{"NotAnObject", json::array({"Dark"}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The once-per-process value: this is the one test of this program that computes it.
TEST_F(SettingsTest, SpellingLanguageIsComputedOncePerProcessFromTheFile) {
  write_bytes(file_, "{\"spellcheckLanguage\": \"fr-FR\", \"zoom\": 90}");
  // The first call fixes the value for the rest of the process, so the file has to be written
  // before it.
  const auto& first = cached_spellcheck_language();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->tag, "fr-FR");

  // The direct read filled no cache: the state still loads the file itself.
  write_bytes(file_, "{\"spellcheckLanguage\": \"fr-FR\", \"zoom\": 120}");
  EXPECT_EQ(read_settings(state())["zoom"], 120);

  update_settings(state(), json{{"spellcheckLanguage", "de-DE"}});
  const auto& again = cached_spellcheck_language();
  // The same address proves that the stored object is returned and not an equal one computed
  // again. The tag stays "fr-FR" although the setting is now "de-DE".
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again->tag, "fr-FR");
}

}  // namespace
}  // namespace settings
