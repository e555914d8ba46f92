// Which waiting transfer starts next when pictures are read from many hosts at once: the
// earliest one whose host has room under the overall and per-host limits, so that no
// server sees more than its share and the list still finishes roughly in order.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace gd::probe {

// "host:port" of an http or https address (the default port filled in), the unit the
// per-host limit counts; nullopt for anything else.
std::optional<std::string> host_key(const std::string& address);

class HostSchedule {
 public:
  HostSchedule(std::size_t in_flight, std::size_t per_host) : in_flight_(in_flight), per_host_(per_host) {}

  // Queues a transfer; lower ranks start first, then lower tags.
  void add(const std::string& host, std::size_t rank, std::size_t tag);
  // The transfer to start now, counted as running until release(), or nullopt when the
  // limits or an empty queue say wait.
  std::optional<std::pair<std::size_t, std::string>> next();
  // A running transfer of `host` has ended.
  void release(const std::string& host);
  std::size_t running() const { return running_; }

 private:
  std::size_t in_flight_;
  std::size_t per_host_;
  std::size_t running_ = 0;
  std::map<std::string, std::set<std::pair<std::size_t, std::size_t>>> waiting_;
  std::map<std::string, std::size_t> per_host_running_;
};

}  // namespace gd::probe
