/*
 * Finds an embedded page file by exact path with a linear scan of the generated table, then
 * restores its bytes with zlib into a buffer of the recorded original size.
 */
#include "shell/assets.h"

#include <zlib.h>

namespace gd::shell {

// Generated at build time from frontend/dist.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

const EmbeddedAsset* find_asset(std::string_view path) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
  }
  return nullptr;
}

std::optional<std::string> inflate_asset(const EmbeddedAsset& asset) {
  std::string bytes(asset.original_size, '\0');
  uLongf length = static_cast<uLongf>(bytes.size());
  // Fewer bytes than recorded count as damage too.
  if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &length, asset.data,
                 static_cast<uLong>(asset.size)) != Z_OK ||
      length != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace gd::shell
