#include "download/naming.h"

#include <array>
#include <cstdio>

#include "common/text.h"
#include "url/url.h"

namespace gd::download {
namespace {

constexpr std::array<std::string_view, 9> kKnownExtensions = {".jpg", ".jpeg", ".png", ".gif", ".webp",
                                                              ".svg", ".bmp",  ".ico", ".avif"};

std::string last_path_piece(std::string_view url_text) {
  const auto url = url::parse(url_text);
  if (!url) return "image";
  const std::string path = url->pathname();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A parsed URL holds its path percent-encoded in ASCII, so only ASCII letters and
// digits can be the alphanumeric characters kept here.
std::string sanitise(std::string piece) {
  for (char& c : piece) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!keep) c = '_';
  }
  return piece;
}

bool has_known_extension(const std::string& name) {
  const std::string lower = text::ascii_lower(name);
  for (auto extension : kKnownExtensions)
    if (lower.size() >= extension.size() &&
        lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0)
      return true;
  return false;
}

}  // namespace

std::string image_file_name(std::string_view url, std::uint32_t position) {
  std::string name = sanitise(last_path_piece(url));
  if (name.empty() || name == "_") name = "image_" + std::to_string(position);
  if (!has_known_extension(name)) name += ".jpg";
  std::array<char, 16> prefix{};
  std::snprintf(prefix.data(), prefix.size(), "%04u_", static_cast<unsigned>(position));
  return prefix.data() + name;
}

}  // namespace gd::download
