/*
 * Tests the retry policy in three layers. It checks `parse_retry_after` against the fixed clock
 * `kNow`. It checks the sequence of decisions one `RetryBudget` makes as it is fed results. It
 * then runs whole folder downloads against a local server whose paths script refusals, resets and
 * delays. The `PoliteDownload` fixture shares one server across the suite and gives each test a
 * fresh temporary folder. Its `run` drives a download to completion on the calling thread and
 * returns the recorded events, and `request_count` reads how often the server saw a path.
 */
#include "http/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <thread>

#include "download/commands.h"
#include "download/fetch.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

using gd::test::complete;
using gd::test::Event;
using gd::test::progress;
using std::chrono::seconds;
using Action = gd::http::RetryDecision::Action;
namespace http = gd::http;

// 2026-12-17 08:00:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1797494400);

// One table row: the header text and the seconds expected from it, where nullopt means the text
// must be rejected.
struct RetryAfterCase {
  const char* value;
  std::optional<long> seconds;
};

// Quoting the value lets gtest output show blanks such as those around " 120 ".
void PrintTo(const RetryAfterCase& c, std::ostream* os) { *os << "'" << c.value << "'"; }

class RetryAfter : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfter, ReadsSecondsOrAnHttpDate) {
  // Parsing against `kNow` rather than the real clock gives date rows a fixed difference.
  const auto parsed = http::parse_retry_after(GetParam().value, kNow);
  if (!GetParam().seconds) {
    // gtest evaluates the streamed message only when the expectation fails, that is when `parsed`
    // holds a value, so the dereference there is valid.
    EXPECT_FALSE(parsed) << parsed->count();
  } else {
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->count(), *GetParam().seconds);
  }
}

// An overflowing count is expected to clamp to 2147483647. A date 10 s after `kNow` yields 10 in
// each of the three date layouts, and a date in the past yields 0. Empty, negative, fractional and
// word values are rejected.
INSTANTIATE_TEST_SUITE_P(Table, RetryAfter,
                         testing::Values(RetryAfterCase{"1", 1}, RetryAfterCase{" 120 ", 120},
                                         RetryAfterCase{"0", 0},
                                         RetryAfterCase{"99999999999999999999999", 2147483647},
                                         RetryAfterCase{"Thu, 17 Dec 2026 08:00:10 GMT", 10},
                                         RetryAfterCase{"Thursday, 17-Dec-26 08:00:04 GMT", 4},
                                         RetryAfterCase{"Thu Dec 17 08:01:00 2026", 60},
                                         RetryAfterCase{"Wed, 16 Dec 2026 08:00:00 GMT", 0},
                                         RetryAfterCase{"", std::nullopt}, RetryAfterCase{"-1", std::nullopt},
                                         RetryAfterCase{"1.5", std::nullopt},
                                         RetryAfterCase{"soon", std::nullopt}));

// A 429 slow-down result, optionally carrying the server's Retry-After text.
http::TryResult slow_down(std::optional<std::string> retry_after = std::nullopt) {
  return {http::TryOutcome::SlowDown, 429, std::move(retry_after)};
}

// Without a header the wait doubles on each call: 1, 2, 4. The fourth call stops with a wait of 0.
TEST(RetryBudget, BacksOffOneTwoFourSecondsThenStops) {
  http::RetryBudget budget;
  std::vector<std::pair<Action, long>> decisions;
  // All four calls go to one budget, so the count of earlier retries carries from call to call.
  for (int i = 0; i < 4; ++i) {
    const auto d = budget.after(slow_down(), kNow);
    decisions.emplace_back(d.action, d.wait.count());
  }
  EXPECT_EQ(
      decisions,
      (std::vector<std::pair<Action, long>>{
          {Action::RetryAfter, 1}, {Action::RetryAfter, 2}, {Action::RetryAfter, 4}, {Action::Stop, 0}}));
}

// 25 + 35 = 60 s is still allowed. The third request for 1 s would make 61, so it gives up, yet
// still reports the 1 s asked for. A fresh budget asked for 61 s gives up at once.
TEST(RetryBudget, NeverWaitsMoreThanSixtySecondsInAll) {
  http::RetryBudget budget;
  EXPECT_EQ(budget.after(slow_down("25"), kNow).action, Action::RetryAfter);
  EXPECT_EQ(budget.after(slow_down("35"), kNow).action, Action::RetryAfter);
  const auto third = budget.after(slow_down("1"), kNow);
  EXPECT_EQ(third.action, Action::GiveUp);
  EXPECT_EQ(third.wait, seconds(1));
  EXPECT_EQ(http::RetryBudget{}.after(slow_down("61"), kNow).action, Action::GiveUp);
}

// A dropped connection earns one immediate retry and then a stop. A final answer such as 404 stops
// on a fresh budget with no retry.
TEST(RetryBudget, RetriesADroppedConnectionOnceAtOnceAndNothingElse) {
  http::RetryBudget budget;
  const http::TryResult dropped{http::TryOutcome::Dropped, 0, std::nullopt};
  EXPECT_EQ(budget.after(dropped, kNow).action, Action::RetryNow);
  EXPECT_EQ(budget.after(dropped, kNow).action, Action::Stop);
  EXPECT_EQ(http::RetryBudget{}.after({http::TryOutcome::Final, 404, std::nullopt}, kNow).action,
            Action::Stop);
}

