// The rewrite of Pandoc's JSON document tree between the two runs of a DOCX, ODT or EPUB export:
// whatever could load content from outside the document or run a script is taken out (raw HTML
// among it), and the document's images are put in as data URLs. The walk never fails; what it
// cannot use it drops or replaces. A LaTeX export's tree only loses the links whose addresses the
// HTML export would drop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pandoc_ast {

using json = nlohmann::json;

// The largest image that is embedded (the image limit of the media module).
inline constexpr std::size_t kImageLimit = 52428800;

// Records of the `app_lib::pandoc_ast` target. The program installs no log sink, so they go nowhere.
inline void log_warn(const std::string& /*text*/) {}

// Rewrites the tree in place. `document_folder` (canonical) resolves relative image paths.
void prepare_tree(json& tree, const std::optional<std::string>& document_folder);

// Turns every link whose address may not stay a link into a span of its text, and leaves the rest
// of the tree as it is (the LaTeX export's rewrite; `prepare_tree` does it too).
void drop_unsafe_links(json& tree);

// The rule of the HTML export: a link keeps an address that is relative (not protocol-relative,
// "//host" or "\\host") or whose scheme is http, https or mailto, once tabs and line breaks are
// taken out and control characters and blanks trimmed at its ends; `javascript:`, `file:` and every
// other scheme are dropped. web/src/export/link-addresses.json holds the cases both sides pass.
bool is_safe_link_address(std::string_view address);

// Whether one attribute pair [name, value] stays on a node.
bool keep_attribute(const json& pair);

// Whether an SVG image may load or run anything.
bool svg_has_outside_reference(std::string_view svg);

// What becomes of an "Image" node: a new node that takes its place, or none when it stays (with a
// data URL put in place of a local file's path).
std::optional<json> embed_images(json& image, const std::optional<std::string>& document_folder);

// {"t": "Span", "c": [attributes, description]}.
json image_to_span(const json& attributes, const json& description);

bool is_web_url(std::string_view text);
bool is_data_url(std::string_view text);
bool has_url_scheme(std::string_view text);

}  // namespace pandoc_ast
