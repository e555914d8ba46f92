#include "history/store.h"

#include <chrono>
#include <limits>
#include <system_error>

#include "common/atomic_file.h"
#include "common/platform/read_file.h"

namespace gd::history {
namespace {

using json = nlohmann::json;

// SAX handler for the stored form. A DOM parse cannot tell a duplicated member from a
// single one (the later value wins), and duplicates make the whole file invalid.
class HistorySax final : public nlohmann::json_sax<json> {
 public:
  std::vector<Entry> entries;

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ != 2) return scalar(Kind::Other);
    if (member_ == Member::ImageCount) {
      if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      current_.image_count = static_cast<std::uint32_t>(value);
      return take();
    }
    if (member_ == Member::LastExtractedAt) {
      current_.last_extracted_at = value;
      return take();
    }
    return scalar(Kind::Other);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& value) override {
    if (depth_ == 2 && member_ == Member::Url) {
      current_.url = value;
      return take();
    }
    return scalar(Kind::Other);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return false;  // the top level must be an array
    if (depth_ == 1) {
      current_ = Entry{};
      seen_ = 0;
    } else if (depth_ == 2 && member_ != Member::Ignored) {
      return false;  // one of the three members holds an object
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1) {
      if (seen_ != kAllMembers) return false;
      entries.push_back(std::move(current_));
    }
    member_ = Member::Ignored;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) return false;  // array elements must be objects
    if (depth_ == 2 && member_ != Member::Ignored) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    member_ = Member::Ignored;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 2) return true;
    member_ = name == "url"                 ? Member::Url
              : name == "image_count"       ? Member::ImageCount
              : name == "last_extracted_at" ? Member::LastExtractedAt
                                            : Member::Ignored;
    if (member_ != Member::Ignored && (seen_ & bit(member_)) != 0) return false;  // duplicated
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { Other };
  enum class Member { Ignored, Url, ImageCount, LastExtractedAt };
  static constexpr unsigned kAllMembers = 0b111;
  static unsigned bit(Member m) { return 1U << (static_cast<unsigned>(m) - 1); }

  // A scalar anywhere but in one of the three members: fine inside an ignored member,
  // fatal at the top level, as an array element, or as a mistyped known member.
  bool scalar(Kind) {
    if (depth_ <= 1) return false;
    if (depth_ == 2 && member_ != Member::Ignored) return false;
    return true;
  }
  bool take() {
    seen_ |= bit(member_);
    member_ = Member::Ignored;
    return true;
  }

  int depth_ = 0;
  Member member_ = Member::Ignored;
  unsigned seen_ = 0;
  Entry current_;
};

std::uint64_t now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::optional<std::vector<Entry>> parse(std::string_view text) {
  // The JSON parser skips a leading byte-order mark; the stored form has none, so a file
  // that starts with one is not ours.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  HistorySax sax;
  try {
    if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true))
      return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return std::move(sax.entries);
}

nlohmann::ordered_json to_json(const std::vector<Entry>& entries) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    list.push_back({{"url", entry.url},
                    {"image_count", entry.image_count},
                    {"last_extracted_at", entry.last_extracted_at}});
  }
  return list;
}

std::string serialize(const std::vector<Entry>& entries) {
  return to_json(entries).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Store::Store(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path Store::file() const {
  std::error_code ignored;
  static_cast<void>(create_private_folder(directory_));
  return directory_ / "history.json";
}

std::vector<Entry> Store::load() const {
  const auto text = read_small_file(file(), kMaxFileBytes, Links::Follow);
  if (!text) return {};
  return parse(*text).value_or(std::vector<Entry>{});
}

std::vector<Entry> Store::record(const std::string& url, std::uint32_t image_count) const {
  auto entries = load();
  std::erase_if(entries, [&](const Entry& e) { return e.url == url; });
  entries.insert(entries.begin(), Entry{url, image_count, now_seconds()});
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  // Replaced atomically: an interrupted or failed write leaves the previous history intact
  // instead of a truncated file that would read as empty.
  (void)replace_file(file(), serialize(entries), Access::Private);
  return entries;
}

void Store::clear() const {
  std::error_code ignored;
  std::filesystem::remove(file(), ignored);
}

}  // namespace gd::history
