#include "library/index.h"

#include <bit>

namespace gd::library {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::optional<std::uint64_t> fingerprint_bits(std::string_view text) {
  if (text.size() != 11) return std::nullopt;
  // 11 sextets carry 66 bits: the 64 of the fingerprint and two zero bits of padding.
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    const int value = sextet(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint64_t>(value);
  }
  const int last = sextet(text[10]);
  if (last < 0 || (last & 3) != 0) return std::nullopt;
  return (bits << 4) | static_cast<std::uint64_t>(last >> 2);
}

std::string fingerprint_text(std::uint64_t bits) {
  std::string text(11, 'A');
  text[10] = kAlphabet[static_cast<std::size_t>((bits & 0xF) << 2)];
  bits >>= 4;
  for (int i = 9; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kAlphabet[static_cast<std::size_t>(bits & 0x3F)];
    bits >>= 6;
  }
  return text;
}

PrintIndex::PrintIndex(const std::vector<std::uint64_t>& prints) : prints_(prints) {
  // Bands of 11, 11, 11, 11, 10 and 10 bits.
  int shift = 0;
  for (int b = 0; b < kBands; ++b) {
    const int width = 64 / kBands + (b < 64 % kBands ? 1 : 0);
    Band& band = bands_[static_cast<std::size_t>(b)];
    band.shift = shift;
    band.mask = (std::uint64_t{1} << width) - 1;
    shift += width;
    band.starts.assign((std::size_t{1} << width) + 1, 0);
    for (const auto print : prints_) ++band.starts[((print >> band.shift) & band.mask) + 1];
    for (std::size_t i = 1; i < band.starts.size(); ++i) band.starts[i] += band.starts[i - 1];
    band.members.resize(prints_.size());
    std::vector<std::uint32_t> fill(band.starts.begin(), band.starts.end() - 1);
    for (std::uint32_t i = 0; i < prints_.size(); ++i)
      band.members[fill[(prints_[i] >> band.shift) & band.mask]++] = i;
  }
}

std::optional<std::size_t> PrintIndex::closest(std::uint64_t query) const {
  std::optional<std::size_t> best;
  int best_distance = kSamePicture + 1;
  for (const auto& band : bands_) {
    const auto bucket = (query >> band.shift) & band.mask;
    for (auto i = band.starts[bucket]; i < band.starts[bucket + 1]; ++i) {
      const auto position = band.members[i];
      const int distance = std::popcount(prints_[position] ^ query);
      if (distance < best_distance || (distance == best_distance && best && position < *best)) {
        best_distance = distance;
        best = position;
      }
    }
  }
  return best;
}

}  // namespace gd::library
