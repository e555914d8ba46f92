// A URL parser that follows the WHATWG URL Standard's basic URL parser (no state
// override), with host IDNA through libidn2. Parsed URLs serialise back to the same
// text browsers produce, which is what file naming and fetching rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gd::url {

// A parsed URL record (URL Standard §4.1). Every text member is ASCII: the parser
// percent-encodes and IDNA-encodes as it goes.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; empty for file: URLs without a host
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;  // segments, unless opaque_path holds the path
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  std::string href() const;      // the URL serializer
  std::string pathname() const;  // the path serializer
};

// Parses input (UTF-8; invalid sequences read as U+FFFD) against an optional base.
// None where the standard says failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace gd::url
