// Path helpers behind the pages' path operations. Only "/" separates names.
#pragma once

#include <string>
#include <vector>

namespace host {

// The last name of a path (trailing "/" ignored); `ext` is cut off when the name ends with it.
std::string path_basename(const std::string& path, const std::string& ext);
// The path without its last name: "/" for a name in the root, "." for a bare name.
std::string path_dirname(const std::string& path);
// The extension of the last name without its dot; "" when it has none (a leading dot is none).
std::string path_extname(const std::string& path);
// Lexical clean-up: repeated "/", "." and "name/.." removed; ".." above the root dropped.
std::string path_normalize(const std::string& path);
// Joins the parts with "/"; an absolute part starts over.
std::string path_join(const std::vector<std::string>& parts);
// The folder named by a directory kind ("appConfig", "appData", "appLocalData", "appCache",
// "home", "temp", "config", "data", "cache", "document", "desktop", "download", "picture");
// throws host::CommandError for an unknown kind.
std::string resolve_directory(const std::string& kind, const std::string& identifier);

// A work folder of this user's alone (mode 0700, owned by the user, not a link): "<name>" in
// "$XDG_RUNTIME_DIR/<identifier>", else in a folder made with mkdtemp under the temporary folder
// once per process. Created on first use. Throws host::CommandError.
std::string private_work_folder(const std::string& identifier, const std::string& name);

}  // namespace host
