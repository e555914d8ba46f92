// Platforms without a port read no data files, so each reads as missing and is rebuilt.
#include "common/platform/read_file.h"

namespace gd {

std::optional<std::string> read_small_file(const std::filesystem::path&, std::size_t, Links) {
  return std::nullopt;
}

}  // namespace gd
