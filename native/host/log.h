// Diagnostic records: one line each on the standard error stream, with their level and target,
// as in "WARN app_lib::windows: could not focus window doc-1: …".
#pragma once

#include <string_view>

namespace host {

void log_warn(std::string_view target, std::string_view text);
void log_info(std::string_view target, std::string_view text);

}  // namespace host
