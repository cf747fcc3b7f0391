/*
 * Works on path text without touching the disk, looks up per-user folders through GLib, and
 * prepares private working folders. Base name and directory both start from the same trimmed text,
 * and the extension is taken from the base name, so the three agree on what the last name is.
 * Named kinds map to GLib folders, with the identifier added for the app ones. The private folder
 * falls back on a path shared by the whole process, kept under a mutex and filled at most once.
 */
#include "host/paths.h"

#include <glib.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host/command_error.h"
#include "host/single_instance.h"

namespace host {
namespace {

// Stops at one character so the root survives: "a//" becomes "a", but "///" becomes "/". Empty
// text stays empty.
std::string trim_trailing(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string path_basename(const std::string& path, const std::string& ext) {
  std::string p = trim_trailing(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // The strict size test keeps a name that is nothing but the extension: ".txt" with ext ".txt"
  // stays ".txt", while "a.txt" becomes "a".
  if (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
    name.resize(name.size() - ext.size());
  }
  return name;
}

std::string path_dirname(const std::string& path) {
  std::string p = trim_trailing(path);
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // For "a//b" this leaves "a/", so the doubled separator still has to be stripped to get "a".
  std::string dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string path_extname(const std::string& path) {
  std::string name = path_basename(path, "");
  auto dot = name.rfind('.');
  // ".profile" and "name." both count as having no extension; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot + 1);
}

std::string path_normalize(const std::string& path) {
  if (path.empty()) return ".";
  const bool absolute = path[0] == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Equality is allowed so that a path ending in "/" takes one last round with an empty part and
  // then breaks.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // Only a real name can be cancelled: "a/../../b" gives "../b", whereas "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (part[0] == '/' || out.empty()) {
      out = part;
    } else {
      if (out.back() != '/') out += '/';
      out += part;
    }
  }
  return out.empty() ? "." : out;
}

std::string resolve_directory(const std::string& kind, const std::string& identifier) {
  auto special = [](GUserDirectory d) -> std::string {
    const char* dir = g_get_user_special_dir(d);
    // GLib returns null for a folder that is not configured, and a std::string must not be built
    // from null.
    if (!dir) throw CommandError("That folder is not set up on this system");
    return dir;
  };
  if (kind == "appConfig") return path_join({g_get_user_config_dir(), identifier});
  if (kind == "appData" || kind == "appLocalData") return path_join({g_get_user_data_dir(), identifier});
  if (kind == "appCache") return path_join({g_get_user_cache_dir(), identifier});
  if (kind == "home") return g_get_home_dir();
  if (kind == "temp") return g_get_tmp_dir();
  if (kind == "config") return g_get_user_config_dir();
  if (kind == "data") return g_get_user_data_dir();
  if (kind == "cache") return g_get_user_cache_dir();
  if (kind == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (kind == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (kind == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (kind == "picture") return special(G_USER_DIRECTORY_PICTURES);
  throw CommandError("Unknown folder kind " + kind);
}

std::string private_work_folder(const std::string& identifier, const std::string& name) {
  static std::mutex mutex;
  // Read and written only under the mutex, so threads arriving together share one folder.
  static std::string fallback;
  try {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime && runtime[0] == '/' && g_file_test(runtime, G_FILE_TEST_IS_DIR)) {
      base = std::string(runtime) + "/" + identifier;
    } else {
      std::lock_guard lock(mutex);
      if (fallback.empty()) {
        std::string pattern = std::string(g_get_tmp_dir()) + "/" + identifier + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
          throw CommandError(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
        }
        // mkdtemp has replaced the X's in place by now. Storing the path only after success lets a
        // later call try again.
        fallback = pattern;
      }
      base = fallback;
    }
    // The parent goes first because the named folder lies inside it.
    single_instance::ensure_private_dir(base);
    single_instance::ensure_private_dir(base + "/" + name);
    return base + "/" + name;
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

}  // namespace host
