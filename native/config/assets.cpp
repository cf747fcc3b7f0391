#include <brotli/decode.h>

#include <stdexcept>
#include <string>

#include "config/context.h"

namespace config {

const Asset* AssetMap::find(std::string_view path) const {
  for (std::size_t i = 0; i < count; ++i)
    if (entries[i].path == path) return &entries[i];
  return nullptr;
}

std::string AssetMap::decompress(const Asset& asset) {
  // One byte more than expected: content that decodes longer than its recorded size is corrupt too.
  std::string out(asset.rawSize + 1, '\0');
  std::size_t decoded = out.size();
  auto* buffer = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, buffer) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.rawSize)
    throw std::runtime_error("The embedded asset " + std::string(asset.path) + " is corrupt");
  out.resize(decoded);
  return out;
}

}  // namespace config
