/*
 * Picks the next transfer from per-host queues ordered by (rank, tag). next() scans each host that
 * has a non-empty queue and a free per-host slot, and takes the smallest head. That transfer
 * counts against both the host's slot and the overall slot until release() gives them back.
 */
#include "probe/schedule.h"

#include "url/url.h"

namespace gd::probe {

std::optional<std::string> host_key(const std::string& address) {
  const auto parsed = url::parse(address);
  if (!parsed || !parsed->host || (parsed->scheme != "http" && parsed->scheme != "https"))
    return std::nullopt;
  const std::uint16_t port = parsed->port.value_or(parsed->scheme == "https" ? 443 : 80);
  return *parsed->host + ":" + std::to_string(port);
}

void HostSchedule::add(const std::string& host, std::size_t rank, std::size_t tag) {
  waiting_[host].emplace(rank, tag);
}

std::optional<std::pair<std::size_t, std::string>> HostSchedule::next() {
  if (running_ >= in_flight_) return std::nullopt;
  const std::string* best = nullptr;
  std::pair<std::size_t, std::size_t> best_entry;
  for (const auto& [host, queue] : waiting_) {
    if (queue.empty() || per_host_running_[host] >= per_host_) continue;
    if (!best || *queue.begin() < best_entry) {
      best = &host;
      best_entry = *queue.begin();
    }
  }
  if (!best) return std::nullopt;
  waiting_[*best].erase(waiting_[*best].begin());
  ++per_host_running_[*best];
  ++running_;
  return std::make_pair(best_entry.second, *best);
}

void HostSchedule::release(const std::string& host) {
  --per_host_running_[host];
  --running_;
}

}  // namespace gd::probe
