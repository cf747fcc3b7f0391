/*
 * Checks the path helpers, which work on text, and the lookup of a named folder, which reads the
 * environment. One table runs four helpers over the same path, so their differing views of it
 * stand side by side; joining, cutting an extension and folder lookup have tests of their own.
 */
#include "host/paths.h"

#include <gtest/gtest.h>

#include "host/command_error.h"

namespace {

struct PathCase {
  std::string path, basename, dirname, extname, normalized;
};

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, Parts) {
  const auto& c = GetParam();
  // The empty second argument asks for no extension to be cut.
  EXPECT_EQ(host::path_basename(c.path, ""), c.basename) << c.path;
  EXPECT_EQ(host::path_dirname(c.path), c.dirname) << c.path;
  EXPECT_EQ(host::path_extname(c.path), c.extname) << c.path;
  EXPECT_EQ(host::path_normalize(c.path), c.normalized) << c.path;
}

// Only normalizing resolves dots and doubled slashes: "/x//y/./z/../w" becomes "/x/y/w", while its
// dirname keeps "/x//y/./z/.." as written. A ".." at the root vanishes, but a leading one in a
// relative path stays, so "../a/.." gives "..". The dot that starts ".hidden" begins no extension.
INSTANTIATE_TEST_SUITE_P(
    Table, PathTest,
    testing::Values(PathCase{"/home/u/notes/a.md", "a.md", "/home/u/notes", "md", "/home/u/notes/a.md"},
                    PathCase{"/home/u/notes/", "notes", "/home/u", "", "/home/u/notes"},
                    PathCase{"/a.md", "a.md", "/", "md", "/a.md"},
                    PathCase{"a.tar.gz", "a.tar.gz", ".", "gz", "a.tar.gz"},
                    PathCase{"/x/.hidden", ".hidden", "/x", "", "/x/.hidden"},
                    PathCase{"/x//y/./z/../w", "w", "/x//y/./z/..", "", "/x/y/w"},
                    PathCase{"/../a", "a", "/..", "", "/a"},
                    PathCase{"../a/..", "..", "../a", "", ".."},
                    // a backslash is an ordinary character here
                    PathCase{"/x/a\\b.md", "a\\b.md", "/x", "md", "/x/a\\b.md"}));

TEST(PathJoin, AbsolutePartStartsOverAndEmptyPartsAreSkipped) {
  EXPECT_EQ(host::path_join({"/a", "b", "c.md"}), "/a/b/c.md");
  EXPECT_EQ(host::path_join({"/a/", "", "b"}), "/a/b");
  EXPECT_EQ(host::path_join({"/a", "/etc", "x"}), "/etc/x");
  EXPECT_EQ(host::path_join({}), ".");
}

TEST(PathBasename, CutsAGivenExtensionOnlyWhenSomethingRemains) {
  EXPECT_EQ(host::path_basename("/d/a.md", ".md"), "a");
  EXPECT_EQ(host::path_basename("/d/.md", ".md"), ".md");
  EXPECT_EQ(host::path_basename("/d/a.txt", ".md"), "a.txt");
}

TEST(ResolveDirectory, AppConfigUsesTheIdentifierAndUnknownKindsFail) {
  // These variables are set for the whole process and not put back, so tests that run later in it
  // see the changed values.
  setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  EXPECT_EQ(host::resolve_directory("appConfig", "dev.quelmar.scribbet"), "/tmp/cfg-home/dev.quelmar.scribbet");
  // the settings file's folder follows the same rule: a relative XDG_CONFIG_HOME falls back to HOME
  setenv("XDG_CONFIG_HOME", "cfg", 1);
  setenv("HOME", "/tmp/h", 1);
  EXPECT_EQ(host::resolve_directory("appConfig", "dev.quelmar.scribbet"), "/tmp/h/.config/dev.quelmar.scribbet");
  // Kinds are matched by exact case: this differs from the accepted "appConfig" in its first
  // letter alone.
  EXPECT_THROW(host::resolve_directory("AppConfig", "x"), host::CommandError);
  EXPECT_THROW(host::resolve_directory("../etc", "x"), host::CommandError);
}

}  // namespace
