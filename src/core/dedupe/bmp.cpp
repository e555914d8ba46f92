// BMP through stb_image, compiled here with every other format left out. stb_image reads
// past the end of a short file as zeros, so the pixel array's extent is checked first.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "dedupe/decoders.h"

namespace gd::dedupe::detail {
namespace {

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

std::uint32_t read_le(Bytes bytes, std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}

// True when the file holds every row of an uncompressed pixel array; the compressed kinds
// are refused by stb_image itself.
bool pixel_array_complete(Bytes bytes) {
  if (bytes.size() < 30) return false;
  const std::uint64_t offset = read_le(bytes, 10, 4);
  const std::uint32_t header_size = read_le(bytes, 14, 4);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bits = 0;
  if (header_size == 12) {
    width = read_le(bytes, 18, 2);
    height = read_le(bytes, 20, 2);
    bits = read_le(bytes, 24, 2);
  } else {
    if (bytes.size() < 34) return false;
    width = static_cast<std::uint64_t>(std::llabs(static_cast<std::int32_t>(read_le(bytes, 18, 4))));
    height = static_cast<std::uint64_t>(std::llabs(static_cast<std::int32_t>(read_le(bytes, 22, 4))));
    bits = read_le(bytes, 28, 2);
  }
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  return offset + stride * height <= bytes.size();
}

}  // namespace

std::optional<Thumbnail> bmp_thumbnail(Bytes bytes, MemoryBudget& budget) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) return std::nullopt;
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::uint64_t decoded_channels = channels == 4 ? 4 : 3;
  if (std::uint64_t(width) * std::uint64_t(height) * decoded_channels > kDecodeLimit) return std::nullopt;
  if (!pixel_array_complete(bytes)) return std::nullopt;
  // stb_image decodes the whole picture, straight into three channels.
  const auto reservation = budget.reserve(
      std::uint64_t(width) * std::uint64_t(height) * 3 +
      Reducer::memory(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) + (1 << 20));
  if (!reservation) return std::nullopt;

  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 3));
  if (!pixels) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  Reducer reducer(w, h);
  std::vector<std::uint8_t> row(w);
  const stbi_uc* p = pixels.get();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint8_t& l : row) {
      l = luma(p[0], p[1], p[2]);
      p += 3;
    }
    reducer.add_row(y, row);
  }
  return reducer.finish();
}

}  // namespace gd::dedupe::detail
