// Which found pictures a command-line run keeps: the results view's filters on type, measured
// size and address patterns, with the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "probe/probe.h"

namespace gd::cli {

// The results view's type of an address, from its extension: "jpg" (also for .jpeg), "png",
// "gif", "svg", "webp", or "other".
std::string type_of(std::string_view url);

// The results view's address pattern, case-insensitive: "*" stands for any text and the
// pattern must cover the whole address; without "*" it matches any part of the address.
bool address_matches(std::string_view pattern, std::string_view url);

struct Narrowing {
  std::set<std::string> types;  // empty: every type
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint64_t> min_bytes;
  std::vector<std::string> match;    // any of them must match; none: every address
  std::vector<std::string> exclude;  // none of them may match

  // Whether keeping a picture depends on its measured facts.
  bool needs_facts() const { return min_width || min_height || min_bytes; }
};

// Whether a picture passes. A picture that is not measured (no facts, an error, or no
// width or height) passes the size minimums: it cannot be judged. An unknown byte size
// passes the byte minimum.
bool passes(const Narrowing& narrowing, std::string_view url, const probe::Facts* facts);

}  // namespace gd::cli
