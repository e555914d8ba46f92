#include "download/fetch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support.h"

namespace {

// The 15-second limit covers the whole request: a head that arrives at once does not
// buy the body more time. This case needs more than 15 s of wall time.
TEST(FetchTimeLimit, BodyStillArrivingAfterFifteenSecondsFailsAsBody) {
  gd::test::DownloadServer server;
  auto client = gd::download::DownloadClient::create();
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto result = gd::test::fetch_bytes(*client, server.url("/slow-body/x.png"),
                                      gd::download::ContentTypeCheck::RequireImage);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<gd::download::FetchError>(result));
  EXPECT_EQ(std::get<gd::download::FetchError>(result).kind, gd::download::FetchFailure::Body);
  EXPECT_GE(elapsed, std::chrono::seconds(14));
  EXPECT_LT(elapsed, std::chrono::seconds(16));
}

}  // namespace
