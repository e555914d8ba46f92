#include "dedupe/fingerprint.h"

#include "common/image_format.h"
#include "dedupe/decoders.h"

namespace gd::dedupe {

namespace detail {

std::optional<Thumbnail> thumbnail(Bytes bytes, MemoryBudget& budget) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::Png:
      return png_thumbnail(bytes, budget);
    case ImageFormat::Jpeg:
      return jpeg_thumbnail(bytes, budget);
    case ImageFormat::Gif:
      return gif_thumbnail(bytes, budget);
    case ImageFormat::Webp:
      return webp_thumbnail(bytes, budget);
    case ImageFormat::Bmp:
      return bmp_thumbnail(bytes, budget);
    case ImageFormat::Svg:
    case ImageFormat::Avif:
    case ImageFormat::Ico:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<std::string> fingerprint(std::span<const unsigned char> bytes) {
  try {
    const auto thumb = detail::thumbnail(bytes, detail::decode_budget());
    if (!thumb) return std::nullopt;
    return detail::encode_fingerprint(*thumb);
  } catch (...) {  // e.g. bad_alloc on a picture just under the limit: no fingerprint, no crash
    return std::nullopt;
  }
}

}  // namespace gd::dedupe
