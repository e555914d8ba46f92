// The probe_images command's work: the real pixel size, byte size and format of each image
// address, read from as little of each picture as its header needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/events.h"
#include "common/image_format.h"
#include "http/single_run.h"

namespace gd::probe {

struct Facts {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint64_t> bytes;
  std::optional<ImageFormat> format;
  std::optional<std::string> error;
};

// {"width", "height", "bytes", "format", "error"}, unknowns as null.
nlohmann::ordered_json to_json(const Facts& facts);

struct ProbeLimits {
  std::size_t in_flight = 6;
  std::size_t per_host = 2;
  std::chrono::milliseconds per_image{15000};
  // Progress goes out in batches at most this often, and once more before the answer.
  std::chrono::milliseconds batch_interval{100};
};

// Runs one probe at a time: a new probe, or cancel(), stops the one running, whose
// unmeasured addresses then answer "cancelled". Keeps the facts of the latest probe for
// the JSON export.
class Prober {
 public:
  explicit Prober(ProbeLimits limits = {});

  // One answer per address, in input order. http and https addresses are fetched (a Range
  // request for the first 64 KiB, else read until the size is known); data: addresses are
  // decoded here. Sends "probe-progress" {done, total, results: [{index, ...facts}]} in
  // batches from the calling thread, all before returning. Blocks the calling task.
  // `body_bytes`, when given, receives per address how many body bytes arrived.
  std::vector<Facts> probe(const std::vector<std::string>& urls, const EmitEvent& emit,
                           std::vector<std::uint64_t>* body_bytes = nullptr);

  // Stops the running probe, if any; returns at once.
  void cancel();

  // The facts the latest probe found for an address, if it measured it.
  std::optional<Facts> known(const std::string& url) const;

 private:
  ProbeLimits limits_;
  http::SingleRun runs_;
  mutable std::mutex mutex_;  // guards known_
  std::map<std::string, Facts> known_;
};

// The JSON export of a list: one object per address, in list order, with "url", "file_name"
// (from `file_names`, one per address: what a download of the same list names it), and the
// width, height, bytes and format the latest probe found (null when unknown), then
// "thumbnail_url" from `thumbnails` when that is given (the resized address an original was
// found behind). Indented, ending in a line feed.
std::string facts_export_text(const std::vector<std::string>& images,
                              const std::vector<std::string>& file_names, const Prober& prober,
                              const std::vector<std::string>& thumbnails = {});

}  // namespace gd::probe
