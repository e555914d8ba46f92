#include "download/naming.h"

#include <gtest/gtest.h>

namespace {

struct NamingCase {
  const char* url;
  std::uint32_t position;
  const char* expected;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.url << " at " << c.position; }

class ImageFileName : public testing::TestWithParam<NamingCase> {};

TEST_P(ImageFileName, FollowsTheNamingTable) {
  EXPECT_EQ(gd::download::image_file_name(GetParam().url, GetParam().position), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageFileName,
    testing::Values(NamingCase{"https://example.com/img/photo.JPG?size=large#top", 1, "0001_photo.JPG"},
                    NamingCase{"https://example.com/", 3, "0003_image_3.jpg"},
                    NamingCase{"https://example.com/gallery/", 3, "0003_image_3.jpg"},
                    NamingCase{"https://example.com", 3, "0003_image_3.jpg"},
                    NamingCase{"https://example.com/banner", 2, "0002_banner.jpg"},
                    NamingCase{"https://example.com/photo.tiff", 9, "0009_photo.tiff.jpg"},
                    NamingCase{"https://example.com/\xE2\x9C\x93.png", 12, "0012__E2_9C_93.png"},
                    NamingCase{"https://example.com/my photo (1).webp", 4, "0004_my_20photo_20_1_.webp"},
                    NamingCase{"https://example.com/a/+", 5, "0005_image_5.jpg"},
                    NamingCase{"not a url", 7, "0007_image.jpg"},
                    NamingCase{"data:image/png;base64,AAAA", 1, "0001_png_base64_AAAA.jpg"},
                    NamingCase{"https://example.com/photo.jpg", 12345, "12345_photo.jpg"},
                    NamingCase{"https://example.com/ICON.Ico", 1, "0001_ICON.Ico"},
                    NamingCase{"https://example.com/a.b-c_d.avif", 6, "0006_a.b-c_d.avif"},
                    NamingCase{"https://example.com/x.jpeg/", 8, "0008_image_8.jpg"},
                    NamingCase{"https://example.com/%%41.gif", 10, "0010___41.gif"},
                    NamingCase{"https://example.com/pic.png", 4294967295u, "4294967295_pic.png"}));

}  // namespace
