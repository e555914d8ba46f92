/*
 * Tests per-host pacing. pacing_host maps a URL to the key that pacing is counted under. HostPacer
 * keeps, per key, the number of running requests against a limit, and lowers that limit on
 * slow-down answers and raises it after runs of successes. It also holds a host until a ready time
 * set by Retry-After or by the minimum pause. Callers pair started with ended and pass every time
 * point explicitly, so the tests drive the clock by hand from t0.
 */
#include "download/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gd::download::HostAnswer;
using gd::download::HostPacer;
using namespace std::chrono_literals;

struct HostCase {
  std::string url;
  std::string host;
};

class PacingHost : public testing::TestWithParam<HostCase> {};

TEST_P(PacingHost, IsTheNormalisedHostWithAnExplicitPort) {
  EXPECT_EQ(gd::download::pacing_host(GetParam().url), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Table, PacingHost,
                         testing::Values(HostCase{"http://Example.COM/a.png", "example.com"},
                                         HostCase{"https://example.com:443/a.png", "example.com"},
                                         HostCase{"http://example.com:80/a.png", "example.com"},
                                         HostCase{"http://127.0.0.1:8080/a.png", "127.0.0.1:8080"},
                                         HostCase{"http://0x7f.1/a.png", "127.0.0.1"},
                                         HostCase{"not a url", ""},
                                         HostCase{"data:image/png;base64,AA", ""}));

// A fixed origin; every time in these tests is an offset from it, so no real clock is read.
const HostPacer::Clock::time_point t0{};

// A limit of 2 with no pause: two starts fill "a" while "b" is counted apart. The empty key of an
// unparsable address is let through. An Other answer frees a slot without any console line.
TEST(HostPacer, CapsEachHostApartAndLetsUnparsableAddressesThrough) {
  HostPacer pacer(2, 0ms);
  pacer.started("a", t0);
  pacer.started("a", t0);
  EXPECT_FALSE(pacer.may_start("a", t0));
  EXPECT_TRUE(pacer.may_start("b", t0));
  EXPECT_TRUE(pacer.may_start("", t0));
  EXPECT_EQ(pacer.ended("a", HostAnswer::Other, 404, std::nullopt, t0), std::nullopt);
  EXPECT_TRUE(pacer.may_start("a", t0));
}

// A slow-down drops the host to one at a time once (one console line); ten successes in a
// row give one more, a failure in between starts the count again.
TEST(HostPacer, SlowsDownAtOnceAndRecoversAfterTenSuccessesInARow) {
  HostPacer pacer(3, 0ms);
  std::vector<std::string> lines;
  const auto end = [&](HostAnswer answer, long status = 0) {
    pacer.started("a", t0);
    if (auto line = pacer.ended("a", answer, status, std::nullopt, t0)) lines.push_back(*line);
  };
  // The second slow-down comes while the limit is already 1, so only the first writes a line. A
  // Dropped answer after nine successes resets the streak, and nine more are still not enough.
  end(HostAnswer::SlowDown, 429);
  end(HostAnswer::SlowDown, 503);
  EXPECT_EQ(pacer.limit("a"), 1u);
  for (int i = 0; i < 9; ++i) end(HostAnswer::Success);
  end(HostAnswer::Dropped);
  for (int i = 0; i < 9; ++i) end(HostAnswer::Success);
  EXPECT_EQ(pacer.limit("a"), 1u);
  end(HostAnswer::Success);
  EXPECT_EQ(pacer.limit("a"), 2u);
  // Forty more successes climb to 3, the limit given at construction, and go no higher, so only
  // the two "back to" lines appear.
  for (int i = 0; i < 10; ++i) end(HostAnswer::Success);
  for (int i = 0; i < 30; ++i) end(HostAnswer::Success);
  EXPECT_EQ(pacer.limit("a"), 3u);
  end(HostAnswer::Dropped);
  EXPECT_EQ(lines, (std::vector<std::string>{"a: slowing to 1 at a time (429)", "a: back to 2 at a time",
                                             "a: back to 3 at a time",
                                             "a: slowing to 1 at a time (connection broke off)"}));
}

TEST(HostPacer, HoldsTheWholeHostForRetryAfterAndSpacesRequestsByThePause) {
  HostPacer pacer(2, 500ms);
  pacer.started("a", t0);
  // With a 500 ms pause a second start on "a" waits until t0 + 500 ms even though a slot is free.
  EXPECT_FALSE(pacer.may_start("a", t0 + 499ms));
  EXPECT_TRUE(pacer.may_start("a", t0 + 500ms));
  // Retry-After counts from the answer's time: 100 ms + 3 s puts "a" on hold until t0 + 3100 ms,
  // while "b" is not held.
  static_cast<void>(pacer.ended("a", HostAnswer::SlowDown, 429, 3s, t0 + 100ms));
  EXPECT_EQ(pacer.ready_at("a"), t0 + 3100ms);
  EXPECT_FALSE(pacer.may_start("a", t0 + 3099ms));
  EXPECT_TRUE(pacer.may_start("a", t0 + 3100ms));
  EXPECT_TRUE(pacer.may_start("b", t0 + 100ms));
}

}  // namespace
