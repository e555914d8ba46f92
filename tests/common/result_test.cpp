/*
 * Checks gd::Result with a custom error type, whose fields must come back intact, and with the
 * default string error made by gd::fail, whose text comes back unchanged. A value is read with *,
 * and the void form default-constructs to success.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Refusal {
  int code;
  std::string why;
};

gd::Result<int, Refusal> half(int n) {
  if (n % 2 != 0) return Refusal{n, "odd"};
  return n / 2;
}

gd::Result<void, Refusal> check(bool ok) {
  if (!ok) return Refusal{7, "refused"};
  return {};
}

TEST(Result, TypedErrorKeepsItsFields) {
  const auto value = half(8);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 4);
  const auto error = half(3);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, 3);
  EXPECT_EQ(error.error().why, "odd");

  EXPECT_TRUE(check(true));
  const auto refused = check(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 7);
}

TEST(Result, DefaultErrorReadsAsItsText) {
  const gd::Result<std::string> failed = gd::fail("Open file x: gone");
  ASSERT_FALSE(failed);
  const std::string& text = failed.error();
  EXPECT_EQ(text, "Open file x: gone");

  const gd::Result<void> done;
  EXPECT_TRUE(done);
  // A successful void result still answers error(), with an empty string.
  EXPECT_EQ(done.error(), "");
  const gd::Result<void> refused = gd::fail("Write y: full");
  EXPECT_EQ(refused.error(), "Write y: full");
}

}  // namespace
