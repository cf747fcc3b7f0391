// A private temporary folder for file-system tests, removed with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/command_error.h"

namespace fs_guard::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scribbet-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The canonical form, as an open folder's root is stored.
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  void dir(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
  void file(const std::string& relative, const std::string& text = "text") const {
    std::ofstream(at(relative), std::ios::binary) << text;
  }
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, at(relative));
  }

 private:
  std::string path_;
};

// The error text a call throws, or "" when it does not throw.
template <typename F>
std::string error_of(F&& call) {
  try {
    call();
  } catch (const host::CommandError& e) {
    return e.what();
  }
  return "";
}

}  // namespace fs_guard::testing
