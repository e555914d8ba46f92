/*
 * Parses semantic versions and orders them by precedence. parse cuts build metadata after the
 * first '+' once its identifiers check out. It then splits the pre-release identifiers after the
 * first '-' and requires exactly three numeric core fields. compare_versions orders by major,
 * minor and patch, then calls compare_pre_release. The pre_release views point into the caller's
 * text, so a Version must not outlive it.
 */
#include "update/version.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gd::update {
namespace {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string_view> pre_release;
};

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty pieces: "1..2" gives "1", "", "2", which the callers' checks then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A numeric field: digits, no leading zero, and small enough for 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // At most 19 digits: the largest, 9999999999999999999, still fits below 2^64, so the loop cannot
  // overflow.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

std::optional<Version> parse(std::string_view text) {
  // A second '+' stays inside the metadata and fails is_identifier.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  // The first '-' starts the pre-release, since identifiers may contain '-': "1.0.0-rc-1" gives
  // ["rc-1"].
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = split(text.substr(dash + 1), '.');
    for (auto part : version.pre_release)
      if (!is_identifier(part) || (is_digits(part) && !parse_number(part))) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major, version.minor = *minor, version.patch = *patch;
  return version;
}

// semver.org 2.0.0 section 11.4: numeric identifiers by value and below alphanumeric
// ones, alphanumeric ones in ASCII order, a longer list above its prefix.
std::strong_ordering compare_pre_release(const std::vector<std::string_view>& a,
                                         const std::vector<std::string_view>& b) {
  // No pre-release ranks above any pre-release: with a empty and b nonempty this gives greater;
  // both empty give equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_numeric = is_digits(a[i]);
    const bool b_numeric = is_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_numeric && b_numeric) {
      // The dereferences hold because parse accepted only numbers parse_number reads.
      order = *parse_number(a[i]) <=> *parse_number(b[i]);
    } else if (a_numeric != b_numeric) {
      order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // Equal up to the shorter length: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse(a);
  const auto right = parse(b);
  // Neither text gets an order unless both parse.
  if (!left || !right) return std::nullopt;
  if (auto order = left->major <=> right->major; order != 0) return order;
  if (auto order = left->minor <=> right->minor; order != 0) return order;
  if (auto order = left->patch <=> right->patch; order != 0) return order;
  return compare_pre_release(left->pre_release, right->pre_release);
}

}  // namespace gd::update
