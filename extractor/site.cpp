#include "site.h"

#include "common/text.h"

namespace gd::extractor {

bool is_web_address(std::string_view address) {
  if (text::starts_with_ascii_ci(address, "https://")) return address.size() > 8;
  if (text::starts_with_ascii_ci(address, "http://")) return address.size() > 7;
  return false;
}

std::string without_fragment(std::string_view address) {
  return std::string(address.substr(0, address.find('#')));
}

std::string site_key(std::string_view host) {
  std::string key = text::ascii_lower(host);
  if (key.starts_with("www.")) key.erase(0, 4);
  return key;
}

bool same_site(std::string_view key, std::string_view host) { return !key.empty() && site_key(host) == key; }

}  // namespace gd::extractor
