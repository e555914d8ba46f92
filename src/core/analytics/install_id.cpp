#include "analytics/install_id.h"

#include <array>

#include "analytics/platform/os_random.h"
#include "common/atomic_file.h"
#include "common/platform/read_file.h"
#include "common/text.h"

namespace gd::analytics {
namespace {

constexpr const char* kFileName = ".install_id";
// A UUID is 36 bytes; anything far larger is not an identifier we wrote, and it would be
// sent whole in every ping.
constexpr std::size_t kMaxFileBytes = 4096;

// The trimmed identifier in the file, or none when it is missing, unreadable, not UTF-8,
// blank, over the size bound, or not a regular file of its own (a link would send whatever
// file it points at).
std::optional<std::string> read_identifier(const std::filesystem::path& file) {
  const auto content = read_small_file(file, kMaxFileBytes, Links::Refuse);
  if (!content) return std::nullopt;
  // White_Space in full, so that a file edited with any editor trims the same way.
  if (!text::is_valid_utf8(*content)) return std::nullopt;
  const auto trimmed = text::trim_white_space(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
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
