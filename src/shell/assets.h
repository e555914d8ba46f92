// The page's files, embedded in the executable at build time, each compressed with zlib.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gd::shell {

struct EmbeddedAsset {
  const char* path;  // relative to the page's root, e.g. "index.html", "assets/index-1a2b.js"
  const char* mime_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The asset at `path` (no leading slash); none when the page has no such file.
const EmbeddedAsset* find_asset(std::string_view path);

// The asset's original bytes; none when the embedded data is damaged.
std::optional<std::string> inflate_asset(const EmbeddedAsset& asset);

}  // namespace gd::shell
