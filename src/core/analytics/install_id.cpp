#include "analytics/install_id.h"

#include <array>
#include <vector>

#include "analytics/platform/os_random.h"
#include "common/atomic_file.h"
#include "common/platform/read_file.h"

namespace gd::analytics {
namespace {

constexpr const char* kFileName = ".install_id";
// A UUID is 36 bytes; anything far larger is not an identifier we wrote, and it would be
// sent whole in every ping.
constexpr std::size_t kMaxFileBytes = 4096;

struct CodePoint {
  char32_t value;
  std::size_t begin;
  std::size_t end;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); none when the
// text is not valid UTF-8.
std::optional<std::vector<CodePoint>> decode_utf8(const std::string& text) {
  std::vector<CodePoint> points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    points.push_back({value, i, i + length});
    i += length;
  }
  return points;
}

// The Unicode White_Space property, so that a file edited with any editor trims the same way.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The trimmed identifier in the file, or none when it is missing, unreadable, not UTF-8,
// blank, over the size bound, or not a regular file of its own (a link would send whatever
// file it points at).
std::optional<std::string> read_identifier(const std::filesystem::path& file) {
  const auto content = read_small_file(file, kMaxFileBytes, Links::Refuse);
  if (!content) return std::nullopt;
  const std::string& text = *content;
  const auto points = decode_utf8(text);
  if (!points) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = points->size();
  while (first < last && is_white_space((*points)[first].value)) ++first;
  while (last > first && is_white_space((*points)[last - 1].value)) --last;
  if (first == last) return std::nullopt;
  const std::size_t begin = (*points)[first].begin;
  return text.substr(begin, (*points)[last - 1].end - begin);
}

}  // namespace

std::optional<std::string> make_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (!detail::fill_os_random(bytes.data(), bytes.size())) return std::nullopt;
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  constexpr const char* kHex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

std::optional<std::string> load_or_create_install_id(const std::filesystem::path& data_dir) {
  static_cast<void>(create_private_folder(data_dir));
  const auto file = data_dir / kFileName;
  if (auto existing = read_identifier(file)) return existing;
  auto fresh = make_uuid_v4();
  if (!fresh) return std::nullopt;
  // Renamed into place, so a link at the file's name is replaced rather than written through.
  (void)replace_file(file, *fresh, Access::Private);
  return fresh;
}

}  // namespace gd::analytics
