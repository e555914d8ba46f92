/*
 * Checks compare_versions against semantic-version precedence. A table of ordered pairs must give
 * the expected std::strong_ordering, and each malformed string must give no ordering in either
 * argument position. The result is tested for truth before it is dereferenced, so an empty result
 * is how a version is rejected.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "update/version.h"

namespace {

using gd::update::compare_versions;

struct OrderCase {
  const char* a;
  const char* b;
  std::strong_ordering expected;
};

// gtest finds this PrintTo by argument lookup, so a failing case prints as its pair instead of the
// struct's raw bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.a << " vs " << c.b; }

// Builds a test name by replacing every non-alphanumeric character, so "1.0.14-beta_vs_1.0.14"
// becomes "1_0_14_beta_vs_1_0_14"; distinct pairs must stay distinct after this mapping.
std::string identifier(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, FollowsSemanticVersionPrecedence) {
  const auto& param = GetParam();
  const auto order = compare_versions(param.a, param.b);
  // ASSERT stops the test before an empty result is dereferenced.
  ASSERT_TRUE(order) << param.a << " vs " << param.b;
  EXPECT_TRUE(*order == param.expected) << param.a << " vs " << param.b;
}

// Numeric prerelease identifiers compare as numbers (beta.2 < beta.11), alphanumeric ones
// lexically (rc.1 > beta.11), and build metadata after "+" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionOrder,
    ::testing::Values(OrderCase{"1.0.15", "1.0.14", std::strong_ordering::greater},
                      OrderCase{"1.1.0", "1.0.14", std::strong_ordering::greater},
                      OrderCase{"1.0.9", "1.0.14", std::strong_ordering::less},
                      OrderCase{"1.0.14-beta", "1.0.14", std::strong_ordering::less},
                      OrderCase{"2.0.0", "1.0.14", std::strong_ordering::greater},
                      OrderCase{"1.0.14", "1.0.14", std::strong_ordering::equal},
                      OrderCase{"1.0.14+build.7", "1.0.14", std::strong_ordering::equal},
                      OrderCase{"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
                      OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},
                      OrderCase{"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
                      OrderCase{"1.0.0-rc.1", "1.0.0-beta.11", std::strong_ordering::greater},
                      OrderCase{"10.0.0", "9.99.99", std::strong_ordering::greater}),
    [](const auto& test) { return identifier(std::string(test.param.a) + "_vs_" + test.param.b); });

class MalformedVersion : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedVersion, HasNoOrder) {
  EXPECT_FALSE(compare_versions(GetParam(), "1.0.14"));
  EXPECT_FALSE(compare_versions("1.0.14", GetParam()));
}

// Each entry breaks one rule: component count, prefix, leading zero, empty or leading-zero
// prerelease identifier, empty build, out-of-range number, non-ASCII text or surrounding
// whitespace.
INSTANTIATE_TEST_SUITE_P(Versions, MalformedVersion,
                         ::testing::Values("", "1.0", "1.0.14.1", "v1.0.15", "01.0.0", "1.0.x", "1.0.0-",
                                           "1.0.0-beta..1", "1.0.0-01", "1.0.0+", "1.0.0-b\xC3\xA9ta",
                                           "99999999999999999999.0.0", " 1.0.15"));

}  // namespace
