// The Content-Type the asset scheme sends for a path, chosen by its suffix.
#pragma once

#include <string_view>

namespace host {

// The MIME type for a URL path by its last extension (case-insensitive); "application/octet-stream"
// for an unknown or missing extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace host
