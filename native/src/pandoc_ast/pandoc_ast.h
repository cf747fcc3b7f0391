// The rewrite of Pandoc's JSON document tree between the two runs of a DOCX, ODT or EPUB export:
// whatever could load content from outside the document or run a script is taken out (raw HTML
// among it), and the document's images are put in as data URLs. The walk never fails; what it
// cannot use it drops or replaces.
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
