/*
 * Tests the incremental image header scanner on picture files read from PROBE_IMAGE_DIR. Each case
 * runs twice: once through measure on the whole body, and once with a HeaderScanner fed one byte
 * at a time and then finished. Both runs must give the same format and size. A second table covers
 * damaged, empty and non-image files, where the format may still be known but the size must be
 * absent. Two further tests check that the scanner keeps only a bounded head of the body: it skips
 * long JPEG segments without holding them, and it stops once kHeadWindow has passed with no size.
 */
#include "probe/header.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using gd::ImageFormat;
using gd::probe::HeaderScanner;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error.
std::vector<unsigned char> read_image(const std::string& name) {
  std::ifstream in(std::string(PROBE_IMAGE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// format is nullopt where the bytes should be recognised as no image at all. A width of 0 means no
// size is expected, and height is then not checked.
struct HeaderCase {
  const char* file;
  std::optional<ImageFormat> format;
  std::uint32_t width;  // 0: no size
  std::uint32_t height;
};

// Lets gtest print a failing case by its file name instead of by the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const HeaderCase& c) { return os << c.file; }

// Every case, sized or not, must leave the scanner done.
void expect_measured(const HeaderScanner& scanner, const HeaderCase& c) {
  EXPECT_TRUE(scanner.done());
  EXPECT_EQ(scanner.format(), c.format);
  if (c.width == 0) {
    EXPECT_FALSE(scanner.size().has_value());
  } else {
    // ASSERT so the two dereferences below never run on an empty optional.
    ASSERT_TRUE(scanner.size().has_value());
    EXPECT_EQ(scanner.size()->width, c.width);
    EXPECT_EQ(scanner.size()->height, c.height);
  }
}

class Measuring : public testing::TestWithParam<HeaderCase> {};

TEST_P(Measuring, ReadsTheSizeFromTheWholeBody) {
  expect_measured(gd::probe::measure(read_image(GetParam().file)), GetParam());
}

// The network hands the body over in pieces of any size: one byte at a time must give the
// same answer as the whole body at once.
TEST_P(Measuring, ReadsTheSameSizeFedOneByteAtATime) {
  const auto bytes = read_image(GetParam().file);
  HeaderScanner scanner;
  // The loop stops as soon as the scanner is done, as a network reader would. finish() then
  // settles bodies that end before the scanner has decided, such as truncated files.
  for (std::size_t i = 0; i < bytes.size() && !scanner.done(); ++i)
    scanner.feed(std::span(bytes).subspan(i, 1));
  scanner.finish();
  expect_measured(scanner, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Measuring,
                         testing::Values(HeaderCase{"baseline.jpg", ImageFormat::Jpeg, 640, 480},
                                         HeaderCase{"progressive.jpg", ImageFormat::Jpeg, 640, 480},
                                         HeaderCase{"exif-before-frame.jpg", ImageFormat::Jpeg, 640, 480},
                                         HeaderCase{"small-exif.jpg", ImageFormat::Jpeg, 640, 480},
                                         HeaderCase{"photo.png", ImageFormat::Png, 320, 200},
                                         HeaderCase{"one-pixel.png", ImageFormat::Png, 1, 1},
                                         HeaderCase{"huge-header.png", ImageFormat::Png, 30000, 30000},
                                         HeaderCase{"anim.gif", ImageFormat::Gif, 123, 45},
                                         HeaderCase{"lossy.webp", ImageFormat::Webp, 300, 150},
                                         HeaderCase{"lossless.webp", ImageFormat::Webp, 257, 129},
                                         HeaderCase{"extended.webp", ImageFormat::Webp, 400, 222},
                                         HeaderCase{"picture.bmp", ImageFormat::Bmp, 77, 33},
                                         HeaderCase{"top-down.bmp", ImageFormat::Bmp, 20, 10},
                                         HeaderCase{"os2.bmp", ImageFormat::Bmp, 5, 3},
                                         HeaderCase{"favicon.ico", ImageFormat::Ico, 48, 48},
                                         HeaderCase{"big.ico", ImageFormat::Ico, 256, 256},
                                         HeaderCase{"still.avif", ImageFormat::Avif, 1920, 1080},
                                         HeaderCase{"thumbnail.avif", ImageFormat::Avif, 4032, 3024},
                                         HeaderCase{"sequence.avif", ImageFormat::Avif, 64, 48},
                                         HeaderCase{"pixels.svg", ImageFormat::Svg, 120, 80},
                                         HeaderCase{"viewbox.svg", ImageFormat::Svg, 300, 150},
                                         HeaderCase{"width-and-viewbox.svg", ImageFormat::Svg, 600, 200},
                                         HeaderCase{"percent.svg", ImageFormat::Svg, 50, 40},
                                         HeaderCase{"prefixed.svg", ImageFormat::Svg, 9, 7}));

// The format can be known when the size cannot. For example, truncated.png keeps Png but has no
// size, while no-entries.ico and the non-image files expect no format at all.
INSTANTIATE_TEST_SUITE_P(HostileOrTruncated, Measuring,
                         testing::Values(HeaderCase{"truncated.png", ImageFormat::Png, 0, 0},
                                         HeaderCase{"truncated.jpg", ImageFormat::Jpeg, 0, 0},
                                         HeaderCase{"zero.gif", ImageFormat::Gif, 0, 0},
                                         HeaderCase{"bad-start-code.webp", ImageFormat::Webp, 0, 0},
                                         HeaderCase{"odd-info.bmp", ImageFormat::Bmp, 0, 0},
                                         HeaderCase{"no-entries.ico", std::nullopt, 0, 0},
                                         HeaderCase{"zero-length.jpg", ImageFormat::Jpeg, 0, 0},
                                         HeaderCase{"scan-before-frame.jpg", ImageFormat::Jpeg, 0, 0},
                                         HeaderCase{"zero-height.jpg", ImageFormat::Jpeg, 0, 0},
                                         HeaderCase{"box-loop.avif", ImageFormat::Avif, 0, 0},
                                         HeaderCase{"unsized.svg", ImageFormat::Svg, 0, 0},
                                         HeaderCase{"unterminated.svg", ImageFormat::Svg, 0, 0},
                                         HeaderCase{"page.html", std::nullopt, 0, 0},
                                         HeaderCase{"empty.bin", std::nullopt, 0, 0},
                                         HeaderCase{"text.txt", std::nullopt, 0, 0}));

// A JPEG's size may lie far into the file, but nothing before it is kept: the scanner holds
// a few bytes, however long the segments it skips.
TEST(Measuring, SkipsJpegSegmentsWithoutHoldingThem) {
  const auto bytes = read_image("exif-before-frame.jpg");
  HeaderScanner scanner;
  std::size_t fed = 0;
  while (fed < bytes.size() && !scanner.done()) {
    // Pieces of 1000 bytes, with the remainder last. A 150500-byte body gives 150 full pieces and
    // one of 500.
    const std::size_t piece = std::min<std::size_t>(1000, bytes.size() - fed);
    scanner.feed(std::span(bytes).subspan(fed, piece));
    fed += piece;
  }
  ASSERT_TRUE(scanner.size().has_value());
  // The size lies past more than 128 KiB of skipped segments, yet feeding stopped before the end
  // of the file. So the scanner reached done from the stream alone, without finish().
  EXPECT_GT(fed, 128U * 1024);
  EXPECT_LT(fed, bytes.size());
}

// Anything past the window that still has no size is given up on: an SVG start tag that
// never ends is not read to the end of a huge file.
TEST(Measuring, GivesUpOnAHeaderPastTheWindow) {
  const auto bytes = read_image("unterminated.svg");
  HeaderScanner scanner;
  std::size_t fed = 0;
  // feed's answer drives the loop, which ends at the first answer other than NeedMore.
  while (fed < bytes.size() &&
         scanner.feed(std::span(bytes).subspan(fed, 4096)) == gd::probe::Scan::NeedMore) {
    fed += 4096;
  }
  EXPECT_TRUE(scanner.done());
  // Consumption may overrun kHeadWindow by at most the one 4096-byte piece during which the window
  // ran out.
  EXPECT_LE(scanner.consumed(), gd::probe::kHeadWindow + 4096);
}

}  // namespace
