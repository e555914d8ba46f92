// When a failed request is worth sending again, and after how long: a server that asks
// to slow down (429, 503) is given the time it asks for, a connection that broke off
// gets one more try, and nothing waits long.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace gd::http {

// Retry-After (RFC 9110 §10.2.3): delay-seconds or an HTTP-date, as a delay from now
// (a date in the past is no delay). None when the value is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// What one try ended with, as far as retrying cares.
enum class TryOutcome {
  SlowDown,  // 429 or 503: the server asked to come back later
  Dropped,   // the connection was reset or the time limit ran out
  Final,     // success, or a failure that another try would repeat
};

struct TryResult {
  TryOutcome outcome = TryOutcome::Final;
  int status = 0;                          // the HTTP status of a SlowDown
  std::optional<std::string> retry_after;  // its Retry-After value, if any
};

struct RetryDecision {
  enum class Action { Stop, RetryNow, RetryAfter, GiveUp } action = Action::Stop;
  std::chrono::seconds wait{0};  // for RetryAfter, and what a GiveUp was asked to wait
};

// The retries of one image: at most 3 after SlowDown, waiting Retry-After or else 1 s,
// 2 s, 4 s, never more than 60 s in all; one immediate retry after Dropped.
class RetryBudget {
 public:
  RetryDecision after(const TryResult& result, std::chrono::system_clock::time_point now);

 private:
  int slow_down_retries_ = 0;
  int dropped_retries_ = 0;
  std::chrono::seconds waited_{0};
};

inline constexpr int kMaxSlowDownRetries = 3;
inline constexpr std::chrono::seconds kMaxTotalWait{60};

// HTTP statuses that mean "come back later".
inline bool asks_to_slow_down(long status) { return status == 429 || status == 503; }

}  // namespace gd::http
