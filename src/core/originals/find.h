// The find_originals command's work: for each result address, the first candidate address
// that proves to hold the same picture, larger. Proof is a 2xx picture whose pixel area is
// larger, whose aspect ratio is within 2 % and whose fingerprint is within 5 bits of the
// result's; anything less is dropped without a word.
#pragma once

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/events.h"
#include "common/image_format.h"
#include "http/single_run.h"
#include "originals/candidates.h"
#include "probe/header.h"
#include "probe/probe.h"

namespace gd::originals {

struct Original {
  std::string url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  ImageFormat format = ImageFormat::Jpeg;
  std::string rule;
};

// {"url", "width", "height", "bytes", "format", "rule"}, or null.
nlohmann::ordered_json to_json(const std::optional<Original>& original);

// Whether a candidate of `candidate` pixels may be the larger original of a `result`-pixel
// picture: a larger area and an aspect ratio within 2 % of the result's.
bool larger_same_shape(probe::PixelSize result, probe::PixelSize candidate);

// What one run asked of each candidate address: its requests and body bytes received.
struct Traffic {
  std::map<std::string, std::uint32_t> requests;
  std::map<std::string, std::uint64_t> bytes;
};

// Runs one search at a time: a new one, or cancel(), stops the one running, whose
// unfinished addresses then answer null.
class Finder {
 public:
  // The probe's limits hold here too: 6 transfers at once, 2 per host, 15 s and 25 MiB per
  // picture.
  explicit Finder(probe::ProbeLimits limits = {});

  // One answer per address, in input order. A result is fetched whole (its size and
  // fingerprint) only when it has candidates; each candidate is read until its header shows
  // it too small or misshapen, else whole for its fingerprint; candidates are tried in order
  // and no candidate address is asked more than twice. Sends "originals-progress"
  // {done, total, results: [{index, original}], notes} in batches from the calling thread,
  // all before returning; `notes` says once per run which user rule made an address that is
  // not a web address. Decoding runs on `blocking`. Blocks the calling task.
  std::vector<std::optional<Original>> find(const std::vector<std::string>& urls, const UserRules& rules,
                                            BuiltIn built_in, asio::thread_pool& blocking,
                                            const EmitEvent& emit, Traffic* traffic = nullptr);

  // Stops the running search, if any; returns at once.
  void cancel();

 private:
  probe::ProbeLimits limits_;
  http::SingleRun runs_;
};

}  // namespace gd::originals
