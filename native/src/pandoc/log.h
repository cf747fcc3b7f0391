// Records of the `app_lib::pandoc` target, and how Pandoc's own messages are read.
#pragma once

#include <string>
#include <string_view>

namespace pandoc {

// The program installs no log sink, so these go nowhere.
inline void log_warn(const std::string& /*text*/) {}
inline void log_info(const std::string& /*text*/) {}

// Bytes from Pandoc as text: ill-formed UTF-8 replaced, white space trimmed at both ends.
std::string trimmed_text(std::string_view bytes);

}  // namespace pandoc
