// One decoder per image format, each going from encoded bytes straight to the 9 × 8 luma
// thumbnail. Each refuses from its header a picture that would decode past kDecodeLimit,
// then reserves from `budget` what it will really hold (decoding only the first frame, and
// shrunk where the format allows) before allocating it, and treats truncated or corrupt data
// as no picture.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "dedupe/budget.h"
#include "dedupe/thumbnail.h"

namespace gd::dedupe::detail {

using Bytes = std::span<const unsigned char>;

// A progressive JPEG is decoded once per scan, so a file of many tiny scans costs many full
// decodes. Real encoders write about ten scans.
struct JpegLimits {
  int max_scans = 100;
  std::chrono::milliseconds time = std::chrono::seconds(5);
};

// The format from the leading bytes, then its decoder below; none for any other format.
std::optional<Thumbnail> thumbnail(Bytes bytes, MemoryBudget& budget);

std::optional<Thumbnail> png_thumbnail(Bytes bytes, MemoryBudget& budget);
std::optional<Thumbnail> jpeg_thumbnail(Bytes bytes, MemoryBudget& budget, const JpegLimits& limits = {});
// The first frame, placed on the logical screen.
std::optional<Thumbnail> gif_thumbnail(Bytes bytes, MemoryBudget& budget);
// The first frame of an animation, placed on its canvas.
std::optional<Thumbnail> webp_thumbnail(Bytes bytes, MemoryBudget& budget);
std::optional<Thumbnail> bmp_thumbnail(Bytes bytes, MemoryBudget& budget);

}  // namespace gd::dedupe::detail
