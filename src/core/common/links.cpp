/*
 * Decides which addresses go to the system handler, and cuts mailto: queries down to their subject
 * and body fields. is_openable_link checks a fixed list of scheme prefixes and the character that
 * follows. link_for_handler rebuilds the query, matching each field name through field_name.
 */
#include "common/links.h"

#include <array>
#include <cctype>

#include "common/text.h"

namespace gd {
namespace {

// A header field name as a mail client reads it: percent-decoded, case-insensitive.
std::string field_name(std::string_view name) { return text::ascii_lower(text::percent_decode(name)); }

}  // namespace

bool is_openable_link(std::string_view address) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (auto prefix : kPrefixes) {
    if (address.size() > prefix.size() && address.substr(0, prefix.size()) == prefix) {
      const auto next = static_cast<unsigned char>(address[prefix.size()]);
      return std::isalnum(next) != 0 || next == '_';
    }
  }
  return false;
}

std::string link_for_handler(std::string_view address) {
  static constexpr std::string_view kMailto = "mailto:";
  if (!address.starts_with(kMailto)) return std::string(address);
  const std::size_t query = address.find('?');
  if (query == std::string_view::npos) return std::string(address);

  std::string kept(address.substr(0, query));
  char separator = '?';
  std::string_view rest = address.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    // Names are matched after decoding and lowercasing, so "%73ubject" and "BODY" are kept. The
    // field itself is appended undecoded.
    const std::string name = field_name(field.substr(0, field.find('=')));
    if (name == "subject" || name == "body") {
      // The first kept field gets '?' and later ones get '&'. When nothing is kept, the result is
      // the mailto: address without any '?'.
      kept.push_back(separator);
      kept.append(field);
      separator = '&';
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return kept;
}

}  // namespace gd
