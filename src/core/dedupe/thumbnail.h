// The 9 × 8 grayscale thumbnail a fingerprint is read from: luma conversion, a Lanczos-3
// reduction fed one decoded row at a time, and the fingerprint's bit and text layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gd::dedupe::detail {

inline constexpr std::uint32_t kThumbWidth = 9;
inline constexpr std::uint32_t kThumbHeight = 8;

// A picture whose fully decoded pixels would take more than this is refused from its header,
// before any pixel memory exists.
inline constexpr std::uint64_t kDecodeLimit = 512ull * 1024 * 1024;

// Decoders that can shrink while decoding (JPEG DCT scaling, WebP's scaler) stop at this many
// times the thumbnail size, so the Lanczos reduction still sees enough pixels to average.
inline constexpr std::uint32_t kPrescaleMargin = 16;

using Thumbnail = std::array<std::uint8_t, kThumbWidth * kThumbHeight>;

// Rec. 709 luma in whole numbers, truncated; exact, so white stays 255.
inline std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((2126 * r + 7152 * g + 722 * b) / 10000);
}

// 16-bit samples: luma at full depth, then rounded to 8 bits.
inline std::uint8_t luma16(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>(((2126 * r + 7152 * g + 722 * b) / 10000 + 128) / 257);
}

// Separable Lanczos-3 reduction to 9 × 8, vertical pass first, whose support widens with the
// reduction factor so every source pixel counts. Each pixel's share is accumulated as it
// arrives, in any order, so a decoder never has to hold the whole picture (interlaced
// formats hand over their passes as they come): memory is 8 rows of floats plus the taps.
class Reducer {
 public:
  Reducer(std::uint32_t width, std::uint32_t height);

  // Bytes a reducer for that size holds, for a decoder's memory estimate.
  static std::uint64_t memory(std::uint32_t width, std::uint32_t height);

  // Luma values of row y: values[i] is the pixel at column x0 + i * step. Pixels outside the
  // picture are ignored. Every pixel must arrive exactly once.
  void add_row(std::uint32_t y, std::span<const std::uint8_t> values, std::uint32_t x0 = 0,
               std::uint32_t step = 1);

  // The thumbnail, row-major; meaningful once every pixel has been added.
  Thumbnail finish() const;

  struct Taps {
    std::uint32_t first = 0;
    std::vector<float> weights;
  };

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::array<Taps, kThumbHeight> row_taps_;
  std::vector<float> sums_;  // kThumbHeight rows of width_ partial sums
};

// Normalised weights of the source pixels that make up output pixel `index` when `in_size`
// pixels shrink or grow to `out_size`.
Reducer::Taps lanczos3_taps(std::uint32_t index, std::uint32_t in_size, std::uint32_t out_size);

// Byte r holds row r; bit c is set when pixel c is darker than pixel c + 1. Returned as
// standard Base64 without padding: always 11 characters.
std::string encode_fingerprint(const Thumbnail& thumbnail);

}  // namespace gd::dedupe::detail
