// The parts of the bridge that need no window system: the framework's refusal texts, the
// answer of a call and channel references.
#include "host/app.h"

namespace host {

std::string no_such_command_text(const std::string& key) { return "No such command: " + key; }

std::string refused_text(const std::string& key, const std::string& window) {
  return "Command " + key + " is not allowed in the window " + window;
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
