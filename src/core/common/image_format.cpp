/*
 * Identifies an image format from the first bytes of a body. Fixed binary signatures are tried in
 * a set order (PNG, JPEG, GIF, WebP, BMP, AVIF, ICO). Only when none matches is the text read as
 * XML and its root element's name compared with svg. markup_root_element steps past a UTF-8 byte
 * order mark, blanks and prolog items (via skip_prolog_item), and sniff_image_format reads the
 * name that follows. The two lookup functions return views of static strings, so what they hand
 * out stays valid for the whole program.
 */
#include "common/image_format.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace gd {
namespace {

using Bytes = std::span<const unsigned char>;

// True when prefix appears at offset at. The size test comes first, so a short head is never read
// past its end. Characters are compared as unsigned bytes, so signature bytes above 0x7F match.
bool starts_with(Bytes bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Big-endian read of four bytes from at; the caller must ensure at + 4 <= size.
std::uint32_t be32(Bytes bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The ISO base media file type box names an AVIF image or sequence as its major brand or
// among its compatible brands.
bool is_avif(Bytes head) {
  // The box size sits in bytes 0..3 and its type in 4..7. Sixteen bytes cover size, type, major
  // brand and minor version.
  if (head.size() < 16 || !starts_with(head, "ftyp", 4)) return false;
  // A declared size larger than head is clipped to head, so brands are read only from bytes that
  // are present. For example, size 0x40 with a 24-byte head scans only up to byte 24. A declared
  // size of 0 or 1 gives a box below 16 and is refused.
  const std::size_t box = std::min<std::size_t>(be32(head, 0), head.size());
  if (box < 16) return false;
  const auto brand = [&](std::size_t at) {
    return starts_with(head, "avif", at) || starts_with(head, "avis", at);
  };
  // Offset 8 holds the major brand. Offset 12 is skipped, and compatible brands follow in
  // four-byte steps from 16.
  if (brand(8)) return true;
  for (std::size_t at = 16; at + 4 <= box; at += 4) {
    if (brand(at)) return true;
  }
  return false;
}

// Skips one prolog construct that starts at `at` ("<?...?>", "<!--...-->", "<!DOCTYPE ...>"
// with an internal subset in brackets); npos when it does not end inside `head`.
std::size_t skip_prolog_item(std::string_view text, std::size_t at) {
  // Returns the offset just past "-->". npos when head ends first, which makes the caller's loop
  // stop with nullopt.
  if (text.compare(at, 4, "<!--") == 0) {
    const std::size_t end = text.find("-->", at + 4);
    return end == std::string_view::npos ? end : end + 3;
  }
  if (text.compare(at, 2, "<?") == 0) {
    const std::size_t end = text.find("?>", at + 2);
    return end == std::string_view::npos ? end : end + 2;
  }
  // <!DOCTYPE name ... [ subset ] >: the subset may itself hold '>' characters.
  int depth = 0;
  // Every other item starting with "<!" lands here. Brackets are counted so that a '>' inside the
  // internal subset does not end the item: "<!DOCTYPE s [<!ENTITY a 'b'>]>" ends only at its final
  // '>'.
  for (std::size_t i = at + 2; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']') --depth;
    if (text[i] == '>' && depth <= 0) return i + 1;
  }
  return std::string_view::npos;
}

}  // namespace

namespace detail {

std::optional<std::size_t> markup_root_element(std::span<const unsigned char> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  std::size_t at = starts_with(head, "\xEF\xBB\xBF") ? 3 : 0;
  while (at < text.size()) {
    if (is_space(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    // Non-blank text before any '<', or a '<' as the last byte, means no root tag can be found in
    // head.
    if (text[at] != '<' || at + 1 >= text.size()) return std::nullopt;
    // A '<' followed by anything other than '?' or '!' is a start tag. Its offset is returned so
    // the caller can read the name after it.
    if (text[at + 1] != '?' && text[at + 1] != '!') return at;
    // An unfinished item returns npos, which ends the loop with nullopt.
    at = skip_prolog_item(text, at);
  }
  return std::nullopt;
}

}  // namespace detail

// Binary signatures are tried first, so the markup scan only runs on bodies that match none of
// them.
std::optional<ImageFormat> sniff_image_format(std::span<const unsigned char> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return ImageFormat::Gif;
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return ImageFormat::Webp;
  // Only two bytes are checked, so any body starting with "BM" counts as BMP.
  if (starts_with(head, "BM")) return ImageFormat::Bmp;
  if (is_avif(head)) return ImageFormat::Avif;
  // Bytes 0..3 must be 00 00 01 00 and the 16-bit field at bytes 4..5 must be nonzero; a zero
  // there is refused.
  if (head.size() >= 6 && starts_with(head, std::string_view("\0\0\1\0", 4)) && (head[4] | head[5]) != 0) {
    return ImageFormat::Ico;
  }
  if (const auto root = detail::markup_root_element(head)) {
    // The root element is <svg> or a prefixed <x:svg>, followed by a blank, '>' or '/'.
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    std::size_t name = *root + 1;
    // The name must be terminated inside head. A tag cut off at the end of head yields nullopt.
    const std::size_t end = text.find_first_of(" \t\r\n/>", name);
    if (end == std::string_view::npos) return std::nullopt;
    const std::size_t colon = text.find(':', name);
    // Only a colon before the terminator counts as a prefix. So "<a:svg " and "<svg>" match, while
    // a colon later in an attribute is ignored.
    if (colon != std::string_view::npos && colon < end) name = colon + 1;
    // The comparison is case-sensitive, so "<SVG>" is not recognised.
    if (text.substr(name, end - name) == "svg") return ImageFormat::Svg;
  }
  return std::nullopt;
}

std::span<const std::string_view> image_format_extensions(ImageFormat format) {
  static constexpr std::string_view kJpeg[] = {"jpg", "jpeg"};
  static constexpr std::string_view kPng[] = {"png"};
  static constexpr std::string_view kGif[] = {"gif"};
  static constexpr std::string_view kWebp[] = {"webp"};
  static constexpr std::string_view kBmp[] = {"bmp"};
  static constexpr std::string_view kSvg[] = {"svg"};
  static constexpr std::string_view kAvif[] = {"avif"};
  static constexpr std::string_view kIco[] = {"ico"};
  switch (format) {
    case ImageFormat::Jpeg:
      return kJpeg;
    case ImageFormat::Png:
      return kPng;
    case ImageFormat::Gif:
      return kGif;
    case ImageFormat::Webp:
      return kWebp;
    case ImageFormat::Bmp:
      return kBmp;
    case ImageFormat::Svg:
      return kSvg;
    case ImageFormat::Avif:
      return kAvif;
    case ImageFormat::Ico:
      return kIco;
  }
  // Reached only for a value outside the enumerators, which gets an empty span.
  return {};
}

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "jpeg";
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Gif:
      return "gif";
    case ImageFormat::Webp:
      return "webp";
    case ImageFormat::Bmp:
      return "bmp";
    case ImageFormat::Svg:
      return "svg";
    case ImageFormat::Avif:
      return "avif";
    case ImageFormat::Ico:
      return "ico";
  }
  return "";
}

}  // namespace gd
