// Checks on JSON text that come before parsing it: how deep it nests, and lone UTF-16 surrogates
// in its escapes. Both keep a reader, a copy or a writer of the parsed value safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The deepest nesting of objects and arrays the program accepts in a value it is given: in a call's
// argument and in the settings. Deeper values could exhaust the stack of a recursive copy or write.
inline constexpr std::size_t kMaxJsonNesting = 128;

// True when the JSON text opens more than `limit` objects and arrays inside each other. The scan
// follows the tokens the parser accepts, so it agrees with the parser up to the first error.
bool json_text_nested_deeper_than(std::string_view text, std::size_t limit);

// Replaces every "\uD800"–"\uDFFF" escape in the strings of the JSON text that is not part of a
// surrogate pair by "\uFFFD" (the replacement character), as a page's text may hold such a lone
// half that no UTF-8 text can carry. Answers how many were replaced.
std::size_t replace_lone_surrogate_escapes(std::string& text);

}  // namespace host