// Whole folder downloads against the local server.
class PoliteDownload : public testing::Test {
 protected:
  // One server per suite, kept in a static member, so every test in the suite talks to the same
  // process.
  static void SetUpTestSuite() { server_ = std::make_unique<gd::test::DownloadServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::string url(const std::string& path) { return server_->url(path); }

  // `start_folder_download` returns a task; calling it at once runs the download on this thread,
  // so the log is complete when it returns.
  std::vector<Event> run(std::vector<std::string> images, gd::download::DownloadOptions options = {}) {
    gd::test::EventLog log;
    gd::download::start_folder_download(std::move(images), dir_.path().string(), log.emitter(),
                                        std::move(options))();
    return log.events();
  }

  // The server's /stats body is JSON, not an image, hence the skipped content type check. A path
  // the server never saw counts 0, and `std::get` throws if the fetch itself failed.
  int request_count(const std::string& path) {
    auto client = gd::download::DownloadClient::create();
    auto stats = gd::test::fetch_bytes(*client, url("/stats"), gd::download::ContentTypeCheck::Skip);
    const auto& body = std::get<std::string>(stats);
    return nlohmann::json::parse(body)["requests"].value(path, 0);
  }

  // Built anew for each test, so files left by one test never reach another.
  gd::test::TempDir dir_;

 private:
  static inline std::unique_ptr<gd::test::DownloadServer> server_;
};

// Matches how `EventLog` stores payloads: the text as a dumped JSON string.
Event log_line(const std::string& text) { return {"download-log", nlohmann::ordered_json(text).dump()}; }

// `path` tells the server how to refuse; `lines` are the console messages expected, in order.
struct BusyCase {
  const char* path;
  std::vector<const char*> lines;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.path; }

class BusyServer : public PoliteDownload, public testing::WithParamInterface<BusyCase> {};

// Every image is delivered once the server lets it through, the waits are announced in
// the console, and the image counts once.
TEST_P(BusyServer, IsWaitedForAndDeliversTheImage) {
  const std::string path = GetParam().path;
  std::vector<Event> expected;
  for (const char* line : GetParam().lines) expected.push_back(log_line(line));
  expected.push_back(progress(1, 1, "0001_a.png", "done"));
  expected.push_back(complete(1, 0, 0));
  EXPECT_EQ(run({url(path)}), expected);
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.png"), gd::test::image_bytes("a.png"));
  // Each announced wait follows one refused request, plus the request that succeeds. For example,
  // 503/3 announces 3 waits and makes 4 requests.
  EXPECT_EQ(request_count(path), static_cast<int>(GetParam().lines.size()) + 1);
}

// With an s1 header both waits take the header's 1 s. Without a header the waits double as
// `RetryBudget` does: 1, 2, 4.
INSTANTIATE_TEST_SUITE_P(Table, BusyServer,
                         testing::Values(BusyCase{"/busy/429/2/s1/a.png",
                                                  {"Waiting 1 s: the server asked to slow down (429)",
                                                   "Waiting 1 s: the server asked to slow down (429)"}},
                                         BusyCase{"/busy/429/1/none/a.png",
                                                  {"Waiting 1 s: the server asked to slow down (429)"}},
                                         BusyCase{"/busy/503/3/none/a.png",
                                                  {"Waiting 1 s: the server asked to slow down (503)",
                                                   "Waiting 2 s: the server asked to slow down (503)",
                                                   "Waiting 4 s: the server asked to slow down (503)"}}));

// An HTTP date has whole seconds, so a date 3 s ahead is 2 to 3 s away when it arrives.
TEST_F(PoliteDownload, WaitsUntilTheDateTheServerNames) {
  const auto start = std::chrono::steady_clock::now();
  const auto events = run({url("/busy/429/1/d3/a.png")});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0] == log_line("Waiting 3 s: the server asked to slow down (429)") ||
              events[0] == log_line("Waiting 2 s: the server asked to slow down (429)"))
      << events[0];
  EXPECT_EQ(events[1], progress(1, 1, "0001_a.png", "done"));
  // Checks that the wait really happened and was not just announced.
  EXPECT_GE(std::chrono::steady_clock::now() - start, seconds(2));
}

TEST_F(PoliteDownload, GivesUpAfterThreeRetries) {
  // The image is refused 9 times with a 0 s header, so after three retries it fails. The next
  // image still downloads, so the totals are 1 done and 1 failed.
  const auto events = run({url("/busy/429/9/s0/a.png"), url("/image/b.png")});
  EXPECT_EQ(events, (std::vector<Event>{log_line("Waiting 0 s: the server asked to slow down (429)"),
                                        log_line("Waiting 0 s: the server asked to slow down (429)"),
                                        log_line("Waiting 0 s: the server asked to slow down (429)"),
                                        progress(1, 2, "0001_a.png", "failed"),
                                        progress(2, 2, "0002_b.png", "done"), complete(1, 1, 0)}));
  // 4 requests: the first try plus three retries.
  EXPECT_EQ(request_count("/busy/429/9/s0/a.png"), 4);
}

