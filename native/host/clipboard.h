// The system clipboard and the primary selection read for the page. A paste event of WebKitGTK
// hands the page the clipboard's HTML only after rewriting it in a page of its own, which takes
// seconds for a long table, and nothing hands a page the primary selection (a middle click pastes
// the clipboard's content instead). "plugin:clipboard|read" {selection: "clipboard" | "primary"}
// answers {text, html}; the primary selection answers its text only.
#pragma once

#include <cstddef>
#include <string>

#include "host/app.h"

namespace host {

// The most a read hands over; a larger offer is refused rather than copied into the page.
inline constexpr std::size_t kMaxClipboardBytes = 64u << 20;

// The text of a text/html offer: UTF-16 with a byte order mark (as some browsers offer it) or
// UTF-8, its byte order mark dropped and invalid sequences replaced.
std::string markup_text(const unsigned char* data, std::size_t length);

Plugin clipboard_plugin();

}  // namespace host
