#include "dedupe/fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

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
                                         "rising.lined.png", "rising.jpg", "rising.gray.jpg",
                                         "rising.cmyk.jpg", "rising.4000x3000.jpg", "rising.gif",
                                         "rising.flat.gif", "rising.webp", "rising.lossy.webp",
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

}  // namespace
