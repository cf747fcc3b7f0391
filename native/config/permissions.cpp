/*
 * Decides which window may call which command, from tables held in code. Manifests define the
 * permissions, and capabilities tie permission references to window label patterns. resolve_grants
 * expands those references once into a map from command key to grants, and
 * PermissionAuthority::admits later looks up a key there and checks label, origin and scope.
 * Mistakes in the tables raise std::logic_error while the authority is built, whereas a refused
 * call just yields false.
 */
#include "config/permissions.h"

#include <stdexcept>
#include <utility>

namespace config {

// Matches the whole text, with `*` standing for any run of characters, an empty one included, and
// all others for themselves, case included. With "doc-*" and "doc-12" the four literals match and
// the star takes "12"; "main" fails at its first character.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: the last `*` seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries the pattern just after it. Earlier
      // stars need no second look, because the latest one can absorb whatever they would have
      // left.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so a pattern that still holds anything but stars has not matched.
  return p == pattern.size();
}

namespace {

// References without a colon resolve against this manifest, and commands that come from it keep
// their bare name as grant key.
constexpr std::string_view kAppManifest = "__app-acl__";

// The host's own facilities: the operations of each facility's `default` set, then the
// operations that have a permission of their own outside that set.
struct CoreFacility {
  std::string_view name;
  std::vector<std::string_view> defaultOps;
  std::vector<std::string_view> extraOps;
};

const std::vector<CoreFacility>& core_facilities() {
  // Built on the first call and kept for the whole run. The views point at string literals, so
  // they stay valid as long.
  static const std::vector<CoreFacility> facilities = {
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
       {"destroy", "set_fullscreen", "set_title"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"set_webview_zoom"}},
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"},
       {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"resources", {"close"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {}},
  };
  return facilities;
}

std::string hyphenated(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// The identifier is hyphenated but the command keeps its underscores: "set_title" gives
// "allow-set-title" for the command "set_title". Capabilities must use the first form and callers
// of admits the second.
Permission allow(std::string_view op) { return Permission{"allow-" + hyphenated(op), {std::string(op)}, {}, {}}; }

Permission deny(std::string_view op) { return Permission{"deny-" + hyphenated(op), {}, {std::string(op)}, {}}; }

nlohmann::json url_scope(std::initializer_list<const char*> allowed) {
  nlohmann::json list = nlohmann::json::array();
  for (const char* url : allowed) list.push_back({{"url", url}});
  return {{"allow", list}, {"deny", nlohmann::json::array()}};
}

// The facility name of a manifest in a command key: "core:window" → "window", "dialog" → "dialog".
std::string facility_of(const std::string& manifest) {
  constexpr std::string_view core = "core:";
  if (manifest.compare(0, core.size(), core) == 0) return manifest.substr(core.size());
  return manifest;
}

// `permission` points into the manifest map given to expand, so a Resolved must not outlive that
// map or a change to its permissions.
struct Resolved {
  std::string manifest;
  const Permission* permission;
};

// Expands a permission reference, relative to `base` when it names no manifest, into the
// permissions it stands for. "default" stands for the manifest's default set.
void expand(const std::map<std::string, Manifest>& manifests, const std::string& base, const std::string& ref,
            std::vector<Resolved>& out, int depth = 0) {
  // Bounds the recursion, so a default set that leads back to itself ends in an error.
  // "core:default" needs depth 2: the core set, then "core:window:default", then "allow-title".
  if (depth > 8) throw std::logic_error("permission sets nest too deep at " + ref);
  std::string manifestName = base, identifier = ref;
  // Splits at the last colon because a manifest name can contain one:
  // "core:window:allow-set-title" becomes "core:window" and "allow-set-title".
  if (auto colon = ref.rfind(':'); colon != std::string::npos) {
    manifestName = ref.substr(0, colon);
    identifier = ref.substr(colon + 1);
  }
  auto m = manifests.find(manifestName);
  if (m == manifests.end()) throw std::logic_error("unknown permission manifest " + manifestName + " in " + ref);
  const Manifest& manifest = m->second;
  if (identifier == "default") {
    // A manifest without a default set differs from one whose set is empty: the first is an error
    // here, the second expands to nothing.
    if (!manifest.defaultSet) throw std::logic_error("manifest " + manifestName + " has no default set");
    // Passing this manifest as the base lets members be written without a manifest name, as the
    // facilities' own sets do.
    for (const std::string& member : *manifest.defaultSet) expand(manifests, manifestName, member, out, depth + 1);
    return;
  }
  for (const Permission& permission : manifest.permissions) {
    if (permission.identifier == identifier) {
      out.push_back({manifestName, &permission});
      return;
    }
  }
  throw std::logic_error("unknown permission " + identifier + " in manifest " + manifestName);
}

// Each key of the pattern must be present in the arguments as a string that its glob matches;
// further arguments are ignored. An empty pattern is refused up front, since the loop would
// otherwise accept any call.
bool scope_entry_matches(const nlohmann::json& pattern, const nlohmann::json& args) {
  if (!pattern.is_object() || pattern.empty()) return false;
  for (const auto& [key, value] : pattern.items()) {
    if (!value.is_string()) return false;
    auto arg = args.find(key);
    if (arg == args.end() || !arg->is_string()) return false;
    if (!glob_match(value.get_ref<const std::string&>(), arg->get_ref<const std::string&>())) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& program_commands() {
  static const std::vector<std::string> commands = {
      "open_window", "focus_window_with", "close_all_windows", "window_start_path", "set_window_document",
      "keep_unsaved_text", "note_unsaved_change", "take_unsaved_text",
      "read_settings", "update_settings", "open_preferences", "list_themes", "read_theme", "open_theme_folder",
      "read_text_file", "write_text_file", "file_stat", "set_folder_root", "list_folder", "list_files",
      "create_file", "create_folder", "rename_path", "trash_path", "copy_image", "write_image",
      "user_images_dir", "read_media", "export_pdf", "print_document", "find_pandoc", "pandoc_export",
      "check_update", "download_update", "install_update_on_exit"};
  return commands;
}

// Defining a permission here grants nothing; a capability has to refer to it. A manifest built
// with std::nullopt has no default set, so its permissions must be named one by one.
std::map<std::string, Manifest> program_manifests() {
  std::map<std::string, Manifest> manifests;

  Manifest app{std::string(kAppManifest), std::nullopt, {}};
  for (const std::string& command : program_commands()) {
    app.permissions.push_back(allow(command));
    app.permissions.push_back(deny(command));
  }
  manifests.emplace(app.name, std::move(app));

  Manifest core{"core", std::vector<std::string>{}, {}};
  // Each facility gets a manifest of its own, and core's default set holds just references to
  // their default sets. That is how the single reference "core:default" reaches all of them.
  for (const CoreFacility& facility : core_facilities()) {
    std::string name = "core:" + std::string(facility.name);
    core.defaultSet->push_back(name + ":default");
    Manifest manifest{name, std::vector<std::string>{}, {}};
    for (std::string_view op : facility.defaultOps) {
      manifest.permissions.push_back(allow(op));
      manifest.defaultSet->push_back(manifest.permissions.back().identifier);
    }
    // These stay out of the default set, so a capability has to name each one, as documents does
    // with "core:window:allow-destroy".
    for (std::string_view op : facility.extraOps) manifest.permissions.push_back(allow(op));
    manifests.emplace(name, std::move(manifest));
  }
  manifests.emplace("core", std::move(core));

  manifests.emplace("clipboard", Manifest{"clipboard", std::nullopt, {allow("read")}});
  manifests.emplace("dialog", Manifest{"dialog", std::nullopt, {allow("message"), allow("open"), allow("save")}});
  manifests.emplace("log", Manifest{"log", std::nullopt, {allow("log")}});

  // The opener's own URL list is wider than what the program grants; the document windows get it
  // bounded by the program's scope 1 instead.
  Permission openUrl = allow("open_url");
  openUrl.scope = url_scope({"http://*", "https://*", "mailto:*", "tel:*"});
  manifests.emplace("opener", Manifest{"opener", std::vector<std::string>{"allow-open-url"}, {std::move(openUrl)}});

  manifests.emplace("updater", Manifest{"updater", std::nullopt,
                                        {allow("check"), allow("download"), allow("install"),
                                         allow("download_and_install")}});
  return manifests;
}

std::vector<Capability> program_capabilities() {
  // The second member holds label patterns for glob_match: "doc-*" covers labels such as "doc-3",
  // while "main" matches that one label.
  Capability documents{"documents", {"doc-*", "main"}, {}};
  for (const char* ref : {"core:default", "core:window:allow-destroy", "core:window:allow-set-fullscreen",
                          "core:window:allow-set-title", "core:webview:allow-set-webview-zoom",
                          "dialog:allow-message", "dialog:allow-open", "dialog:allow-save", "clipboard:allow-read"})
    documents.permissions.push_back({ref, std::nullopt});
  // The 1 is a key in program_scopes. Without it resolve_grants would throw, because this
  // permission carries a scope of its own.
  documents.permissions.push_back({"opener:allow-open-url", 1});
  // A command added to program_commands reaches the document windows through this loop unless it
  // is excluded here, as the one left to the preferences window is.
  for (const std::string& command : program_commands())
    if (command != "open_theme_folder") documents.permissions.push_back({"allow-" + hyphenated(command), std::nullopt});

  Capability preferences{"preferences", {"preferences"}, {}};
  for (const char* ref : {"allow-read-settings", "allow-update-settings", "allow-open-theme-folder",
                          "core:event:allow-listen", "core:event:allow-unlisten"})
    preferences.permissions.push_back({ref, std::nullopt});

  return {std::move(documents), std::move(preferences)};
}

std::map<int, CommandScope> program_scopes() {
  CommandScope urls;
  for (const char* url : {"http://*", "https://*", "mailto:*"}) urls.allow.push_back({{"url", url}});
  return {{1, std::move(urls)}};
}

// Turns each reference into permissions, then each permission into commands, and records the
// capability's windows under each command's key. A key that never gets an entry is refused by
// admits.
std::map<std::string, std::vector<Grant>> resolve_grants(const std::map<std::string, Manifest>& manifests,
                                                         const std::vector<Capability>& capabilities) {
  std::map<std::string, std::vector<Grant>> grants;
  for (const Capability& capability : capabilities) {
    for (const CapabilityEntry& entry : capability.permissions) {
      std::vector<Resolved> resolved;
      expand(manifests, std::string(kAppManifest), entry.permission, resolved);
      for (const Resolved& r : resolved) {
        // Grants can only allow, so a deny permission listed in a capability is reported as an
        // error and not silently dropped.
        if (!r.permission->denied.empty())
          throw std::logic_error("capability " + capability.identifier + " grants the deny permission " +
                                 r.permission->identifier);
        if (r.permission->scope && !entry.scopeId)
          throw std::logic_error("capability " + capability.identifier + " grants the scoped permission " +
                                 r.permission->identifier + " without a scope of its own");
        for (const std::string& command : r.permission->commands) {
          // "read_settings" from the program's own manifest stays as it is, while "set_title" from
          // "core:window" becomes "plugin:window|set_title".
          std::string key = r.manifest == kAppManifest ? command : "plugin:" + facility_of(r.manifest) + "|" + command;
          std::vector<Grant>& list = grants[key];
          // Windows with the same scope share one grant: documents creates the one for
          // "read_settings" with "doc-*" and "main", and preferences adds its label to it. A
          // different scope gets a separate grant, so no window picks up another's scope. The
          // pointer is found afresh for each command, because emplace_back may move the elements.
          Grant* grant = nullptr;
          for (Grant& g : list)
            if (g.scopeId == entry.scopeId && g.webviews.empty() && g.localOrigin) grant = &g;
          if (!grant) grant = &list.emplace_back(Grant{entry.scopeId, {}, {}, true});
          for (const std::string& window : capability.windows) {
            // Two references may expand to the same command, so a label already listed is not
            // added again.
            bool present = false;
            for (const std::string& w : grant->windows) present = present || w == window;
            if (!present) grant->windows.push_back(window);
          }
        }
      }
    }
  }
  return grants;
}

PermissionAuthority program_authority() {
  auto manifests = program_manifests();
  // The grants must be resolved before the manifests are moved away on the next line. The pointers
  // that expand collects do not leave resolve_grants.
  auto grants = resolve_grants(manifests, program_capabilities());
  return PermissionAuthority(std::move(manifests), std::move(grants), program_scopes());
}

PermissionAuthority::PermissionAuthority(std::map<std::string, Manifest> manifests,
                                         std::map<std::string, std::vector<Grant>> grants,
                                         std::map<int, CommandScope> scopes)
    : manifests_(std::move(manifests)), grants_(std::move(grants)), scopes_(std::move(scopes)) {}

// Refuses unless one grant passes every check. A grant that fails moves the search on to the next,
// so a later grant for the same key can still admit the call.
bool PermissionAuthority::admits(std::string_view key, std::string_view window, std::string_view webview,
                                 bool ownOrigin, const nlohmann::json& args) const {
  auto found = grants_.find(std::string(key));
  if (found == grants_.end()) return false;
  for (const Grant& grant : found->second) {
    // resolve_grants sets localOrigin on the grants it makes, so with those a call from a foreign
    // origin is refused whatever its label.
    if (grant.localOrigin && !ownOrigin) continue;
    bool labelMatches = false;
    // One matching pattern is enough, whether it matches the window's label or the webview's.
    for (const std::string& pattern : grant.windows) labelMatches = labelMatches || glob_match(pattern, window);
    for (const std::string& pattern : grant.webviews) labelMatches = labelMatches || glob_match(pattern, webview);
    if (!labelMatches) continue;
    // Without a scope the arguments play no part in the decision.
    if (!grant.scopeId) return true;
    // A scoped grant admits only arguments inside its scope; a scope that is missing admits nothing.
    auto scope = scopes_.find(*grant.scopeId);
    if (scope == scopes_.end() || !args.is_object()) continue;
    bool allowed = false;
    for (const nlohmann::json& pattern : scope->second.allow) allowed = allowed || scope_entry_matches(pattern, args);
    bool denied = false;
    for (const nlohmann::json& pattern : scope->second.deny) denied = denied || scope_entry_matches(pattern, args);
    // A deny match outweighs any allow match. Under scope 1 a `url` that starts with "mailto:"
    // passes, while one that starts with "tel:" matches no pattern and is refused.
    if (allowed && !denied) return true;
  }
  return false;
}

}  // namespace config
