// The one error type command bodies throw: its message is the text the calling page receives.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

struct CommandError : std::runtime_error {
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// The text of a failure of the system: its message for the errno value, trailing white space
// removed, then " (os error ", the value and ")", as in "No such file or directory (os error 2)".
std::string system_error_text(int code);

}  // namespace host
