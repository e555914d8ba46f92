// Which addresses the crawler accepts and which links it follows.
#include <gtest/gtest.h>

#include "site.h"

namespace gd::extractor {
namespace {

TEST(ExtractorSite, WwwAndLetterCaseDoNotMakeAnotherSite) {
  struct Case {
    const char* start_host;
    const char* link_host;
    bool same;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", "WWW.Example.COM", true},
      {"example.com", "cdn.example.com", false},
      {"example.com", "notexample.com", false},
      {"example.com", "wwwexample.com", false},
      {"www.example.com", "www.www.example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start_host) + " / " + c.link_host);
    EXPECT_EQ(same_site(site_key(c.start_host), c.link_host), c.same);
  }
}

TEST(ExtractorSite, OnlyHttpAndHttpsAreWebAddresses) {
  EXPECT_TRUE(is_web_address("https://example.com/"));
  EXPECT_TRUE(is_web_address("HTTP://example.com"));
  EXPECT_FALSE(is_web_address("http://"));
  EXPECT_FALSE(is_web_address("https://"));
  EXPECT_FALSE(is_web_address("example.com"));
  EXPECT_FALSE(is_web_address("ftp://example.com/"));
  EXPECT_FALSE(is_web_address("javascript:alert(1)"));
  EXPECT_FALSE(is_web_address(""));
}

TEST(ExtractorSite, FragmentNamesAPlaceNotAPage) {
  EXPECT_EQ(without_fragment("https://example.com/a#top"), "https://example.com/a");
  EXPECT_EQ(without_fragment("https://example.com/a?q=1#x#y"), "https://example.com/a?q=1");
  EXPECT_EQ(without_fragment("https://example.com/a"), "https://example.com/a");
}

}  // namespace
}  // namespace gd::extractor
