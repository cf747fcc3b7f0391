/*
 * Scans raw JSON text character by character without building a value. Both scans keep an
 * in-string flag, so brackets and quotes inside strings are not taken for structure: one counts
 * open brackets, the other rewrites escapes in place and reads each of them through escape_unit.
 */
#include "host/json_text.h"

namespace host {

bool json_text_nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[[" brings depth to 3 at the third bracket and ends the scan there.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

// The code unit of the escape "\uXXXX" at `at` (pointing at the backslash), or -1.
long escape_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::size_t replace_lone_surrogate_escapes(std::string& text) {
  std::size_t replaced = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const long unit = escape_unit(text, i);
    if (unit < 0) {
      ++i;  // another escape: skip the escaped character
      continue;
    }
    // A high half with no escape after it gives is_low(-1), which is false, so it counts as lone.
    if (is_high(unit) && is_low(escape_unit(text, i + 6))) {
      // The loop's own ++i adds the twelfth character.
      i += 11;  // a whole pair
      continue;
    }
    if (is_high(unit) || is_low(unit)) {
      // Four digits replace four, so the text keeps its length and i stays right.
      text.replace(i + 2, 4, "fffd");
      ++replaced;
    }
    i += 5;
  }
  return replaced;
}

}  // namespace host
