// Text checks of the path policy: UTF-8, reserved names, portable file names and path components.
#include <algorithm>
#include <array>

#include "src/fs_guard/fs_guard.h"

namespace fs_guard {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;  // kReplacement when the sequence is ill-formed
  std::size_t length;   // bytes consumed: the whole sequence, or its longest well-formed start
  bool ok;
};

// Decodes one UTF-8 sequence at `i`. An ill-formed sequence consumes its maximal well-formed
// start (at least one byte), so that each such run becomes one replacement character.
Decoded decode_one(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacement, k, false};
    unsigned char b = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, k, true};
}

std::vector<char32_t> decode_lossy(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Upper case as far as it matters for the device names: ASCII letters, and the two letters whose
// upper case is an ASCII one (dotless i, long s).
char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c == 0x0131) return 'I';
  if (c == 0x017F) return 'S';
  return c;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode_one(text, i);
    if (!d.ok) return false;
    i += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  for (char32_t c : decode_lossy(text)) append_utf8(out, c);
  return out;
}

bool is_reserved_name(std::string_view name) {
  std::vector<char32_t> chars = decode_lossy(name.substr(0, name.find('.')));
  while (!chars.empty() && is_white_space(chars.back())) chars.pop_back();
  std::u32string up;
  for (char32_t c : chars) up += upper(c);
  static const std::array<std::u32string_view, 7> kDevices = {U"CON",    U"PRN",     U"AUX",   U"NUL",
                                                              U"CONIN$", U"CONOUT$", U"CLOCK$"};
  if (std::find(kDevices.begin(), kDevices.end(), up) != kDevices.end()) return true;
  if (up.size() == 4 && (up.starts_with(U"COM") || up.starts_with(U"LPT"))) {
    char32_t last = up[3];
    return (last >= '0' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
  }
  return false;
}

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || !is_valid_utf8(name)) return false;
  for (char32_t c : decode_lossy(name)) {
    if (c < 32 || (c >= 127 && c <= 159)) return false;
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_name(name);
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(i, end - i);
    if (!name.empty() && (name != "." || (parts.empty() && i == 0))) parts.emplace_back(name);
    i = end + 1;
  }
  return parts;
}

std::string join_components(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

std::optional<std::vector<std::string>> relative_components(std::string_view root, std::string_view path) {
  std::vector<std::string> r = components(root), p = components(path);
  if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  std::vector<std::string> rest(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
  for (const std::string& name : rest) {
    if (!is_plain_name(name)) return std::nullopt;
  }
  return rest;
}

}  // namespace fs_guard
