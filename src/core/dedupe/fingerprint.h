// Perceptual fingerprint of one encoded picture: a 64-bit difference hash of its 9 × 8
// grayscale thumbnail, as 11 characters of Base64 without padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gd::dedupe {

// The format comes from the leading bytes only (PNG, JPEG, GIF, WebP, BMP). Anything else,
// a truncated or corrupt picture, one that would decode past 512 MiB, or one whose decoding
// needs more than the whole decoding budget gives nullopt. Pictures decoding at the same time
// share that budget: one waits while the others hold what it needs.
// CPU-bound: call it from the blocking-work pool. Never throws.
std::optional<std::string> fingerprint(std::span<const unsigned char> bytes);

// Fingerprints at most this many bits apart show the same picture.
inline constexpr int kSamePictureMaxBits = 5;

// The 64 bits of a fingerprint text, its first byte highest; none for any text fingerprint()
// does not make (another length, a character outside Base64, set padding bits).
std::optional<std::uint64_t> fingerprint_bits(std::string_view text);
std::string fingerprint_text(std::uint64_t bits);

// Whether two fingerprint texts show the same picture; never when either is no fingerprint.
bool same_picture(std::string_view a, std::string_view b);

}  // namespace gd::dedupe
