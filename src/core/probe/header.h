// Pixel size of a picture from the start of its bytes, fed piece by piece as they arrive,
// so a download can stop as soon as the size is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/image_format.h"

namespace gd::probe {

// How much of the start of a body a non-JPEG header may need, and how far a JPEG is read
// to find its frame header.
inline constexpr std::size_t kHeadWindow = 64 * 1024;
inline constexpr std::uint64_t kReadCap = 25ULL * 1024 * 1024;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class Scan { NeedMore, Done };

class HeaderScanner {
 public:
  // Takes the next bytes of the body. Done once the format and size are known, or known
  // to be unknowable (not a picture, a corrupt header, past the window or the cap).
  Scan feed(std::span<const unsigned char> bytes);
  // The body ended: whatever is still open is decided with what arrived.
  void finish();

  bool done() const { return done_; }
  std::optional<ImageFormat> format() const { return format_; }
  std::optional<PixelSize> size() const { return size_; }
  // Bytes taken so far, the skipped middle of a JPEG included.
  std::uint64_t consumed() const { return consumed_; }

 private:
  void decide(bool at_end);
  void feed_jpeg(std::span<const unsigned char> bytes);

  std::vector<unsigned char> head_;
  std::optional<ImageFormat> format_;
  std::optional<PixelSize> size_;
  bool done_ = false;
  std::uint64_t consumed_ = 0;

  // JPEG marker walk: bytes of the current segment still to skip, and the few bytes of a
  // marker, length and frame header being collected. The skipped bytes are never kept, so
  // a long Exif or colour profile segment costs no memory.
  std::uint64_t jpeg_skip_ = 0;
  std::vector<unsigned char> jpeg_part_;
};

// Measures a whole body held in memory (a data: address, a test file).
HeaderScanner measure(std::span<const unsigned char> bytes);

}  // namespace gd::probe
