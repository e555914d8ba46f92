/*
 * Turns encoded picture bytes into a fingerprint text and back. The format is sniffed, the
 * matching decoder builds the thumbnail under the process-wide decode budget, and the 64 hash bits
 * are written as 11 characters of the standard Base64 alphabet. same_picture compares two such
 * texts by how many bits differ.
 */
#include "dedupe/fingerprint.h"

#include <bit>

#include "common/image_format.h"
#include "dedupe/decoders.h"

namespace gd::dedupe {

namespace detail {

std::optional<Thumbnail> thumbnail(Bytes bytes, MemoryBudget& budget) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::Png:
      return png_thumbnail(bytes, budget);
    case ImageFormat::Jpeg:
      return jpeg_thumbnail(bytes, budget);
    case ImageFormat::Gif:
      return gif_thumbnail(bytes, budget);
    case ImageFormat::Webp:
      return webp_thumbnail(bytes, budget);
    case ImageFormat::Bmp:
      return bmp_thumbnail(bytes, budget);
    // These formats are recognised but have no decoder here, so they give no thumbnail.
    case ImageFormat::Svg:
    case ImageFormat::Avif:
    case ImageFormat::Ico:
      return std::nullopt;
  }
  // Reached only for a value outside the listed enumerators.
  return std::nullopt;
}

}  // namespace detail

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
  // The first ten characters give the top 60 bits, and the eleventh adds the last 4 in its high
  // bits. Example: "AAAAAAAAAAE" has 4 in its last sextet, so 0 << 4 | 1 gives 1.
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
  // The low 4 bits go into the last character shifted left by 2, which keeps its padding bits
  // zero. The other 60 bits fill positions 9 down to 0.
  text[10] = kAlphabet[static_cast<std::size_t>((bits & 0xF) << 2)];
  bits >>= 4;
  for (int i = 9; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kAlphabet[static_cast<std::size_t>(bits & 0x3F)];
    bits >>= 6;
  }
  return text;
}

bool same_picture(std::string_view a, std::string_view b) {
  const auto x = fingerprint_bits(a);
  const auto y = fingerprint_bits(b);
  // Texts that do not parse never count as the same picture, even when they are equal.
  return x && y && std::popcount(*x ^ *y) <= kSamePictureMaxBits;
}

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
