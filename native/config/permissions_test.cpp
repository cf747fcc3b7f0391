/*
 * Checks the program's permission data, and the rules that read it, against tables written out by
 * hand. The manifests are examined as raw data and then resolved into grants, which are compared
 * key by key with expected_grants. Single calls, each with a window label, an origin and sometimes
 * a URL, are put to PermissionAuthority::admits, and glob_match is tried alone at the end. Some
 * tests build small manifests-free authorities of their own for cases the program's data does not
 * contain. The tests share no state that changes, so their order does not matter.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace config {
namespace {

using Patterns = std::vector<std::string>;

// Holds the two parts of a Grant that differ from key to key. The other two, webviews and
// localOrigin, are the same for the whole table, so the comparison below checks them directly.
struct ExpectedGrant {
  Patterns windows;
  std::optional<int> scopeId;
};

// The window grants, written out as the permission table states them, key by key.
std::map<std::string, ExpectedGrant> expected_grants() {
  // The order inside a pattern list counts, because the lists are compared as vectors.
  // resolve_grants joins patterns in the order of the capabilities, so reordering those changes
  // the result and makes the comparison fail.
  const Patterns documents = {"doc-*", "main"};
  // Three patterns in one grant, not two grants: capabilities that give the same key under the
  // same scope are merged.
  const Patterns shared = {"doc-*", "main", "preferences"};
  std::map<std::string, ExpectedGrant> table;
  // These 32 names, with read_settings, update_settings and open_theme_folder further down, make
  // up the 35 program commands counted in ProgramManifestHoldsAllowAndDenyForEachCommand.
  for (const char* command :
       {"check_update", "close_all_windows", "copy_image", "create_file", "create_folder", "download_update",
        "export_pdf", "file_stat", "find_pandoc", "focus_window_with", "install_update_on_exit", "keep_unsaved_text", "list_files",
        "list_folder", "list_themes", "note_unsaved_change", "open_preferences", "open_window", "pandoc_export", "print_document",
        "read_media", "read_text_file", "read_theme", "rename_path", "set_folder_root", "set_window_document",
        "take_unsaved_text", "trash_path", "user_images_dir", "window_start_path", "write_image", "write_text_file"})
    table[command] = {documents, std::nullopt};
  // Host operations grouped by facility, 97 in ten groups. The listen and unlisten operations of
  // "event" are left out here because the preferences window receives them too; they are added
  // below with the shared patterns.
  const std::map<std::string, std::vector<std::string>> plugins = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_fullscreen",
        "set_title", "theme", "title"}},
  };
  // Builds the key in the form admits expects: facility "window" and operation "set_title" give
  // "plugin:window|set_title".
  for (const auto& [facility, ops] : plugins)
    for (const std::string& op : ops) table["plugin:" + facility + "|" + op] = {documents, std::nullopt};
  // The one key of the table bound to a scope. The number 1 must be the key of an entry in
  // program_scopes, which OpenerScopeAllowsThreeSchemesInOrder checks.
  table["plugin:opener|open_url"] = {documents, 1};
  table["plugin:clipboard|read"] = {documents, std::nullopt};
  for (const char* key : {"read_settings", "update_settings", "plugin:event|listen", "plugin:event|unlisten"})
    table[key] = {shared, std::nullopt};
  // The one key that the document windows do not receive.
  table["open_theme_folder"] = {{"preferences"}, std::nullopt};
  return table;
}

TEST(PermissionGrants, MatchTheWindowTableRowForRow) {
  const auto expected = expected_grants();
  // Guards the table itself: 32 commands, 97 grouped operations, the opener and the clipboard, 4
  // shared keys and the theme folder give 136. A key written twice would collapse in the map and
  // lower the count.
  ASSERT_EQ(expected.size(), 136u);
  const PermissionAuthority authority = program_authority();
  const auto& grants = authority.grants();
  EXPECT_EQ(grants.size(), 136u);
  for (const auto& [key, want] : expected) {
    // Adds the key to each failure message inside the loop, which would otherwise not say which of
    // the 136 rows went wrong.
    SCOPED_TRACE(key);
    auto found = grants.find(key);
    // ASSERT rather than EXPECT, since the next lines dereference the iterator; the same holds for
    // the size check before front().
    ASSERT_NE(found, grants.end()) << "not granted";
    // A second grant under one key would mean that two capabilities give it under different
    // scopes, which the table has no way to express.
    ASSERT_EQ(found->second.size(), 1u);
    const Grant& grant = found->second.front();
    EXPECT_EQ(grant.windows, want.windows);
    EXPECT_EQ(grant.scopeId, want.scopeId);
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_TRUE(grant.localOrigin);
  }
  // The loop above finds keys that are expected but not granted; this one goes the other way and
  // names a key that is granted but not in the table.
  for (const auto& [key, list] : grants) EXPECT_TRUE(expected.count(key)) << "granted beyond the table: " << key;
}

TEST(PermissionGrants, OpenerScopeAllowsThreeSchemesInOrder) {
  // Takes a copy on purpose: scopes() returns a reference into the authority, and that authority
  // is a temporary which ends with this statement.
  const auto scopes = program_authority().scopes();
  ASSERT_EQ(scopes.size(), 1u);
  ASSERT_TRUE(scopes.count(1));
  const CommandScope& scope = scopes.at(1);
  const std::vector<nlohmann::json> allow = {{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}};
  EXPECT_EQ(scope.allow, allow);
  EXPECT_TRUE(scope.deny.empty());
}

// One row of the admission table. An empty url means that the arguments carry no "url" at all,
// which differs from an empty text. The origin comes last and has a default, so that just the rows
// for foreign pages need to spell it out.
struct Call {
  std::string key;
  std::string window;
  std::optional<std::string> url;
  bool admitted;
  bool ownOrigin = true;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// of a failed case, so it has to stay in the namespace of Call.
void PrintTo(const Call& c, std::ostream* os) {
  *os << c.key << " from " << c.window << (c.url ? " url " + *c.url : "") << (c.ownOrigin ? "" : " (remote)");
}

class Admission : public ::testing::TestWithParam<Call> {};

TEST_P(Admission, FollowsTheGrants) {
  // Built once and reused for the whole suite. That is sound because admits is const and the cases
  // change nothing in it.
  static const PermissionAuthority authority = program_authority();
  const Call& call = GetParam();
  nlohmann::json args = nlohmann::json::object();
  if (call.url) args["url"] = *call.url;
  // The label is passed both as window and as web view, just as App::route does for a real call.
  EXPECT_EQ(authority.admits(call.key, call.window, call.window, call.ownOrigin, args), call.admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Admission,
    ::testing::Values(
        // The theme folder belongs to the preferences window alone.
        Call{"open_theme_folder", "main", {}, false}, Call{"open_theme_folder", "doc-3", {}, false},
        Call{"open_theme_folder", "preferences", {}, true},
        // The preferences window reaches settings and event listening only.
        Call{"read_settings", "preferences", {}, true}, Call{"update_settings", "preferences", {}, true},
        Call{"plugin:event|listen", "preferences", {}, true}, Call{"plugin:event|unlisten", "preferences", {}, true},
        Call{"read_text_file", "preferences", {}, false}, Call{"plugin:dialog|open", "preferences", {}, false},
        Call{"plugin:event|emit", "preferences", {}, false},
        // Document windows: "main" and any "doc-" label alike.
        Call{"read_text_file", "main", {}, true}, Call{"read_text_file", "doc-7", {}, true},
        Call{"read_text_file", "doc-", {}, true}, Call{"plugin:window|set_title", "doc-12", {}, true},
        Call{"plugin:webview|set_webview_zoom", "main", {}, true},
        Call{"plugin:app|framework_version", "doc-1", {}, true}, Call{"read_settings", "doc-2", {}, true},
        // Labels that only resemble a document window's.
        Call{"read_text_file", "main2", {}, false}, Call{"read_text_file", "xdoc-1", {}, false},
        Call{"read_text_file", "Main", {}, false}, Call{"read_text_file", "", {}, false},
        // Export windows may call nothing.
        Call{"read_text_file", "export-1", {}, false}, Call{"plugin:event|listen", "export-1", {}, false},
        Call{"read_settings", "export-2", {}, false},
        Call{"plugin:opener|open_url", "export-1", std::string("https://example.org"), false},
        // The opener admits http, https and mailto addresses only.
        Call{"plugin:opener|open_url", "main", std::string("http://example.org/a"), true},
        Call{"plugin:opener|open_url", "doc-4", std::string("https://example.org/?q=1"), true},
        Call{"plugin:opener|open_url", "doc-4", std::string("mailto:someone@example.org"), true},
        Call{"plugin:opener|open_url", "doc-4", std::string("https://"), true},
        Call{"plugin:opener|open_url", "main", std::string("tel:+100"), false},
        Call{"plugin:opener|open_url", "main", std::string("file:///etc/passwd"), false},
        Call{"plugin:opener|open_url", "main", std::string("javascript:alert(1)"), false},
        Call{"plugin:opener|open_url", "main", std::string(" https://example.org"), false},
        Call{"plugin:opener|open_url", "main", std::nullopt, false},
        Call{"plugin:opener|open_url", "preferences", std::string("https://example.org"), false},
        // Facilities and operations no window is granted.
        Call{"plugin:updater|check", "main", {}, false}, Call{"plugin:updater|download_and_install", "main", {}, false},
        Call{"plugin:log|log", "main", {}, false}, Call{"plugin:window|close", "main", {}, false},
        Call{"plugin:window|set_size", "doc-1", {}, false}, Call{"plugin:window|set_title", "preferences", {}, false},
        // Keys are exact: a case variant is no key at all.
        Call{"Read_Text_File", "main", {}, false}, Call{"READ_SETTINGS", "preferences", {}, false},
        Call{"plugin:Window|set_title", "main", {}, false}, Call{"read_text_file ", "main", {}, false},
        // Pages from anywhere else get nothing.
        Call{"read_settings", "main", {}, false, false},
        Call{"plugin:opener|open_url", "main", std::string("https://example.org"), false, false}));

TEST(PermissionScope, MismatchedArgumentsAreRefused) {
  const PermissionAuthority authority = program_authority();
  // The next three calls come from an admitted window and page, so the refusal can only be due to
  // the arguments: a URL that is a number, an array in place of the object, and null. The answer
  // has to be false, not an exception.
  EXPECT_FALSE(authority.admits("plugin:opener|open_url", "main", "main", true, nlohmann::json{{"url", 5}}));
  EXPECT_FALSE(authority.admits("plugin:opener|open_url", "main", "main", true, nlohmann::json::array()));
  EXPECT_FALSE(authority.admits("plugin:opener|open_url", "main", "main", true, nullptr));
  // A scoped grant whose scope is missing admits nothing.
  PermissionAuthority broken({}, {{"plugin:opener|open_url", {Grant{2, {"main"}, {}, true}}}}, {});
  // The grant matches the window but names scope 2, and the scope map is empty. An unknown scope
  // number must count as a refusal, not as a grant without bounds.
  EXPECT_FALSE(broken.admits("plugin:opener|open_url", "main", "main", true, {{"url", "https://a"}}));
  // A deny pattern wins over an allow pattern.
  CommandScope scope;
  scope.allow.push_back({{"url", "https://*"}});
  scope.deny.push_back({{"url", "https://bad.example/*"}});
  PermissionAuthority denying({}, {{"plugin:opener|open_url", {Grant{1, {"main"}, {}, true}}}}, {{1, scope}});
  EXPECT_TRUE(denying.admits("plugin:opener|open_url", "main", "main", true, {{"url", "https://good.example/"}}));
  EXPECT_FALSE(denying.admits("plugin:opener|open_url", "main", "main", true, {{"url", "https://bad.example/x"}}));
}

TEST(PermissionManifests, SixteenInKeyOrder) {
  const auto manifests = program_manifests();
  std::vector<std::string> names;
  for (const auto& [name, manifest] : manifests) {
    names.push_back(name);
    // The map key and the name stored in the manifest are two copies of the same text and have to
    // agree, since references are looked up by key.
    EXPECT_EQ(manifest.name, name);
  }
  // std::map sorts by bytes: the underscore of "__app-acl__" comes before the lower-case letters,
  // and "core" before the longer names that begin with it.
  const std::vector<std::string> expected = {"__app-acl__", "clipboard", "core", "core:app", "core:event", "core:image",
                                             "core:menu",   "core:path", "core:resources", "core:tray", "core:webview",
                                             "core:window", "dialog", "log",          "opener",     "updater"};
  EXPECT_EQ(names, expected);
  // Unlike the manifest names, these keep the order in which the set lists them, which is not
  // alphabetical.
  const std::vector<std::string> coreSets = {"core:path:default",    "core:event:default", "core:window:default",
                                             "core:webview:default", "core:app:default",   "core:image:default",
                                             "core:resources:default", "core:menu:default", "core:tray:default"};
  ASSERT_TRUE(manifests.at("core").defaultSet);
  EXPECT_EQ(*manifests.at("core").defaultSet, coreSets);
  for (const std::string& set : coreSets) {
    // Cuts the eight characters of ":default" off the reference: "core:path:default" becomes
    // "core:path", the key of the manifest whose own set must exist and hold something.
    const Manifest& m = manifests.at(set.substr(0, set.size() - std::string(":default").size()));
    EXPECT_TRUE(m.defaultSet && !m.defaultSet->empty()) << m.name;
  }
  for (const auto& [name, manifest] : manifests)
    for (const Permission& p : manifest.permissions) EXPECT_FALSE(p.identifier.empty()) << name;
}

TEST(PermissionManifests, ProgramManifestHoldsAllowAndDenyForEachCommand) {
  // A copy, because the map returned by program_manifests is a temporary. The pointers collected
  // in byId below point into this copy and stay valid while it is left unchanged.
  const Manifest app = program_manifests().at("__app-acl__");
  EXPECT_FALSE(app.defaultSet.has_value());
  ASSERT_EQ(program_commands().size(), 35u);
  // Two permissions for each of the 35 commands, one that allows it and one that denies it.
  ASSERT_EQ(app.permissions.size(), 70u);
  const std::map<std::string, std::string> samples = {{"read_text_file", "read-text-file"},
                                                      {"install_update_on_exit", "install-update-on-exit"},
                                                      {"open_theme_folder", "open-theme-folder"},
                                                      {"file_stat", "file-stat"}};
  std::map<std::string, const Permission*> byId;
  for (const Permission& p : app.permissions) byId[p.identifier] = &p;
  // An identifier used twice would overwrite its entry in the map, so a count of 70 also proves
  // that the identifiers are distinct.
  EXPECT_EQ(byId.size(), 70u);
  for (const auto& [command, hyphened] : samples) {
    ASSERT_TRUE(byId.count("allow-" + hyphened)) << command;
    ASSERT_TRUE(byId.count("deny-" + hyphened)) << command;
    // An allow permission names its command in commands and leaves denied empty; a deny permission
    // does the reverse. The name keeps its underscores there, while the identifier has hyphens.
    EXPECT_EQ(byId["allow-" + hyphened]->commands, std::vector<std::string>{command});
    EXPECT_TRUE(byId["allow-" + hyphened]->denied.empty());
    EXPECT_EQ(byId["deny-" + hyphened]->denied, std::vector<std::string>{command});
    EXPECT_TRUE(byId["deny-" + hyphened]->commands.empty());
  }
  for (const std::string& command : program_commands()) {
    // Derives the identifier from the command name: "file_stat" becomes "file-stat", to be found
    // as "allow-file-stat" and "deny-file-stat". A new command without this pair fails here.
    std::string id = command;
    for (char& c : id)
      if (c == '_') c = '-';
    EXPECT_TRUE(byId.count("allow-" + id) && byId.count("deny-" + id)) << command;
    EXPECT_EQ(id.find('_'), std::string::npos);
  }
}

TEST(PermissionManifests, ExtraHostPermissionsExist) {
  const auto manifests = program_manifests();
  // An unknown manifest name makes at() throw, which fails the test instead of passing for an
  // absent permission.
  auto has = [&](const std::string& manifest, const std::string& id) {
    for (const Permission& p : manifests.at(manifest).permissions)
      if (p.identifier == id) return true;
    return false;
  };
  for (const char* id : {"allow-destroy", "allow-set-fullscreen", "allow-set-title"}) EXPECT_TRUE(has("core:window", id));
  EXPECT_TRUE(has("core:webview", "allow-set-webview-zoom"));
  for (const char* id : {"allow-message", "allow-open", "allow-save"}) EXPECT_TRUE(has("dialog", id));
  EXPECT_TRUE(has("opener", "allow-open-url"));
  // The extras stay outside the window facility's default set.
  const auto& windowSet = *manifests.at("core:window").defaultSet;
  for (const char* id : {"allow-destroy", "allow-set-fullscreen", "allow-set-title"})
    EXPECT_EQ(std::count(windowSet.begin(), windowSet.end(), id), 0) << id;
}

TEST(PermissionResolution, RefusesBrokenCapabilities) {
  const auto manifests = program_manifests();
  auto resolve = [&](const std::string& ref, std::optional<int> scope = std::nullopt) {
    // Wraps a single reference in one capability for the window "main", so that each expectation
    // below depends on that reference alone.
    return resolve_grants(manifests, {Capability{"test", {"main"}, {CapabilityEntry{ref, scope}}}});
  };
  EXPECT_THROW(resolve("allow-no-such-command"), std::logic_error);
  EXPECT_THROW(resolve("nothing:allow-open"), std::logic_error);
  // This permission exists, unlike the two before it; it is refused because a capability may not
  // refer to a deny permission.
  EXPECT_THROW(resolve("deny-read-text-file"), std::logic_error);
  EXPECT_THROW(resolve("log:default"), std::logic_error);
  // The opener's own wide URL list is never granted by accident.
  EXPECT_THROW(resolve("opener:allow-open-url"), std::logic_error);
  EXPECT_THROW(resolve("opener:default"), std::logic_error);
  // The set unfolds into one key for each event operation: emit, emit_to, listen and unlisten.
  EXPECT_EQ(resolve("core:event:default").size(), 4u);
}

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// Puts both texts in quotes, so that an empty pattern or text can still be seen in a failure
// message.
void PrintTo(const GlobCase& c, std::ostream* os) { *os << '"' << c.pattern << "\" vs \"" << c.text << '"'; }

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesTheWholeText) {
  EXPECT_EQ(glob_match(GetParam().pattern, GetParam().text), GetParam().matches)
      << GetParam().pattern << " vs " << GetParam().text;
}

// "a*b*c" against "abcabc" needs a matcher that goes on after the first "c": the second star has
// to take "cab". "acb" fails since no "c" follows the "b", "a**" shows that neighbouring stars may
// both be empty, and "?" is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Glob,
    ::testing::Values(GlobCase{"doc-*", "doc-1", true}, GlobCase{"doc-*", "doc-", true},
                      GlobCase{"doc-*", "doc", false}, GlobCase{"doc-*", "xdoc-1", false},
                      GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
                      GlobCase{"main", "mai", false}, GlobCase{"main", "Main", false}, GlobCase{"", "", true},
                      GlobCase{"", "a", false}, GlobCase{"*", "", true}, GlobCase{"*", "anything", true},
                      GlobCase{"a*b*c", "aXbYc", true}, GlobCase{"a*b*c", "abcabc", true},
                      GlobCase{"a*b*c", "acb", false}, GlobCase{"*b", "aaab", true}, GlobCase{"*b", "aaba", false},
                      GlobCase{"a**", "a", true}, GlobCase{"https://*", "https://x/y", true},
                      GlobCase{"https://*", "http://x", false}, GlobCase{"?", "a", false},
                      GlobCase{"mailto:*", "mailto:", true}));

}  // namespace
}  // namespace config
