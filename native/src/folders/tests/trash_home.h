// A private home and data folder for the tests, set before GLib first reads them, so that the
// Trash the tests fill is their own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace folders::testing {

struct TestHome {
  TestHome() {
    path = (std::filesystem::temp_directory_path() / "scribbet-home-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
  }
  ~TestHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

inline const std::string& test_home() {
  static const TestHome home;
  return home.path;
}

inline std::string trash_info_folder() { return test_home() + "/data/Trash/info"; }
inline std::string trash_files_folder() { return test_home() + "/data/Trash/files"; }

}  // namespace folders::testing
