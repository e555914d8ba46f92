#include "dedupe/thumbnail.h"

#include <algorithm>
#include <cmath>

#include "dedupe/fingerprint.h"

namespace gd::dedupe::detail {
namespace {

constexpr float kSupport = 3.0f;
constexpr float kPi = 3.14159265358979323846f;

float sinc(float t) {
  if (t == 0.0f) return 1.0f;
  const float a = t * kPi;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0f; }

}  // namespace

Reducer::Taps lanczos3_taps(std::uint32_t index, std::uint32_t in_size, std::uint32_t out_size) {
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  // Shrinking stretches the kernel by the ratio (an area filter); growing keeps it at 3.
  const float scale = std::max(ratio, 1.0f);
  const float support = kSupport * scale;
  const float centre = (static_cast<float>(index) + 0.5f) * ratio;

  const auto last = static_cast<std::int64_t>(in_size) - 1;
  const std::int64_t left =
      std::clamp(static_cast<std::int64_t>(std::floor(centre - support)), std::int64_t{0}, last);
  const std::int64_t right = std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1,
                                        static_cast<std::int64_t>(in_size));

  Reducer::Taps taps;
  taps.first = static_cast<std::uint32_t>(left);
  // Pixel i's centre sits at i + 0.5, so distances are measured from centre - 0.5.
  const float origin = centre - 0.5f;
  float sum = 0.0f;
  for (std::int64_t i = left; i < right; ++i) {
    const float w = lanczos3((static_cast<float>(i) - origin) / scale);
    taps.weights.push_back(w);
    sum += w;
  }
  if (sum != 0.0f) {
    for (float& w : taps.weights) w /= sum;
  }
  return taps;
}

Reducer::Reducer(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), sums_(static_cast<std::size_t>(width) * kThumbHeight, 0.0f) {
  for (std::uint32_t y = 0; y < kThumbHeight; ++y) row_taps_[y] = lanczos3_taps(y, height, kThumbHeight);
}

std::uint64_t Reducer::memory(std::uint32_t width, std::uint32_t height) {
  // The sums; the row taps, whose supports overlap about six-fold when shrinking; one set of
  // column taps at a time in finish(); a little for the containers themselves.
  const std::uint64_t floats = std::uint64_t{width} * kThumbHeight + 6 * std::uint64_t{height} +
                               std::uint64_t{width} + 64 * kThumbHeight;
  return floats * sizeof(float) + 4096;
}

void Reducer::add_row(std::uint32_t y, std::span<const std::uint8_t> values, std::uint32_t x0,
                      std::uint32_t step) {
  if (y >= height_ || x0 >= width_ || step == 0) return;
  const std::size_t count = std::min<std::size_t>(values.size(), (width_ - x0 - 1) / step + 1);
  for (std::uint32_t out = 0; out < kThumbHeight; ++out) {
    const Taps& taps = row_taps_[out];
    if (y < taps.first || y - taps.first >= taps.weights.size()) continue;
    const float w = taps.weights[y - taps.first];
    // Raw pointers: this loop sees every pixel several times, also in unoptimised builds.
    float* sums = sums_.data() + static_cast<std::size_t>(out) * width_ + x0;
    const std::uint8_t* value = values.data();
    if (step == 1) {
      for (std::size_t i = 0; i < count; ++i) sums[i] += static_cast<float>(value[i]) * w;
    } else {
      for (std::size_t i = 0; i < count; ++i) sums[i * step] += static_cast<float>(value[i]) * w;
    }
  }
}

Thumbnail Reducer::finish() const {
  Thumbnail thumb{};
  for (std::uint32_t out_x = 0; out_x < kThumbWidth; ++out_x) {
    const Taps taps = lanczos3_taps(out_x, width_, kThumbWidth);
    for (std::uint32_t y = 0; y < kThumbHeight; ++y) {
      const float* sums = sums_.data() + static_cast<std::size_t>(y) * width_ + taps.first;
      float t = 0.0f;
      for (std::size_t i = 0; i < taps.weights.size(); ++i) t += sums[i] * taps.weights[i];
      thumb[y * kThumbWidth + out_x] = static_cast<std::uint8_t>(std::round(std::clamp(t, 0.0f, 255.0f)));
    }
  }
  return thumb;
}

std::string encode_fingerprint(const Thumbnail& thumbnail) {
  // One byte per row, the first row highest; bit c of a row is set when column c is darker
  // than column c + 1.
  std::uint64_t bits = 0;
  for (std::uint32_t r = 0; r < kThumbHeight; ++r) {
    std::uint64_t row = 0;
    for (std::uint32_t c = 0; c + 1 < kThumbWidth; ++c)
      if (thumbnail[r * kThumbWidth + c] < thumbnail[r * kThumbWidth + c + 1]) row |= 1u << c;
    bits = (bits << 8) | row;
  }
  return fingerprint_text(bits);
}

}  // namespace gd::dedupe::detail
