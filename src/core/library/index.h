// Finds, among many 64-bit fingerprints, those within a few bits of a query without
// comparing against all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedupe/fingerprint.h"

namespace gd::library {

// The 64 bits are cut into kBands bands. Two fingerprints at most dedupe::kSamePictureMaxBits bits apart
// differ in at most dedupe::kSamePictureMaxBits bands, so with one band more they agree exactly on at least
// one: looking up each band of the query finds every candidate, and a Hamming check keeps the
// true ones. Each band is a bucket table (counting sort), so a lookup is one index step.
class PrintIndex {
 public:
  static constexpr int kBands = dedupe::kSamePictureMaxBits + 1;

  explicit PrintIndex(const std::vector<std::uint64_t>& prints);

  // The position (in the constructor's list) of the closest fingerprint within
  // dedupe::kSamePictureMaxBits bits, the earliest among equals; none when nothing is that close.
  std::optional<std::size_t> closest(std::uint64_t query) const;

 private:
  struct Band {
    int shift = 0;
    std::uint64_t mask = 0;
    std::vector<std::uint32_t> starts;   // bucket b holds members[starts[b] .. starts[b + 1])
    std::vector<std::uint32_t> members;  // positions in prints_
  };
  std::vector<std::uint64_t> prints_;
  std::array<Band, kBands> bands_;
};

}  // namespace gd::library
