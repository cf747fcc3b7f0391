// Which addresses the URL opener hands to the system's default handler.
#pragma once

#include <string_view>

namespace host {

// True for an absolute http, https or mailto address (scheme in any letter case) without white
// space or control characters; http and https need "//" after the scheme.
bool is_web_url(std::string_view url);

}  // namespace host
