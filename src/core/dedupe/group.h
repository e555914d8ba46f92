// Duplicate grouping: which pictures of a list show the same picture (by fingerprint, else
// by a normalised address) and which one of each group is kept (the largest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedupe/fingerprint.h"

namespace gd::dedupe {

// The form two resized copies of one picture usually share: the origin, the path without
// size markers (-300x200, _thumb, -1024 before the extension; /300x200/ and /w_640,…/
// folders) and the query without resize parameters, re-serialised as a form would be. Text
// that does not parse as a URL comes back unchanged.
std::string normalise_image_address(std::string_view address);

// Groups of positions in order of creation; a group's first position is its representative,
// and a candidate is compared with representatives only, so grouping is not transitive.
// Two pictures whose fingerprints (Base64 answers of hash_images) both decode to the same
// length compare by Hamming distance, any others by normalised address.
std::vector<std::vector<std::size_t>> group_positions(
    const std::vector<std::string>& addresses, const std::vector<std::optional<std::string>>& fingerprints);

// The positions kept, in list order: of each group the member with the largest area (width
// × height, 0 when unknown), the earliest on a tie.
std::vector<std::size_t> keep_largest(const std::vector<std::string>& addresses,
                                      const std::vector<std::optional<std::string>>& fingerprints,
                                      const std::vector<std::uint64_t>& areas);

}  // namespace gd::dedupe
