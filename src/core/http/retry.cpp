#include "http/retry.h"

#include <curl/curl.h>

#include <charconv>
#include <limits>

namespace gd::http {

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    // delay-seconds = 1*DIGIT; a value too large to hold is as good as "forever".
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error == std::errc::result_out_of_range || end != value.data() + value.size())
      return std::chrono::seconds(std::numeric_limits<std::int32_t>::max());
    return std::chrono::seconds(seconds);
  }
  // curl_getdate reads the three HTTP-date forms (IMF-fixdate, RFC 850, asctime).
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const auto delay = std::chrono::system_clock::from_time_t(when) - now;
  if (delay <= std::chrono::seconds(0)) return std::chrono::seconds(0);
  // Round up: coming back a fraction early would be refused again.
  return std::chrono::ceil<std::chrono::seconds>(delay);
}

RetryDecision RetryBudget::after(const TryResult& result, std::chrono::system_clock::time_point now) {
  using Action = RetryDecision::Action;
  switch (result.outcome) {
    case TryOutcome::Final:
      return {Action::Stop};
    case TryOutcome::Dropped:
      if (dropped_retries_ >= 1) return {Action::Stop};
      ++dropped_retries_;
      return {Action::RetryNow};
    case TryOutcome::SlowDown:
      break;
  }
  if (slow_down_retries_ >= kMaxSlowDownRetries) return {Action::Stop};
  std::optional<std::chrono::seconds> wait;
  if (result.retry_after) wait = parse_retry_after(*result.retry_after, now);
  if (!wait) wait = std::chrono::seconds(1 << slow_down_retries_);
  // Coming back before the server asked would only be refused again.
  if (*wait > kMaxTotalWait - waited_) return {Action::GiveUp, *wait};
  ++slow_down_retries_;
  waited_ += *wait;
  return {Action::RetryAfter, *wait};
}

}  // namespace gd::http
