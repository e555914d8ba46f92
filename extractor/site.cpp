#include "site.h"

#include <algorithm>
#include <cctype>

namespace gd::extractor {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

bool is_web_address(std::string_view address) {
  const std::string head = lower(address.substr(0, 8));
  if (head.starts_with("https://")) return address.size() > 8;
  if (head.starts_with("http://")) return address.size() > 7;
  return false;
}

std::string without_fragment(std::string_view address) {
  return std::string(address.substr(0, address.find('#')));
}

std::string site_key(std::string_view host) {
  std::string key = lower(host);
  if (key.starts_with("www.")) key.erase(0, 4);
  return key;
}

bool same_site(std::string_view key, std::string_view host) { return !key.empty() && site_key(host) == key; }

}  // namespace gd::extractor
