// Stand-ins for Pandoc: shell scripts named pandoc in a private test folder.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "src/fs_guard/tests/temp_tree.h"

namespace pandoc::testing {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;

// Writes an executable script `<folder>/pandoc` (the folder is created) and answers its path.
inline std::string fake_pandoc(const TempTree& tree, const std::string& folder, const std::string& body) {
  tree.dir(folder);
  const std::string path = tree.at(folder + "/pandoc");
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A script that answers --version with `first_line` and otherwise runs `body`.
inline std::string fake_pandoc_version(const TempTree& tree, const std::string& folder, const std::string& first_line,
                                       const std::string& body = "cat > /dev/null") {
  return fake_pandoc(tree, folder,
                     "if [ \"$1\" = --version ]; then printf '%s\\nmore\\n' '" + first_line + "'; exit 0; fi\n" + body);
}

}  // namespace pandoc::testing
