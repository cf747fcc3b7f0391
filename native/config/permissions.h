// Permission manifests, resolved grants and command scopes: which window may call which command
// or host operation. Fixed at build time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace config {

struct Permission {
  std::string identifier;             // "allow-read-text-file"
  std::vector<std::string> commands;  // allowed
  std::vector<std::string> denied;
  std::optional<nlohmann::json> scope;
};

struct Manifest {
  std::string name;                            // "__app-acl__", "core", "core:window", "opener", …
  std::optional<std::vector<std::string>> defaultSet;  // permission identifiers of the `default` set
  std::vector<Permission> permissions;
};

struct Grant {
  std::optional<int> scopeId;          // number of an entry of the command scopes
  std::vector<std::string> windows;    // glob patterns over the calling window's label
  std::vector<std::string> webviews;   // glob patterns over the calling web view's label (empty)
  bool localOrigin = true;             // only the program's own pages
};

struct CommandScope {
  std::vector<nlohmann::json> allow;  // objects such as {"url": "https://*"}
  std::vector<nlohmann::json> deny;
};

// One entry of a window capability: a permission reference ("allow-read-settings" for the
// program's own manifest, "core:window:allow-set-title", "core:default" for a whole set) and,
// optionally, the number of the command scope that bounds it.
struct CapabilityEntry {
  std::string permission;
  std::optional<int> scopeId;
};

// The permissions that the windows whose labels match `windows` receive.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<CapabilityEntry> permissions;
};

// The 32 commands of the native side, in the order they are documented.
const std::vector<std::string>& program_commands();

// The fixed permission data of the program.
std::map<std::string, Manifest> program_manifests();
std::vector<Capability> program_capabilities();
std::map<int, CommandScope> program_scopes();

// Turns capabilities into one grant list per command key ("read_settings",
// "plugin:window|set_title"). Capabilities that grant the same key under the same scope share one
// grant whose window patterns are joined in order. Throws std::logic_error for a reference to a
// permission that does not exist, for a deny permission, and for a scoped permission granted
// without a scope of the capability's own.
std::map<std::string, std::vector<Grant>> resolve_grants(const std::map<std::string, Manifest>& manifests,
                                                         const std::vector<Capability>& capabilities);

// `*` stands for any run of characters (also none), every other character for itself; the
// pattern must match the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  PermissionAuthority(std::map<std::string, Manifest> manifests,
                      std::map<std::string, std::vector<Grant>> grants,
                      std::map<int, CommandScope> scopes);

  // The check the host makes before any command body. `key` is a program command
  // ("read_settings") or a host operation ("plugin:window|set_title"). `args` are the call's
  // arguments (used by scoped operations: `url` of "plugin:opener|open_url"). Admitted when a grant
  // of the key has a window pattern matching `window` and the origin is the program's own page,
  // and the arguments fall inside the grant's scope.
  bool admits(std::string_view key, std::string_view window, std::string_view webview,
              bool ownOrigin, const nlohmann::json& args) const;

  const std::map<std::string, Manifest>& manifests() const { return manifests_; }
  const std::map<std::string, std::vector<Grant>>& grants() const { return grants_; }
  const std::map<int, CommandScope>& scopes() const { return scopes_; }

 private:
  std::map<std::string, Manifest> manifests_;
  std::map<std::string, std::vector<Grant>> grants_;
  std::map<int, CommandScope> scopes_;
};

// The authority over the program's own manifests, capabilities and scopes.
PermissionAuthority program_authority();

}  // namespace config
