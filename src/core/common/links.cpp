#include "common/links.h"

#include <array>
#include <cctype>

namespace gd {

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

}  // namespace gd