TEST_F(PoliteDownload, DoesNotWaitLongerThanAMinuteForOneImage) {
  // 3600 s exceeds the 60 s total, so nothing is waited for or retried; the image fails at once
  // with a "Not waiting" line.
  const auto events = run({url("/busy/503/1/s3600/a.png")});
  EXPECT_EQ(events, (std::vector<Event>{log_line("Not waiting 3600 s: the server asked to slow down (503)"),
                                        progress(1, 1, "0001_a.png", "failed"), complete(0, 1, 0)}));
}

// A 500 is not a slow-down: one request, no log line, failed.
TEST_F(PoliteDownload, OtherFailuresAreNotRetried) {
  EXPECT_EQ(run({url("/status/500/a.png")}),
            (std::vector<Event>{progress(1, 1, "0001_a.png", "failed"), complete(0, 1, 0)}));
  EXPECT_EQ(request_count("/status/500/a.png"), 1);
}

TEST_F(PoliteDownload, ResetConnectionIsTriedOnceMore) {
  // One reset is survived: one "Trying again" line, then the image is saved.
  const auto once = run({url("/reset/1/a.png")});
  ASSERT_EQ(once.size(), 3u);
  EXPECT_EQ(once[0].name, "download-log");
  EXPECT_NE(once[0].payload.find("Trying again: the connection broke off"), std::string::npos) << once[0];
  EXPECT_EQ(once[1], progress(1, 1, "0001_a.png", "done"));
  EXPECT_EQ(once[2], complete(1, 0, 0));

  // A connection that always resets gets only the single retry, so exactly one log line appears
  // before the failure.
  const auto always = run({url("/reset/1000/b.png")});
  EXPECT_EQ(always.back(), complete(0, 1, 0));
  EXPECT_EQ(
      std::count_if(always.begin(), always.end(), [](const Event& e) { return e.name == "download-log"; }),
      1);
}

// The retry starts the file over: a saved image never begins with a broken try's bytes.
TEST_F(PoliteDownload, ABodyBrokenOffHalfWayIsSavedWholeByTheRetry) {
  // a.png survives one mid-body reset; b.png always breaks off. The listing shows no partial
  // b.png, and a.png holds the full 64 KiB.
  EXPECT_EQ(run({url("/reset-mid/1/a.png"), url("/reset-mid/1000/b.png")}).back(), complete(1, 1, 0));
  EXPECT_EQ(gd::test::list_dir(dir_.path()), std::vector<std::string>{"0001_a.png"});
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.png"), gd::test::image_bytes("a.png", 64 * 1024));
}

TEST_F(PoliteDownload, PausesBetweenRequestsOnly) {
  // The existing 0002_b.png makes b.png count as skipped, so the totals are 2 done, 0 failed, 1
  // skipped.
  gd::test::write_file(dir_.path() / "0002_b.png", "already here");
  gd::download::DownloadOptions options;
  options.pause = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  const auto events = run({url("/image/a.png"), url("/image/b.png"), url("/image/c.png")}, options);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(events.back(), complete(2, 0, 1));
  // Two requests, one pause between them; the skipped image made no request to pause after.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  // At least 1000 ms but under 2000 ms means exactly one 1000 ms pause.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

// Closing the application ends a wait at once; the run still reports its end.
TEST_F(PoliteDownload, ClosingEndsAWaitAtOnce) {
  gd::test::EventLog log;
  std::promise<void> waiting;
  bool announced = false;
  auto emit = log.emitter();
  // The emitter is wrapped so the test learns when the first wait has been announced and the run
  // is sleeping.
  auto run_task = gd::download::start_folder_download(
      {url("/busy/429/9/s50/a.png"), url("/image/b.png")}, dir_.path().string(),
      [&](const std::string& name, const nlohmann::ordered_json& payload) {
        emit(name, payload);
        if (name == "download-log" && !announced) {
          announced = true;
          // Guarded by `announced` because a `std::promise` can be fulfilled only once; a second
          // `set_value` throws.
          waiting.set_value();
        }
      });
  // Runs the download on another thread so this thread can call `close_downloads` during the 50 s
  // wait.
  auto finished = std::async(std::launch::async, run_task);
  ASSERT_EQ(waiting.get_future().wait_for(seconds(10)), std::future_status::ready);
  const auto start = std::chrono::steady_clock::now();
  gd::download::close_downloads();
  ASSERT_EQ(finished.wait_for(seconds(5)), std::future_status::ready);
  // Returning within 2 s of closing shows the 50 s wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
  // After closing, b.png is neither fetched nor counted: the totals show 0 done and 1 failed.
  EXPECT_EQ(log.events(), (std::vector<Event>{log_line("Waiting 50 s: the server asked to slow down (429)"),
                                              progress(1, 2, "0001_a.png", "failed"), complete(0, 1, 0)}));
  EXPECT_EQ(request_count("/image/b.png"), 0);
}

}  // namespace
