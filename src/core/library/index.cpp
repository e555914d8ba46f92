/*
 * Builds a counting-sort bucket table over the fingerprints for each band. closest() then looks
 * only at the query's bucket in each band and keeps the smallest Hamming distance it finds.
 */
#include "library/index.h"

#include <bit>

namespace gd::library {
PrintIndex::PrintIndex(const std::vector<std::uint64_t>& prints) : prints_(prints) {
  // Bands of 11, 11, 11, 11, 10 and 10 bits.
  int shift = 0;
  for (int b = 0; b < kBands; ++b) {
    // With six bands, 64 / 6 = 10 and 64 % 6 = 4, so the first four bands get one extra bit and
    // the widths add up to 64.
    const int width = 64 / kBands + (b < 64 % kBands ? 1 : 0);
    Band& band = bands_[static_cast<std::size_t>(b)];
    band.shift = shift;
    band.mask = (std::uint64_t{1} << width) - 1;
    shift += width;
    band.starts.assign((std::size_t{1} << width) + 1, 0);
    // Counts land one slot up, so the running sum below makes starts[b] the first index of bucket
    // b and starts[b + 1] its end.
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
  // Starting one above the limit means only fingerprints within kSamePictureMaxBits bits can
  // become best.
  int best_distance = dedupe::kSamePictureMaxBits + 1;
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
