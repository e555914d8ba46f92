// Decoding of the sidecar's standard output: one output line to the record it carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gd::extraction {

struct ProgressRecord {
  std::uint32_t page = 0;
  std::uint32_t total_pages = 0;
  std::uint32_t new_images = 0;
  std::uint32_t total_images = 0;
  std::string message;
  bool operator==(const ProgressRecord&) const = default;
};

struct ImagesRecord {
  std::vector<std::string> urls;
  bool operator==(const ImagesRecord&) const = default;
};

struct DoneRecord {
  bool operator==(const DoneRecord&) const = default;
};

struct ErrorRecord {
  std::string message;
  bool operator==(const ErrorRecord&) const = default;
};

// A line that is not JSON, not an object with a string "type", or of another type.
struct IgnoredLine {
  bool operator==(const IgnoredLine&) const = default;
};

using SidecarRecord = std::variant<IgnoredLine, ProgressRecord, ImagesRecord, DoneRecord, ErrorRecord>;

// One line of the sidecar's standard output (raw bytes, white space around the JSON allowed),
// normalised: numbers that are missing, negative or fractional read as 0 and larger ones keep
// their low 32 bits; a missing progress message is empty, a missing error message is
// "Unknown error"; non-string addresses are skipped. Every text in the result is valid UTF-8.
SidecarRecord decode_record(std::string_view line);

}  // namespace gd::extraction
