// Build tool: turns the built front end into a C++ source file holding the asset table.
//
//   embed_assets <front-end folder> <output .cpp> [function name]
//
// Every regular file under the folder becomes one entry under its URL path ("/index.html",
// "/assets/index-1a2b3c.js"), compressed with Brotli, together with its size before compression.
// Beside the table stands each script's SHA-256 digest in content-security-policy form. The
// generated file defines `const config::AssetMap& config::<function name>()` (default
// `embedded_assets`).
//
// The bundler's manifest (`.vite/manifest.json`, not served) names every chunk it emitted, the
// ones loaded on first use among them; a chunk it names that is not in the folder fails the build,
// since the page would find it missing only when it asks for it.
#include <brotli/encode.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kBuildHint = "build the front end first (cd web && npm run build)";

struct Entry {
  fs::path file;
  std::string urlPath;
  std::string raw;
  std::string compressed;
  std::string digest;  // "'sha256-…'" for scripts, else empty
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return data;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

BrotliEncoderMode mode_for(const std::string& path) {
  for (std::string_view ext : {".woff2", ".woff", ".ttf", ".otf"})
    if (ends_with(path, ext)) return BROTLI_MODE_FONT;
  for (std::string_view ext : {".html", ".js", ".css", ".json", ".svg", ".txt", ".map"})
    if (ends_with(path, ext)) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

std::string compress(const Entry& entry) {
  std::size_t bound = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(entry.raw.size()), 64);
  std::string out(bound, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(entry.urlPath), entry.raw.size(),
                             reinterpret_cast<const std::uint8_t*>(entry.raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("cannot compress " + entry.file.string());
  out.resize(size);
  return out;
}

std::string script_digest(const std::string& raw) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal of arbitrary bytes, split over lines. Octal escapes always take three
// digits, so a digit that follows one is never read as part of it.
void write_literal(std::ostream& out, std::string_view bytes) {
  std::size_t column = 0;
  out << '"';
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      ++column;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << '"';
}

std::vector<Entry> collect(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw std::runtime_error("the front-end folder " + root.string() + " does not exist; " + kBuildHint);
  std::vector<Entry> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".vite") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    Entry entry;
    entry.file = it->path();
    entry.urlPath = "/" + it->path().lexically_relative(root).generic_string();
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.urlPath < b.urlPath; });
  bool hasIndex = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.urlPath == "/index.html"; });
  if (!hasIndex)
    throw std::runtime_error("the front-end folder " + root.string() + " has no index.html; " + kBuildHint);
  return entries;
}

// Every file the bundler's manifest names: each chunk's file, its style sheets and assets.
std::vector<std::string> manifest_files(const fs::path& root) {
  const fs::path file = root / ".vite" / "manifest.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(read_file(file));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("the bundler's manifest " + file.string() + " cannot be read: " + e.what());
  }
  if (!manifest.is_object()) throw std::runtime_error("the bundler's manifest " + file.string() + " is not an object");
  std::vector<std::string> files;
  for (const auto& [key, chunk] : manifest.items()) {
    if (!chunk.is_object() || !chunk.contains("file") || !chunk["file"].is_string())
      throw std::runtime_error("the bundler's manifest entry " + key + " names no file");
    files.push_back(chunk["file"].get<std::string>());
    for (const char* list : {"css", "assets"}) {
      if (!chunk.contains(list)) continue;
      for (const auto& item : chunk[list])
        if (item.is_string()) files.push_back(item.get<std::string>());
    }
  }
  return files;
}

void check_manifest(const fs::path& root, const std::vector<Entry>& entries) {
  for (const std::string& file : manifest_files(root)) {
    const std::string path = "/" + file;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.urlPath == path; });
    if (found == entries.end())
      throw std::runtime_error("the chunk " + path + " that the bundler emitted is missing from " + root.string() +
                               "; " + kBuildHint);
    if (ends_with(path, ".js") && found->digest.empty())
      throw std::runtime_error("the script " + path + " has no digest");
  }
}

void fill(std::vector<Entry>& entries) {
  std::atomic<std::size_t> next{0};
  std::string failure;
  std::mutex failureLock;
  auto work = [&] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      try {
        Entry& entry = entries[i];
        entry.raw = read_file(entry.file);
        entry.compressed = compress(entry);
        if (ends_with(entry.urlPath, ".js")) entry.digest = script_digest(entry.raw);
      } catch (const std::exception& e) {
        std::lock_guard lock(failureLock);
        if (failure.empty()) failure = e.what();
      }
    }
  };
  unsigned count = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

void generate(const std::vector<Entry>& entries, const std::string& function, std::ostream& out) {
  out << "// Generated by embed_assets from the built front end. Do not edit.\n"
         "#include \"config/context.h\"\n\nnamespace config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].urlPath << "\nconst unsigned char kData" << i << "[] =\n    ";
    write_literal(out, entries[i].compressed);
    out << ";\n\n";
  }
  out << "const Asset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {";
    write_literal(out, entries[i].urlPath);
    out << ", kData" << i << ", " << entries[i].compressed.size() << "u, " << entries[i].raw.size() << "u},\n";
  }
  out << "};\n\n";
  std::size_t digests = 0;
  for (const Entry& entry : entries) digests += entry.digest.empty() ? 0 : 1;
  if (digests > 0) {
    out << "const ScriptDigest kDigests[] = {\n";
    for (const Entry& entry : entries) {
      if (entry.digest.empty()) continue;
      out << "    {";
      write_literal(out, entry.urlPath);
      out << ", ";
      write_literal(out, entry.digest);
      out << "},\n";
    }
    out << "};\n\n";
  }
  out << "}  // namespace\n\nconst AssetMap& " << function << "() {\n"
      << "  static const AssetMap map{kAssets, " << entries.size() << "u, " << (digests > 0 ? "kDigests" : "nullptr")
      << ", " << digests << "u};\n  return map;\n}\n\n}  // namespace config\n";
}

bool valid_identifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: embed_assets <front-end folder> <output .cpp> [function name]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function = argc == 4 ? argv[3] : "embedded_assets";
  fs::path temporary = output;
  temporary += ".tmp";
  try {
    if (!valid_identifier(function)) throw std::runtime_error("not a function name: " + function);
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::vector<Entry> entries = collect(root);
    fill(entries);
    check_manifest(root, entries);
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
      generate(entries, function, out);
      out.close();
      if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
