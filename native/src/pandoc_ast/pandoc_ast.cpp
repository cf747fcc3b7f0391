/*
 * Rewrites a Pandoc JSON tree in place, so that images are carried inside the document and
 * unwanted links, raw content and attributes are taken out. The full pass filters a node's
 * attributes, then replaces or changes the node according to its kind, and only then goes down
 * into the result; a lighter pass handles links alone. An image's address decides what happens to
 * it: a web address becomes a link, a data address or local file is checked and embedded by its
 * bytes, and what cannot be used leaves a span with its description. No state is kept between
 * calls.
 */
#include "src/pandoc_ast/pandoc_ast.h"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <array>

#include "src/fs_guard/fs_guard.h"
#include "src/media/media.h"

namespace pandoc_ast {
namespace {

// Attributes that are removed from every node that carries attributes.
constexpr std::array<std::string_view, 17> kRemovedAttributes = {
    "src", "data", "href", "cite", "style", "srcset", "poster", "lowsrc", "dynsrc", "action",
    "archive", "longdesc", "manifest", "codebase", "xlink:href", "background", "formaction"};

// Attributes looked at in raw HTML and SVG text, in this order.
constexpr std::array<std::string_view, 16> kExaminedAttributes = {
    "src", "srcset", "poster", "data", "href", "xlink:href", "background", "lowsrc",
    "dynsrc", "longdesc", "cite", "action", "formaction", "manifest", "codebase", "archive"};

// Compared with lower-cased text, so entries must be in lower case. The backslash is listed
// because CSS escapes can spell a name in another way, and xml:base because it changes what
// relative references point to.
constexpr std::array<std::string_view, 5> kSvgMarkers = {"xml-stylesheet", "@import", "image-set(", "\\",
                                                         "xml:base"};

// Every node kind that carries attributes, and where they stand in its contents.
int attribute_position(std::string_view kind) {
  for (std::string_view k : {"Div", "Span", "Link", "Code", "CodeBlock", "Image", "Table", "Figure"}) {
    if (kind == k) return 0;
  }
  // A Header's contents start with its level, so its attributes come second; -1 means that the
  // kind has no attributes to filter.
  return kind == "Header" ? 1 : -1;
}

// Full Unicode lower-casing of text whose ill-formed UTF-8 is first replaced.
std::string lower(std::string_view text) {
  // GLib's case functions need valid UTF-8, hence the replacement first. The result can differ in
  // length from the input, so offsets into one do not fit the other, and it ends at the first NUL.
  const std::string valid = fs_guard::utf8_lossy(text);
  gchar* down = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(down);
  g_free(down);
  return out;
}

// Touches only the letters A to Z, so the length stays the same and bytes of longer characters are
// left alone.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The index must stand at the first byte of a character; the scanning loops keep to this by
// advancing with char_length.
gunichar char_at(const std::string& text, std::size_t i) { return g_utf8_get_char(text.c_str() + i); }
std::size_t char_length(const std::string& text, std::size_t i) {
  return static_cast<std::size_t>(g_utf8_next_char(text.c_str() + i) - (text.c_str() + i));
}

bool is_space_at(const std::string& text, std::size_t i) { return i < text.size() && g_unichar_isspace(char_at(text, i)); }

std::size_t skip_space(const std::string& text, std::size_t i) {
  while (is_space_at(text, i)) i += char_length(text, i);
  return i;
}

// Takes off Unicode blanks, not just ASCII ones. The front goes first and bounds the walk back
// from the end, so text made only of blanks gives an empty string.
std::string trim(std::string_view text) {
  const std::string s(text);
  std::size_t b = skip_space(s, 0);
  std::size_t e = s.size();
  while (e > b) {
    const char* prev = g_utf8_find_prev_char(s.c_str() + b, s.c_str() + e);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    e = static_cast<std::size_t>(prev - s.c_str());
  }
  return s.substr(b, e - b);
}

// The character before byte `i`, or 0 at the start.
gunichar char_before(const std::string& text, std::size_t i) {
  if (i == 0) return 0;
  const char* prev = g_utf8_find_prev_char(text.c_str(), text.c_str() + i);
  return prev ? g_utf8_get_char(prev) : 0;
}

// Decides whether a match is only the tail of a longer attribute name.
bool is_name_char(gunichar c) { return g_unichar_isalnum(c) || c == '-' || c == '_' || c == ':' || c == '.'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool begins_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_one_of(std::string_view name, const auto& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The value of each `name=value` occurrence in the (lower-cased) text, passed to `judge`; true as
// soon as `judge` says a value refers outside or a quoted value never ends. `skip_before` tells
// which characters before the name make it part of a longer name.
template <class SkipBefore, class Judge>
bool any_bad_value(const std::string& text, std::string_view name, SkipBefore skip_before, Judge judge) {
  // For href = "#a" the scan finds the name, skips blanks to "=", skips blanks to the quote and
  // judges #a. A name that is not followed by "=" is passed over.
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(name, from);
    if (at == std::string::npos) return false;
    // Moved on before the checks, so that each "continue" makes progress.
    from = at + name.size();
    if (skip_before(char_before(text, at))) continue;
    std::size_t i = skip_space(text, from);
    if (i >= text.size() || text[i] != '=') continue;
    i = skip_space(text, i + 1);
    std::string value;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const std::size_t close = text.find(text[i], i + 1);
      // Without a closing quote the extent of the value is unknown, so it counts as bad.
      if (close == std::string::npos) return true;
      value = text.substr(i + 1, close - i - 1);
    } else {
      // An unquoted value runs up to the next blank or ">".
      std::size_t end = i;
      while (end < text.size() && text[end] != '>' && !is_space_at(text, end)) end += char_length(text, end);
      value = text.substr(i, end - i);
    }
    value = trim(value);
    // A character reference such as &#104; can hide the real address, and none are decoded here,
    // so a value with "&" is refused even when it is harmless.
    if (contains(value, "&")) return true;
    if (judge(value)) return true;
  }
}

// The media type of a data address, lower-cased: what stands between "data:" and the first ";" or ",".
std::string data_url_type(std::string_view url) {
  // Call it only for text that is_data_url accepts: the fixed offset 5 is the length of "data:".
  // For "data:Image/PNG;base64,AA" the ";" stands at 14, so nine characters are taken and the
  // answer is image/png.
  const std::string t = trim(url);
  const std::size_t end = t.find_first_of(";,", 5);
  return ascii_lower(trim(std::string_view(t).substr(5, end == std::string::npos ? std::string::npos : end - 5)));
}

bool is_svg_data_url(std::string_view url) { return is_data_url(url) && data_url_type(url) == "image/svg+xml"; }

// The bytes of a data address; none when its data cannot be decoded.
std::optional<std::string> data_url_bytes(std::string_view url) {
  const std::string t = trim(url);
  const std::size_t comma = t.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string parameters = ascii_lower(t.substr(0, comma));
  const std::string data = t.substr(comma + 1);
  // Only a closing ";base64" selects base64; with anything else before the comma the data is read
  // as percent-encoded text.
  if (parameters.size() >= 7 && parameters.compare(parameters.size() - 7, 7, ";base64") == 0) {
    std::string compact;
    // Line breaks and blanks are allowed inside base64 data, so they are dropped before decoding.
    for (char c : data) {
      if (!g_ascii_isspace(c)) compact.push_back(c);
    }
    std::size_t length = 0;
    guchar* decoded = g_base64_decode(compact.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return bytes;
  }
  return media::percent_decode(data);
}

std::string base64(std::string_view bytes) {
  // The computed length includes a terminating NUL: three bytes need 4 characters and the NUL, so
  // 5 are reserved and 4 remain.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// The data address an image is embedded as, its type told by its bytes (a drawing named .png is
// still a drawing to whatever opens the exported file); none for what is not a usable image.
std::optional<std::string> embedded_image(const std::string& bytes, const std::string& name) {
  // The exception ends here as a warning and an empty result, so that one bad image does not stop
  // the export.
  try {
    media::check_image_content(bytes);
  } catch (const std::exception& e) {
    log_warn("pandoc export: " + name + " is not used: " + e.what());
    return std::nullopt;
  }
  const std::string kind = media::image_type_of(bytes);
  const std::string type = media::image_mime_type(kind);
  if (type.empty()) {
    log_warn("pandoc export: " + name + " is not used: its content is not an image");
    return std::nullopt;
  }
  // SVG is text that can load other content, so it has to pass one more test than the other image
  // types.
  if (kind == "svg" && svg_has_outside_reference(bytes)) {
    log_warn("pandoc export: " + name + " is not used: the SVG references other content");
    return std::nullopt;
  }
  return "data:" + type + ";base64," + base64(bytes);
}

json empty_attributes() { return json::array({"", json::array(), json::array()}); }

// Whether a raw element is refused, and why (for the record). Raw HTML and EPUB fragments never
// reach an export: the editor shows raw HTML only through its sanitiser, which runs in the page,
// and Pandoc would carry scripts, handlers and forms into the book as they are. Raw Office XML can
// carry fields that fetch outside content. Only LaTeX, which these writers leave out, stays.
std::optional<std::string> refused_raw(const json& node) {
  const auto c = node.find("c");
  // With no format to read, the element cannot be shown to be LaTeX and is refused. An empty
  // result from this function means that the element stays.
  if (c == node.end() || !c->is_array() || c->empty() || !(*c)[0].is_string()) return "raw content with no format";
  const std::string format = ascii_lower((*c)[0].get<std::string>());
  if (format == "latex" || format == "tex") return std::nullopt;
  return "raw " + format;
}

// The span a link becomes when its address may not stay: its attributes and its text.
std::optional<json> unsafe_link_to_span(const json& link) {
  const auto c = link.find("c");
  if (c == link.end() || !c->is_array()) return json{{"c", ""}, {"t", "Str"}};
  const json& contents = *c;
  // A Link holds its attributes, its text and a pair of address and title. Each level is checked
  // before it is indexed, and a missing address counts as unsafe.
  const bool safe = contents.size() > 2 && contents[2].is_array() && !contents[2].empty() && contents[2][0].is_string() &&
                    is_safe_link_address(contents[2][0].get<std::string>());
  if (safe) return std::nullopt;
  log_warn("pandoc export: link not used");
  // Missing parts are filled with empty ones, so the span has both of its parts even when the link
  // did not.
  return json{{"c", json::array({!contents.empty() ? contents[0] : empty_attributes(),
                                 contents.size() > 1 ? contents[1] : json::array()})},
              {"t", "Span"}};
}

void walk_links(json& node) {
  if (node.is_object()) {
    const auto t = node.find("t");
    if (t != node.end() && t->is_string() && *t == "Link") {
      // The iterator t points into the old node and must not be used after this assignment.
      if (auto span = unsafe_link_to_span(node)) node = std::move(*span);
    }
    // Goes on into the replacement too, so links nested in the text of a former link are also
    // judged.
    for (auto& member : node.items()) walk_links(member.value());
  } else if (node.is_array()) {
    for (auto& element : node) walk_links(element);
  }
}

// The order matters: attributes are filtered before the node is replaced, because a span or link
// made from an image or link takes over its attributes. The children are visited last, so the walk
// sees the replacement's contents and not those of the removed node.
void walk(json& node, const std::optional<std::string>& folder) {
  if (node.is_object()) {
    const auto t = node.find("t");
    if (t != node.end() && t->is_string()) {
      const std::string kind = t->get<std::string>();
      const int position = attribute_position(kind);
      const auto c = node.find("c");
      if (position >= 0 && c != node.end() && c->is_array() && c->size() > static_cast<std::size_t>(position)) {
        json& attributes = (*c)[position];
        // Attributes are an identifier, a list of classes and a list of name and value pairs; only
        // the pairs are filtered.
        if (attributes.is_array() && attributes.size() >= 3 && attributes[2].is_array()) {
          json kept = json::array();
          for (auto& pair : attributes[2]) {
            if (keep_attribute(pair)) kept.push_back(std::move(pair));
          }
          attributes[2] = std::move(kept);
        }
      }
      if (kind == "Image") {
        // An empty result means that the node is still an image, either embedded in place or left
        // for the walk to continue.
        if (auto replacement = embed_images(node, folder)) node = std::move(*replacement);
      } else if (kind == "Link") {
        if (auto span = unsafe_link_to_span(node)) node = std::move(*span);
      } else if (kind == "RawBlock" || kind == "RawInline") {
        if (auto why = refused_raw(node)) {
          log_warn("pandoc export: " + *why + " not used");
          node = kind == "RawBlock" ? json{{"c", json::array()}, {"t", "Plain"}} : json{{"c", ""}, {"t", "Str"}};
        }
      }
    }
    for (auto& member : node.items()) walk(member.value(), folder);
  } else if (node.is_array()) {
    for (auto& element : node) walk(element, folder);
  }
}

}  // namespace

bool is_web_url(std::string_view text) {
  const std::string t = ascii_lower(trim(text));
  return begins_with(t, "http://") || begins_with(t, "https://");
}

bool is_data_url(std::string_view text) { return begins_with(ascii_lower(trim(text)), "data:"); }

bool has_url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  // A single letter before the colon is taken for a drive, not a scheme: "C:/a" gives false and
  // "file:x" gives true.
  if (colon == std::string_view::npos || colon < 2) return false;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(text[0])) return false;
  // A character that no scheme can have, such as the slash in "a/b:c", means that the colon
  // belongs to a path.
  for (char c : text.substr(0, colon)) {
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

bool is_safe_link_address(std::string_view address) {
  std::string value;
  // Browsers ignore tabs and line breaks inside an address, so "java", a line break and "script:"
  // would be read as one scheme. They are removed before the scheme is looked for.
  for (char c : address) {
    if (c != '\t' && c != '\n' && c != '\r') value.push_back(c);
  }
  // The cast keeps bytes from 0x80 up from turning negative and passing as blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && blank(value.back())) value.pop_back();
  std::size_t start = 0;
  while (start < value.size() && blank(value[start])) ++start;
  const std::string_view v = std::string_view(value).substr(start);
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t end = 0;
  if (!v.empty() && is_letter(v[0])) {
    end = 1;
    while (end < v.size() && (is_letter(v[end]) || (v[end] >= '0' && v[end] <= '9') || v[end] == '+' || v[end] == '.' || v[end] == '-')) ++end;
  }
  // Without a scheme the address is relative, or empty, and may stay. Two leading slashes of
  // either kind are the exception, since "//host/x" names another host.
  if (end == 0 || end == v.size() || v[end] != ':') {
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    return !(v.size() >= 2 && slash(v[0]) && slash(v[1]));
  }
  // A list of what is allowed, so an unknown scheme is refused. Unlike in has_url_scheme, a single
  // letter before the colon counts as a scheme here, and "C:/a" is refused.
  const std::string scheme = ascii_lower(v.substr(0, end));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool keep_attribute(const json& pair) {
  // A pair without two strings cannot be judged and is dropped.
  if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) return false;
  const std::string name = lower(pair[0].get<std::string>());
  const std::string value = lower(pair[1].get<std::string>());
  // Event handlers ("onclick", "onload", …) would run in a book's reader.
  return !is_one_of(name, kRemovedAttributes) && !begins_with(name, "on") && !contains(value, "url(");
}

// Scans the text without parsing it as XML and answers true in doubt, so some harmless drawings
// are refused as well.
bool svg_has_outside_reference(std::string_view svg) {
  // NULs go first because lower() ends its result at one, and the rest of the drawing would not be
  // examined.
  std::string without_nul;
  without_nul.reserve(svg.size());
  for (char c : svg) {
    if (c != '\0') without_nul.push_back(c);
  }
  if (media::svg_declares(without_nul)) return true;
  const std::string text = lower(without_nul);
  for (std::string_view marker : kSvgMarkers) {
    if (contains(text, marker)) return true;
  }
  for (std::size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', lt + 1)) {
    std::size_t end = lt + 1;
    while (end < text.size() && text[end] != '/' && text[end] != '>' && !is_space_at(text, end)) end += char_length(text, end);
    std::string_view element(text.data() + lt + 1, end - lt - 1);
    // A namespace prefix is cut off, so "svg:script" is compared as "script".
    const auto colon = element.rfind(':');
    if (colon != std::string_view::npos) element.remove_prefix(colon + 1);
    // Compared as prefixes, so "animate" also covers animatetransform and animatemotion.
    for (std::string_view bad : {"set", "animate", "script", "foreignobject"}) {
      if (begins_with(element, bad)) return true;
    }
  }
  for (std::size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
    const std::size_t i = skip_space(text, at + 4);
    // Only a direct "#" passes: "url( #a)" is accepted, while "url('#a')" is refused for its
    // quote.
    if (i >= text.size() || text[i] != '#') return true;
  }
  // A colon before the name is let through, so "href" is also found after a namespace prefix other
  // than xlink. With "-" before it, as in "data-href", it is part of a longer name and skipped.
  const auto part_of_longer_name = [](gunichar c) { return c != ':' && is_name_char(c); };
  for (std::string_view name : kExaminedAttributes) {
    // Allowed are references within the drawing and data addresses that are not SVG themselves, as
    // a nested drawing is not examined. An empty value is refused.
    const bool bad = any_bad_value(text, name, part_of_longer_name, [](const std::string& value) {
      return !(begins_with(value, "#") || (value.size() >= 5 && begins_with(value, "data:") && !is_svg_data_url(value)));
    });
    if (bad) return true;
  }
  return false;
}

json image_to_span(const json& attributes, const json& description) {
  return json{{"c", json::array({attributes, description})}, {"t", "Span"}};
}

// An empty result means that the address was replaced in place and the node stays an image;
// otherwise the caller must put the returned node in its place.
std::optional<json> embed_images(json& image, const std::optional<std::string>& folder) {
  auto c = image.find("c");
  if (c == image.end() || !c->is_array()) return json{{"c", ""}, {"t", "Str"}};
  json& contents = *c;
  // These are copies, so the replacement does not depend on the node that the caller overwrites
  // with it.
  const json attributes = !contents.empty() ? contents[0] : empty_attributes();
  const json description = contents.size() > 1 ? contents[1] : json::array();
  std::string url;
  json title = "";
  if (contents.size() > 2 && contents[2].is_array()) {
    const json& target = contents[2];
    if (!target.empty() && target[0].is_string()) url = target[0].get<std::string>();
    if (target.size() >= 2) title = target[1];
  }
  const auto not_used = [&]() -> std::optional<json> {
    log_warn("pandoc export: image not used: " + url);
    return image_to_span(attributes, description);
  };

  const std::string u = trim(url);
  // Web images are not fetched. The reader gets a link instead, with the address as its text when
  // there is no description.
  if (is_web_url(u)) {
    const json inlines = description.is_array() && !description.empty()
                             ? description
                             : json::array({json{{"c", u}, {"t", "Str"}}});
    return json{{"c", json::array({attributes, inlines, json::array({u, title})})}, {"t", "Link"}};
  }
  // Has to come before the scheme test below, which would refuse "data:" like other schemes.
  if (is_data_url(u)) {
    const std::optional<std::string> bytes = data_url_bytes(u);
    const std::optional<std::string> embedded = bytes ? embedded_image(*bytes, "a data image") : std::nullopt;
    if (!embedded) return image_to_span(attributes, description);
    // The address read above was not empty, so this place is known to exist.
    contents[2][0] = *embedded;
    return std::nullopt;
  }
  if (u.empty() || has_url_scheme(u)) return not_used();
  const auto decoded = media::percent_decode(u);
  if (!decoded || contains(*decoded, std::string_view("\0", 1)) || has_url_scheme(*decoded)) return not_used();
  const std::string& d = *decoded;

  std::string file;
  if (fs_guard::is_local_absolute(d)) {
    file = d;
  } else {
    // "\" and ":" are kept out of relative paths so that documents read the same on every system.
    if (d.empty() || d.front() == '/' || d.front() == '\\' || contains(d, ":") || !folder) return not_used();
    file = *folder + "/" + d;
  }
  // The joined path is tested again, because the folder comes from the caller and has not been
  // checked here.
  if (!fs_guard::is_valid_utf8(file) || !fs_guard::is_local_absolute(file)) return not_used();

  // Tested before reading, so a file without an image extension is not opened.
  if (!media::has_image_extension(file)) return image_to_span(attributes, description);
  std::string bytes;
  try {
    // The limit bounds how much is loaded; a failed read costs only this image.
    bytes = media::read_limited(file, kImageLimit);
  } catch (const std::exception& e) {
    log_warn("pandoc export: " + file + " is not used: " + e.what());
    return image_to_span(attributes, description);
  }
  // The extension only admits the file. Its type comes from the bytes, so a PNG named x.jpg is
  // embedded as a PNG.
  const std::optional<std::string> embedded = embedded_image(bytes, file);
  if (!embedded) return image_to_span(attributes, description);
  contents[2][0] = *embedded;
  return std::nullopt;
}

// Without a document folder relative image addresses cannot be resolved, and those images become
// spans.
void prepare_tree(json& tree, const std::optional<std::string>& document_folder) { walk(tree, document_folder); }

// Leaves images, raw content and attributes as they are.
void drop_unsafe_links(json& tree) { walk_links(tree); }

}  // namespace pandoc_ast
