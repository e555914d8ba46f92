/*
 * Keeps pacing state per host, keyed by pacing_host's text. A caller asks may_start before each
 * request, then reports started, and reports ended when the request finishes. Both started and
 * ended push the host's ready time forward by the pause, and ended also lowers or raises the
 * host's limit from its answer. Hosts enter the map on their first started or ended and are never
 * removed, and the empty host is never tracked.
 */
#include "download/pacing.h"

#include <algorithm>

#include "url/url.h"

namespace gd::download {

std::string pacing_host(std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return {};
  // The parser leaves the port out when it is the scheme's default, so http://a and
  // http://a:80 are one host, and two servers on one machine are two.
  if (parsed->port) return *parsed->host + ":" + std::to_string(*parsed->port);
  return *parsed->host;
}

HostPacer::HostPacer(unsigned per_host, std::chrono::milliseconds pause)
    : per_host_(std::max(per_host, 1u)), pause_(pause) {}

bool HostPacer::may_start(const std::string& host, Clock::time_point now) const {
  if (host.empty()) return true;
  const auto found = hosts_.find(host);
  if (found == hosts_.end()) return true;
  return found->second.open < found->second.limit && found->second.ready <= now;
}

HostPacer::Clock::time_point HostPacer::ready_at(const std::string& host) const {
  const auto found = hosts_.find(host);
  // An unseen host gets the clock's epoch, which is in the past, so its request may start at once.
  return found == hosts_.end() ? Clock::time_point{} : found->second.ready;
}

unsigned HostPacer::limit(const std::string& host) const {
  const auto found = hosts_.find(host);
  return found == hosts_.end() ? per_host_ : found->second.limit;
}

void HostPacer::started(const std::string& host, Clock::time_point now) {
  if (host.empty()) return;
  auto [entry, made] = hosts_.try_emplace(host);
  Host& h = entry->second;
  if (made) h.limit = per_host_;
  ++h.open;
  if (pause_.count() > 0) h.ready = std::max(h.ready, now + pause_);
}

std::optional<std::string> HostPacer::ended(const std::string& host, HostAnswer answer, long status,
                                            std::optional<std::chrono::seconds> wait, Clock::time_point now) {
  if (host.empty()) return std::nullopt;
  auto [entry, made] = hosts_.try_emplace(host);
  Host& h = entry->second;
  if (made) h.limit = per_host_;
  // Guarded so that an ended without a matching started cannot wrap open below zero.
  if (h.open > 0) --h.open;
  if (pause_.count() > 0) h.ready = std::max(h.ready, now + pause_);
  switch (answer) {
    case HostAnswer::Other:
      return std::nullopt;
    case HostAnswer::Success:
      // Successes only count while the limit is below its cap. For example, with per_host 3 after
      // a slow-down, ten successes raise the limit from 1 to 2, and ten more raise it from 2 to 3.
      if (h.limit >= per_host_ || ++h.successes < kSuccessesToRecover) return std::nullopt;
      h.successes = 0;
      ++h.limit;
      return host + ": back to " + std::to_string(h.limit) + " at a time";
    case HostAnswer::SlowDown:
    case HostAnswer::Dropped:
      break;
  }
  h.successes = 0;
  if (wait) h.ready = std::max(h.ready, now + *wait);
  // Already at one, so there is no console line, and repeated slow-downs report only once.
  if (h.limit == 1) return std::nullopt;
  h.limit = 1;
  const std::string reason = answer == HostAnswer::SlowDown ? std::to_string(status) : "connection broke off";
  return host + ": slowing to 1 at a time (" + reason + ")";
}

}  // namespace gd::download
