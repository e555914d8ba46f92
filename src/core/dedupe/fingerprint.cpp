#include "dedupe/fingerprint.h"

#include <algorithm>
#include <array>

#include "dedupe/decoders.h"

namespace gd::dedupe {
namespace {

bool starts_with(std::span<const unsigned char> bytes, std::initializer_list<unsigned char> prefix,
                 std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

namespace detail {

std::optional<Thumbnail> thumbnail(Bytes bytes, MemoryBudget& budget) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return png_thumbnail(bytes, budget);
  if (starts_with(bytes, {0xff, 0xd8, 0xff})) return jpeg_thumbnail(bytes, budget);
  if (starts_with(bytes, {'G', 'I', 'F', '8', '7', 'a'}) ||
      starts_with(bytes, {'G', 'I', 'F', '8', '9', 'a'})) {
    return gif_thumbnail(bytes, budget);
  }
  if (starts_with(bytes, {'R', 'I', 'F', 'F'}) && starts_with(bytes, {'W', 'E', 'B', 'P'}, 8)) {
    return webp_thumbnail(bytes, budget);
  }
  if (starts_with(bytes, {'B', 'M'})) return bmp_thumbnail(bytes, budget);
  return std::nullopt;
}

}  // namespace detail

std::optional<std::string> fingerprint(std::span<const unsigned char> bytes) {
  try {
    const auto thumb = detail::thumbnail(bytes, detail::decode_budget());
    if (!thumb) return std::nullopt;
    return detail::encode_fingerprint(*thumb);
  } catch (...) {  // e.g. bad_alloc on a picture just under the limit: no fingerprint, no crash
    return std::nullopt;
  }
}

}  // namespace gd::dedupe
