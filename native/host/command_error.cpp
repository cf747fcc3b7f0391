/*
 * Formats a system error code through std::system_category, stripping trailing white space so the
 * number follows the words directly.
 */
#include "host/command_error.h"

#include <cctype>
#include <system_error>

namespace host {

std::string system_error_text(int code) {
  std::string message = std::system_category().message(code);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace host
