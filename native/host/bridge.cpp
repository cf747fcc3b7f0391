// The parts of the bridge that need no window system: the framework's refusal texts, the
// answer of a call and channel references.
#include "host/app.h"
#include "host/json_text.h"

namespace host {

std::string no_such_command_text(const std::string& key) { return "No such command: " + key; }

std::string refused_text(const std::string& key, const std::string& window) {
  return "Command " + key + " is not allowed in the window " + window;
}

std::string too_deep_text() {
  return "The arguments of a call may nest at most " + std::to_string(kMaxJsonNesting) + " levels deep";
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string bounded_text(std::string text, std::size_t maxBytes) {
  // The window system reads texts up to their first NUL: each one is shown as a visible sign.
  for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) text.replace(at, 1, "\u2400");
  if (text.size() <= maxBytes) return text;
  const std::string_view ellipsis = "\u2026";
  std::size_t end = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
  // Never cut inside a UTF-8 sequence: step back over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += ellipsis;
  return text;
}

bool window_gets_bridge(const std::string& label) { return label.rfind("export-", 0) != 0; }

bool Window::listens(const std::string& event) const {
  for (const auto& [id, name] : listeners) {
    if (name == event) return true;
  }
  return false;
}

// ---- Responder ----

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  if (claim()) sink_(false, "The command ended without an answer", "");
}

bool Responder::claim() {
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true);
}

void Responder::resolve(const json& value) {
  if (claim()) sink_(true, value.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Responder::reject(const std::string& text) {
  if (claim()) sink_(false, text, "");
}

void Responder::resolve_bytes(std::string bytes, std::string contentType) {
  if (claim()) sink_(true, std::move(bytes), std::move(contentType));
}

// ---- Channel ----

bool Channel::is_reference(const json& value) {
  return value.is_object() && value.size() == 1 && value.contains("__channel") &&
         value["__channel"].is_number_integer();
}

}  // namespace host
