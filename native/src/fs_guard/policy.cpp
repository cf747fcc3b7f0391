// The path forms the program accepts: local absolute paths, local paths, document paths and
// existing folders, and the detection of network file systems.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/fs_guard/fs_guard.h"

namespace fs_guard {

namespace {

// statfs magic numbers of network file systems.
constexpr std::uint32_t kNetworkMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kernel)
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01021997,  // 9P
};
constexpr std::uint32_t kFuseMagic = 0x65735546;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string lexical_parent(const std::string& path) {
  std::vector<std::string> parts = components(path);
  if (parts.size() <= 1) return "/";
  parts.pop_back();
  return join_components(parts);
}

}  // namespace

SystemError::SystemError(int code) : host::CommandError(system_error_text(code)), code(code) {}


bool is_network_filesystem_type(std::int64_t magic) {
  auto value = static_cast<std::uint32_t>(magic);
  for (std::uint32_t m : kNetworkMagics) {
    if (m == value) return true;
  }
  return false;
}

bool is_network_fuse_type(std::string_view fstype) {
  return fstype == "fuse.sshfs" || fstype == "fuse.rclone" || fstype == "fuse.curlftpfs";
}

std::optional<std::string> mount_type_of(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() < 3 || f[2] != device) continue;
    for (std::size_t i = 6; i + 1 < f.size(); ++i) {
      if (f[i] == "-") return f[i + 1];
    }
  }
  return std::nullopt;
}

bool on_network_filesystem(const std::string& path) {
  std::string probe = path;
  struct statfs info {};
  while (statfs(probe.c_str(), &info) != 0) {
    if (probe == "/" || probe.empty()) return false;
    probe = lexical_parent(probe);
  }
  if (is_network_filesystem_type(static_cast<std::int64_t>(info.f_type))) return true;
  if (static_cast<std::uint32_t>(info.f_type) != kFuseMagic) return false;
  struct stat st {};
  if (::stat(probe.c_str(), &st) != 0) return false;
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  std::optional<std::string> type = mount_type_of(text.str(), major(st.st_dev), minor(st.st_dev));
  return type && is_network_fuse_type(*type);
}

bool is_local_absolute(std::string_view path) {
  if (path.empty() || has_nul(path) || path.front() != '/') return false;
  return !on_network_filesystem(std::string(path));
}

std::string to_local_path(std::string path) {
  if (!is_valid_utf8(path)) throw host::CommandError(kNotUnicode);
  if (path.empty() || has_nul(path) || path.front() != '/') throw host::CommandError(kNotLocalPath);
  if (on_network_filesystem(path)) throw host::CommandError(kNetworkPath);
  return path;
}

std::string existing_local_folder(std::string_view path) {
  if (!is_local_absolute(path)) throw host::CommandError(kNotLocalAbsolute);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!resolved) throw SystemError(errno);
  std::string canonical = to_local_path(resolved.get());
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw host::CommandError(kNotAFolder);
  return canonical;
}

std::optional<std::string> absolute_document_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  if (path->empty() || path->front() != '/' || has_nul(*path)) throw host::CommandError(kDocumentPathNotAbsolute);
  return path;
}

}  // namespace fs_guard
