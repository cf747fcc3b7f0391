// The one error type command bodies throw: its message is the text the calling page receives.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

struct CommandError : std::runtime_error {
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace host
