// How hard a download over several connections may press each host: how many requests a host
// may have open at once, when its next request may start, and how both follow what the host
// answers. A host that asks to slow down (429, 503) or drops a connection gets one request
// at a time and the wait it asked for; ten successes in a row earn it one more, up to the cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gd::download {

// The host an address is paced under: the parsed URL's host, with its port when the URL names
// one other than the scheme's default. Empty for text that is not a URL with a host.
std::string pacing_host(std::string_view url);

// What one request to a host ended with, as far as pacing cares.
enum class HostAnswer { Success, SlowDown, Dropped, Other };

class HostPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // per_host: the most requests one host may have open at once (at least 1); pause: the least
  // time from the start or end of one of a host's requests to the start of its next, so
  // that a pause keeps its meaning when requests overlap.
  HostPacer(unsigned per_host, std::chrono::milliseconds pause);

  // Whether a request to host may start now; the empty host always may.
  bool may_start(const std::string& host, Clock::time_point now) const;
  // Not before this may the host's next request start (the past when it may now).
  Clock::time_point ready_at(const std::string& host) const;

  void started(const std::string& host, Clock::time_point now);
  // Records how a request ended. `status` names a SlowDown's HTTP status; `wait` is how long the
  // host asked every request to stay away. Returns the console line of a changed limit, e.g.
  // "example.com: slowing to 1 at a time (429)" or "example.com: back to 2 at a time".
  std::optional<std::string> ended(const std::string& host, HostAnswer answer, long status,
                                   std::optional<std::chrono::seconds> wait, Clock::time_point now);

  // The host's current limit, for tests and the console.
  unsigned limit(const std::string& host) const;

 private:
  struct Host {
    unsigned limit = 0;
    unsigned open = 0;
    unsigned successes = 0;  // in a row since the last slow-down
    Clock::time_point ready{};
  };

  unsigned per_host_;
  std::chrono::milliseconds pause_;
  std::unordered_map<std::string, Host> hosts_;
};

// Successes in a row after which a slowed host gets one more request at a time.
inline constexpr unsigned kSuccessesToRecover = 10;

}  // namespace gd::download
