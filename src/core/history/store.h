// The history of extracted sites: history.json in the application data directory, newest
// first, at most 50 entries. Nothing is cached; every call reads the file anew, and a file
// that cannot be read or understood counts as an empty history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gd::history {

struct Entry {
  std::string url;
  std::uint32_t image_count = 0;
  std::uint64_t last_extracted_at = 0;
  bool operator==(const Entry&) const = default;
};

inline constexpr std::size_t kMaxEntries = 50;
// Fifty entries take a few kilobytes; a larger file is not one we wrote, and reading it whole
// would cost memory and a reply of the same size. It counts as invalid.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// Strict reading of the stored form: an array of objects, each holding url, image_count
// and last_extracted_at exactly once with their types and ranges, extra members ignored,
// nothing but white space after the array. Anything else is none.
std::optional<std::vector<Entry>> parse(std::string_view text);

// Compact JSON, members in the order url, image_count, last_extracted_at.
std::string serialize(const std::vector<Entry>& entries);

nlohmann::ordered_json to_json(const std::vector<Entry>& entries);

class Store {
 public:
  explicit Store(std::filesystem::path directory);

  std::vector<Entry> load() const;
  // Moves url to the front with the new count and the current time, keeps at most 50 entries
  // and answers the new list, whether or not writing it succeeded.
  std::vector<Entry> record(const std::string& url, std::uint32_t image_count) const;
  void clear() const;

 private:
  std::filesystem::path file() const;
  std::filesystem::path directory_;
};

}  // namespace gd::history
