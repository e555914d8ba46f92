// Perceptual fingerprint of one encoded picture: a 64-bit difference hash of its 9 × 8
// grayscale thumbnail, as 11 characters of Base64 without padding.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace gd::dedupe {

// The format comes from the leading bytes only (PNG, JPEG, GIF, WebP, BMP). Anything else,
// a truncated or corrupt picture, one that would decode past 512 MiB, or one whose decoding
// needs more than the whole decoding budget gives nullopt. Pictures decoding at the same time
// share that budget: one waits while the others hold what it needs.
// CPU-bound: call it from the blocking-work pool. Never throws.
std::optional<std::string> fingerprint(std::span<const unsigned char> bytes);

}  // namespace gd::dedupe
