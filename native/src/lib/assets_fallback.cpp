// TEMPORARY stand-in for the build-time configuration until native/config provides it: the
// context, the permission authority and an asset table read from the built front end at start.
// Built only while native/config has no build_app_context; delete this file once it has.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "config/context.h"

namespace config {

// Compares the whole path, exactly and in table order, and gives nullptr when none matches. The
// paths that embedded_assets puts in the table start with a slash, so a lookup for "index.html"
// without one finds nothing there.
const Asset* AssetMap::find(std::string_view path) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].path == path) return &entries[i];
  }
  return nullptr;
}

std::string AssetMap::decompress(const Asset& asset) {
  std::string out(asset.rawSize, '\0');
  // Goes in as the room available and comes back as the bytes written. Data that unpacks to more
  // than rawSize fails for lack of room, and data that unpacks to less is caught by the
  // comparison, so a returned string has exactly the recorded length.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.rawSize) {
    throw std::runtime_error("corrupt asset " + std::string(asset.path));
  }
  return out;
}

// Reads and compresses the front end on the first call and returns the same map from then on. The
// containers are static because the map and its entries point into them and are used long after
// this function returns.
const AssetMap& embedded_assets() {
  static std::deque<std::string> paths;
  // A deque keeps its elements in place when it grows at the end. In a vector, growth would move
  // the strings, and a short string keeps its bytes inside itself, so the data pointers of earlier
  // entries would dangle.
  static std::deque<std::string> blobs;
  static std::vector<Asset> entries;
  static AssetMap map;
  static std::once_flag once;
  std::call_once(once, [] {
    namespace fs = std::filesystem;
    const fs::path root = SCRIBBET_FALLBACK_DIST;
    std::error_code ec;
    // The error code form makes a missing root end the loop at once and leave an empty table,
    // instead of throwing.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string raw = ss.str();
      std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
      // The room available before the call and the compressed length after it, to which the buffer
      // is then cut.
      std::size_t packedSize = packed.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                            reinterpret_cast<const uint8_t*>(raw.data()), &packedSize,
                            reinterpret_cast<uint8_t*>(packed.data()));
      packed.resize(packedSize);
      // The key is the path below the root with forward slashes: a file assets/app.js under the
      // root becomes "/assets/app.js".
      paths.push_back("/" + fs::relative(it->path(), root).generic_string());
      blobs.push_back(std::move(packed));
      entries.push_back(Asset{paths.back(), reinterpret_cast<const unsigned char*>(blobs.back().data()),
                              blobs.back().size(), raw.size()});
    }
    // Taken only after the last push_back, since a growing vector may move its entries and leave
    // an earlier pointer invalid.
    map.entries = entries.data();
    map.count = entries.size();
  });
  return map;
}

PermissionAuthority::PermissionAuthority(std::map<std::string, Manifest> manifests,
                                         std::map<std::string, std::vector<Grant>> grants,
                                         std::map<int, CommandScope> scopes)
    : manifests_(std::move(manifests)), grants_(std::move(grants)), scopes_(std::move(scopes)) {}

// Looks up the grants of one command, then takes the first grant that settles the matter. The
// third argument has no effect on the answer. A command without grants, or a call that is not from
// the app's own origin, is refused before the window is looked at.
bool PermissionAuthority::admits(std::string_view key, std::string_view window, std::string_view,
                                 bool ownOrigin, const nlohmann::json& args) const {
  auto it = grants_.find(std::string(key));
  if (it == grants_.end() || !ownOrigin) return false;
  for (const auto& grant : it->second) {
    bool windowOk = false;
    // One matching pattern is enough, so a grant for "doc-*" and "main" covers the window "doc-3"
    // but not "preferences".
    for (const auto& p : grant.windows) windowOk = windowOk || glob_match(p, window);
    if (!windowOk) continue;
    if (!grant.scopeId) return true;
    auto scope = scopes_.find(*grant.scopeId);
    // A scoped grant needs a url text to judge. Without one, or with a scope id that has no entry,
    // the call is refused outright and later grants are not tried.
    if (scope == scopes_.end() || !args.contains("url") || !args["url"].is_string()) return false;
    const std::string url = args["url"].get<std::string>();
    // Denials are read first, so a URL that matches both lists is refused. A URL in neither list
    // falls through to the next grant, and to the refusal at the end if there is none.
    for (const auto& d : scope->second.deny) {
      if (glob_match(d.value("url", std::string()), url)) return false;
    }
    for (const auto& a : scope->second.allow) {
      if (glob_match(a.value("url", std::string()), url)) return true;
    }
  }
  return false;
}

// Fills the grants that admits reads: which command may be called from which windows. A command
// not listed here has no grant and is refused.
AppContext build_app_context(const AssetMap& assets) {
  const std::vector<std::string> docs{"doc-*", "main"};
  std::map<std::string, std::vector<Grant>> grants;
  // Assigns rather than appends, so a second call for the same command replaces its earlier
  // windows and scope.
  auto grant = [&](const std::string& key, std::vector<std::string> windows, std::optional<int> scope = std::nullopt) {
    grants[key] = {Grant{scope, std::move(windows), {}, true}};
  };
  for (const char* c : {"check_update", "close_all_windows", "copy_image", "create_file", "create_folder",
                        "download_update", "export_pdf", "file_stat", "find_pandoc", "focus_window_with",
                        "install_update_on_exit", "list_files", "list_folder", "list_themes", "open_preferences",
                        "open_window", "pandoc_export", "print_document", "read_media", "read_text_file",
                        "read_theme", "rename_path", "set_folder_root", "set_window_document", "trash_path",
                        "user_images_dir", "window_start_path", "write_image", "write_text_file"}) {
    grant(c, docs);
  }
  // These are shared with the preferences window, whose label does not match the patterns in docs.
  for (const char* c : {"read_settings", "update_settings", "plugin:event|listen", "plugin:event|unlisten"}) {
    grant(c, {"doc-*", "main", "preferences"});
  }
  // The document windows are left out, so a call from one of them is refused.
  grant("open_theme_folder", {"preferences"});
  const std::map<std::string, std::vector<std::string>> ops = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows", "version", "app_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
                "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "destroy", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                  "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_fullscreen", "set_title",
                  "theme", "title"}},
  };
  for (const auto& [facility, names] : ops) {
    // Builds the full command name: facility "dialog" with "open" gives "plugin:dialog|open".
    for (const auto& n : names) grant("plugin:" + facility + "|" + n, docs);
  }
  // The number must be a key of scopes below, or admits refuses each call of this command.
  grant("plugin:opener|open_url", docs, 1);
  std::map<int, CommandScope> scopes;
  // The doubled braces make each entry an object with the key url, which admits looks up. A single
  // pair would make a list of two texts, on which that lookup throws. An address such as
  // "mailto:someone" fits the third pattern.
  scopes[1] = CommandScope{{{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}}, {}};

  AppContext context;
  context.productName = "Scribbet";
  context.version = "0.1.0";
  context.identifier = "dev.quelmar.scribbet";
  context.frontendDist = "../dist";
  // Moves both maps away, so all calls of grant, which writes into the local map by reference,
  // have to come before this.
  context.authority = PermissionAuthority({}, std::move(grants), std::move(scopes));
  // The copied map points to the same entries, so these must outlive the context, as the static
  // ones of embedded_assets do.
  context.assets = assets;
  return context;
}

}  // namespace config
