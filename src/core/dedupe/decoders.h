// One decoder per image format, each going from encoded bytes straight to the 9 × 8 luma
// thumbnail. Each refuses from its header a picture that would decode past kDecodeLimit,
// and treats truncated or corrupt data as no picture.
#pragma once

#include <optional>
#include <span>

#include "dedupe/thumbnail.h"

namespace gd::dedupe::detail {

using Bytes = std::span<const unsigned char>;

std::optional<Thumbnail> png_thumbnail(Bytes bytes);
std::optional<Thumbnail> jpeg_thumbnail(Bytes bytes);
// The first frame, placed on the logical screen.
std::optional<Thumbnail> gif_thumbnail(Bytes bytes);
// The first frame of an animation.
std::optional<Thumbnail> webp_thumbnail(Bytes bytes);
std::optional<Thumbnail> bmp_thumbnail(Bytes bytes);

}  // namespace gd::dedupe::detail
