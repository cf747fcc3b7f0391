// The dispatcher of the program's 35 commands: names, argument keys and JSON types, where each
// body runs, and the bodies themselves (wired from their modules in one table in dispatch.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/app.h"

namespace lib {

using json = nlohmann::json;

enum class ArgType {
  Text,         // string
  TextOrNull,   // string, null or absent
  Flag,         // boolean
  FlagOrNull,   // boolean, null or absent
  Object,       // object
  TextList,     // array of strings
  PdfPage,      // {widthMm, heightMm, marginTopMm, marginRightMm, marginBottomMm, marginLeftMm}: numbers
  PandocFormat, // "docx", "odt", "epub" or "latex"
  Channel,      // a channel reference of the page
};

struct ArgRule {
  std::string_view key;
  ArgType type;
};

enum class Runs { MainThread, Task };

// Raw bytes answered over the scheme's response body.
struct RawBytes {
  std::string bytes;
  std::string contentType;
};
using Answer = std::variant<json, RawBytes>;

// What a body is given: the application, the caller and the checked arguments.
class Invocation {
 public:
  Invocation(host::Call& call) : call_(call) {}
  host::App& app() const { return *call_.app; }
  const std::string& caller() const { return call_.window; }
  template <class T>
  T& state() const {
    return call_.app->state<T>();
  }
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  const json& value(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  host::Channel channel(std::string_view key) const;
  // The request body of a raw-byte call; none for a call that came through the JSON route.
  const std::optional<std::string>& raw_body() const { return call_.body; }
  // The raw-byte call's body was longer than the command's bodyLimit, and was not read.
  bool body_too_long() const { return call_.bodyTooLong; }
  // The headers of a raw-byte call, values as sent (still percent-encoded).
  const std::map<std::string, std::string>& headers() const { return call_.headers; }

 private:
  host::Call& call_;
};

using Body = Answer (*)(const Invocation&);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  std::vector<ArgRule> args;
  Body body;
  bool rawRequest = false;  // bytes in the body, texts in headers that the body reads (write_image)
  bool rawAnswer = false;   // answers raw bytes (read_media)
  // The text argument that a raw-byte call may send as its body instead (write_text_file's
  // contents): a long text reaches the host sooner so, and the page is not held meanwhile.
  std::string_view bodyText = {};
  // The most bytes that body may hold (0: no limit); a longer one is not read, and the body is
  // told so (Invocation::body_too_long).
  std::uint64_t bodyLimit = 0;
};

// The 35 commands, in the order of the table.
const std::vector<CommandEntry>& command_table();
std::vector<std::string> command_names();
// Exact, case-sensitive lookup; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);
// The argument error for the first key (in table order) that is missing or of the wrong type;
// nullopt when all are right. Also checks that a raw-byte command came with its body.
std::optional<std::string> check_arguments(const CommandEntry& entry, const json& args, bool hasBody);
// The dispatcher handed to the framework: false for a name that is not a command.
bool dispatch_command(host::Call& call);

}  // namespace lib
