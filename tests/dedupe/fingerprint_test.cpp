/*
 * Feeds picture files from DEDUPE_IMAGE_DIR through the fingerprint pipeline. It checks the text
 * yielded for uniform, rising and banded pictures in many formats, and that unusable input yields
 * none. Below that, detail::thumbnail and jpeg_thumbnail decode under a MemoryBudget that each
 * decode reserves from and returns to, while JpegLimits caps progressive JPEG work. The last tests
 * cover the bits-to-text conversion and same_picture's tolerance.
 */
#include "dedupe/fingerprint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "dedupe/decoders.h"

namespace {

// A missing file is flagged but still gives an empty buffer, which then yields no fingerprint.
std::vector<unsigned char> read_image(const std::string& name) {
  std::ifstream in(std::string(DEDUPE_IMAGE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> fingerprint_of(const std::string& name) {
  return gd::dedupe::fingerprint(read_image(name));
}

// Eight zero bytes, and eight 0xff bytes.
constexpr const char* kFlat = "AAAAAAAAAAA";
constexpr const char* kRising = "//////////8";

class UniformPicture : public testing::TestWithParam<const char*> {};

TEST_P(UniformPicture, HasNoBitSet) { EXPECT_EQ(fingerprint_of(GetParam()), kFlat); }

// Every layout here, palette, 16-bit, alpha, interlaced and the animated files included, must
// reduce to kFlat.
INSTANTIATE_TEST_SUITE_P(EveryFormat, UniformPicture,
                         testing::Values("uniform.png", "uniform.interlaced.png", "uniform.1x1.png",
                                         "uniform.wide.png", "uniform.16bit.png", "uniform.palette.png",
                                         "uniform.rgba.png", "uniform.jpg", "uniform.gif", "uniform.flat.gif",
                                         "uniform.webp", "uniform.lossy.webp", "uniform.bmp", "animated.gif",
                                         "animated.webp"));

class RisingPicture : public testing::TestWithParam<const char*> {};

TEST_P(RisingPicture, HasEveryBitSet) { EXPECT_EQ(fingerprint_of(GetParam()), kRising); }

// rising.lined.png has dark columns exactly at the thumbnail's sample centres: only a
// filter that averages the whole area under each thumbnail pixel still sees the gradient.
INSTANTIATE_TEST_SUITE_P(EveryFormat, RisingPicture,
                         testing::Values("rising.png", "rising.interlaced.png", "rising.16bit.png",
                                         "rising.lined.png", "rising.jpg", "rising.progressive.jpg",
                                         "rising.gray.jpg", "rising.cmyk.jpg", "rising.4000x3000.jpg",
                                         "rising.gif", "rising.flat.gif", "rising.webp", "rising.lossy.webp",
                                         "rising.4000x3000.webp", "rising.bmp"));

// Red (luma 54) and blue (luma 18) bands alternate, starting with red: bits 1, 3, 5 and 7
// of every row. Swapped red and blue channels would give the opposite bits.
class BandsPicture : public testing::TestWithParam<const char*> {};

TEST_P(BandsPicture, ReadsItsChannelsInOrder) { EXPECT_EQ(fingerprint_of(GetParam()), "qqqqqqqqqqo"); }

INSTANTIATE_TEST_SUITE_P(LosslessFormats, BandsPicture,
                         testing::Values("bands.png", "bands.interlaced.png", "bands.gif", "bands.flat.gif",
                                         "bands.webp", "bands.bmp", "bands.rgba.bmp"));

class UnusablePicture : public testing::TestWithParam<const char*> {};

TEST_P(UnusablePicture, HasNoFingerprint) { EXPECT_EQ(fingerprint_of(GetParam()), std::nullopt); }

// Each group must give std::nullopt rather than a partial result: files no decoder handles, an
// empty file, cut-off files, garbage after a valid signature, and pictures over the decoding
// limit.
INSTANTIATE_TEST_SUITE_P(NotAPicture, UnusablePicture,
                         testing::Values("picture.svg", "svg-named.png", "icon.ico", "picture.tiff",
                                         "empty.png"));
INSTANTIATE_TEST_SUITE_P(Truncated, UnusablePicture,
                         testing::Values("truncated.png", "truncated.jpg", "truncated.gif", "truncated.webp",
                                         "truncated.bmp", "huge-truncated.png"));
INSTANTIATE_TEST_SUITE_P(GarbageAfterSignature, UnusablePicture,
                         testing::Values("garbage.png", "garbage.jpg", "garbage.gif", "garbage.webp",
                                         "garbage.bmp"));
INSTANTIATE_TEST_SUITE_P(OverDecodingLimit, UnusablePicture,
                         testing::Values("huge.png", "huge.jpg", "huge.gif", "huge.webp", "huge.bmp"));

// A tiny frame on a canvas just under the limit: only the frame is decoded, the canvas
// never exists, and its black rest gives a flat picture.
TEST(Animation, FirstFrameIsPlacedOnACanvasThatIsNeverAllocated) {
  EXPECT_EQ(fingerprint_of("hostile.small-frame.webp"), kFlat);
}

using gd::dedupe::detail::JpegLimits;
using gd::dedupe::detail::MemoryBudget;

struct JpegCase {
  const char* name;
  const char* file;
  JpegLimits limits;
  bool decodes;
};

void PrintTo(const JpegCase& c, std::ostream* out) { *out << c.name; }

class JpegLimit : public testing::TestWithParam<JpegCase> {};

// 700 repeated scans decode when nothing limits them, so a refusal comes from the limit.
TEST_P(JpegLimit, StopsTheDecodeOnceExceeded) {
  // The full decode budget is given, so only the limits decide the outcome.
  MemoryBudget budget(gd::dedupe::detail::kDecodeBudget);
  const auto bytes = read_image(GetParam().file);
  EXPECT_EQ(gd::dedupe::detail::jpeg_thumbnail(bytes, budget, GetParam().limits).has_value(),
            GetParam().decodes);
}

// The default limits let the ten-scan file through but stop the 700-scan one, so the default scan
// limit lies between those counts. 1000 with a minute lets it decode. A zero time limit refuses
// even the baseline JPEG, so the time limit applies without progressive scans too.
INSTANTIATE_TEST_SUITE_P(
    Progressive, JpegLimit,
    testing::Values(
        JpegCase{"ManyScansStopAtTheScanLimit", "many-scans.jpg", JpegLimits{}, false},
        JpegCase{"ManyScansDecodeUnlimited", "many-scans.jpg", JpegLimits{1000, std::chrono::minutes(1)},
                 true},
        JpegCase{"TenScansDecode", "rising.progressive.jpg", JpegLimits{}, true},
        JpegCase{"OutOfTime", "rising.progressive.jpg", JpegLimits{100, std::chrono::milliseconds(0)}, false},
        JpegCase{"BaselineOutOfTime", "rising.jpg", JpegLimits{100, std::chrono::milliseconds(0)}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Every decoder reserves what it will hold before holding it, and gives it back after.
class BudgetedDecoder : public testing::TestWithParam<const char*> {};

TEST_P(BudgetedDecoder, RefusesWhatTheBudgetCannotHoldAndReturnsWhatItTook) {
  const auto bytes = read_image(GetParam());
  // 64 KiB is too small for every listed file, so each decoder must refuse rather than exceed it.
  MemoryBudget small(64 * 1024);
  EXPECT_EQ(gd::dedupe::detail::thumbnail(bytes, small), std::nullopt);
  MemoryBudget ample(gd::dedupe::detail::kDecodeBudget);
  EXPECT_TRUE(gd::dedupe::detail::thumbnail(bytes, ample).has_value());
  // With the ample budget, in_use back at 0 means every reservation taken was released.
  EXPECT_EQ(ample.in_use(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, BudgetedDecoder,
                         testing::Values("rising.png", "rising.interlaced.png", "rising.jpg",
                                         "rising.progressive.jpg", "rising.gif", "rising.webp",
                                         "rising.lossy.webp", "animated.webp", "rising.bmp"));

// Lossless frames are expanded whole inside the decoder: past the budget they are refused.
TEST(MemoryBudget, RefusesAWholeCanvasLosslessFrameThatNeedsMoreThanTheBudget) {
  EXPECT_EQ(fingerprint_of("hostile.whole-frame.webp"), std::nullopt);
}

// With capacity 100 and 60 held, a request for 101 fails at once instead of waiting, while a
// second 60 blocks because 60 + 60 exceeds 100. The 200 ms timeout shows it still waits. Resetting
// first releases 60 and lets it through. That reservation is a temporary inside the lambda,
// released once has_value() returns, so in_use ends at 0.
TEST(MemoryBudget, AReservationWaitsUntilAnotherIsReleased) {
  MemoryBudget budget(100);
  auto first = budget.reserve(60);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(budget.reserve(101).has_value()) << "more than the capacity is refused at once";
  auto second = std::async(std::launch::async, [&] { return budget.reserve(60).has_value(); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  first.reset();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(budget.in_use(), 0u);
}

// fingerprint_bits must invert fingerprint_text for both extremes, single end bits and a mixed
// pattern. It must return nullopt, not throw, for each listed bad text.
TEST(FingerprintText, RoundTripsAndRefusesAnythingElse) {
  for (const std::uint64_t bits : {0ull, ~0ull, 0x0123456789abcdefull, 1ull, 1ull << 63})
    EXPECT_EQ(gd::dedupe::fingerprint_bits(gd::dedupe::fingerprint_text(bits)), bits);
  EXPECT_EQ(gd::dedupe::fingerprint_text(0), "AAAAAAAAAAA");
  EXPECT_EQ(gd::dedupe::fingerprint_text(~0ull), "//////////8");
  for (const char* bad : {"", "AAAAAAAAAA", "AAAAAAAAAAAA", "AAAAAAAAAA*", "AAAAAAAAAAB", "AAAAAAAAA=="})
    EXPECT_EQ(gd::dedupe::fingerprint_bits(bad), std::nullopt) << bad;
}

// Up to five differing bits count as the same picture, and a text that is not a valid fingerprint
// never matches.
TEST(Fingerprints, AreTheSamePictureWithinFiveBits) {
  EXPECT_TRUE(gd::dedupe::same_picture("AAAAAAAAAAA", "AAAAAAAAAAA"));
  EXPECT_TRUE(gd::dedupe::same_picture("AAAAAAAAAAA", "HwAAAAAAAAA"));   // 5 bits
  EXPECT_FALSE(gd::dedupe::same_picture("AAAAAAAAAAA", "PwAAAAAAAAA"));  // 6 bits
  EXPECT_FALSE(gd::dedupe::same_picture("AAAAAAAAAAA", "AAAA"));
  EXPECT_FALSE(gd::dedupe::same_picture("AAAAAAAAAA!", "AAAAAAAAAAA"));
}

}  // namespace
