#include "dedupe/fingerprint.h"

#include "common/image_format.h"
#include "dedupe/decoders.h"

namespace gd::dedupe {
namespace {

std::optional<detail::Thumbnail> thumbnail(std::span<const unsigned char> bytes) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::Png:
      return detail::png_thumbnail(bytes);
    case ImageFormat::Jpeg:
      return detail::jpeg_thumbnail(bytes);
    case ImageFormat::Gif:
      return detail::gif_thumbnail(bytes);
    case ImageFormat::Webp:
      return detail::webp_thumbnail(bytes);
    case ImageFormat::Bmp:
      return detail::bmp_thumbnail(bytes);
    case ImageFormat::Svg:
    case ImageFormat::Avif:
    case ImageFormat::Ico:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> fingerprint(std::span<const unsigned char> bytes) {
  try {
    const auto thumb = thumbnail(bytes);
    if (!thumb) return std::nullopt;
    return detail::encode_fingerprint(*thumb);
  } catch (...) {  // e.g. bad_alloc on a picture just under the limit: no fingerprint, no crash
    return std::nullopt;
  }
}

}  // namespace gd::dedupe
