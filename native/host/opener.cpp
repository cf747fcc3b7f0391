/*
 * Judges an address by its characters, then its scheme, then what follows the colon, without
 * parsing it further.
 */
#include "host/opener.h"

#include <cctype>
#include <string>

namespace host {

bool is_web_url(std::string_view url) {
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
  return scheme == "mailto" && !rest.empty();
}

}  // namespace host
