#include "extraction/sidecar_output.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace gd::extraction {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Reads one record while the parser walks the line, keeping only the members a record uses.
// Building the whole document instead would let a hostile line such as millions of nested
// arrays cost hundreds of megabytes; this way the cost is the kept texts. A repeated member
// counts with its last value.
class RecordReader {
 public:
  using json = nlohmann::json;

  bool null() { return scalar(Value{}); }
  bool boolean(bool /*value*/) { return scalar(Value{}); }
  bool number_integer(json::number_integer_t /*value*/) { return scalar(Value{}); }  // negative
  bool number_unsigned(json::number_unsigned_t value) { return scalar(Value{nullptr, value}); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return scalar(Value{});
  }
  bool string(json::string_t& value) { return scalar(Value{&value, std::nullopt}); }
  bool binary(json::binary_t& /*value*/) { return scalar(Value{}); }
  bool key(json::string_t& name) {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t /*size*/) { return open(Container::Object); }
  bool start_array(std::size_t /*size*/) { return open(Container::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const json::exception& /*error*/) {
    return false;
  }

  SidecarRecord record() && {
    if (!type_) return IgnoredLine{};
    if (*type_ == "progress") {
      return ProgressRecord{numbers_[0], numbers_[1], numbers_[2], numbers_[3], message_.value_or("")};
    }
    if (*type_ == "images") return ImagesRecord{std::move(urls_)};
    if (*type_ == "done") return DoneRecord{};
    if (*type_ == "error") return ErrorRecord{message_.value_or("Unknown error")};
    return IgnoredLine{};
  }

 private:
  enum class Container { Object, Array };
  struct Value {
    json::string_t* text = nullptr;
    std::optional<std::uint64_t> number;
  };
  static constexpr const char* kNumberNames[] = {"page", "total_pages", "new_images", "total_images"};

  bool scalar(Value value) {
    if (depth_ == 1) {
      member(value);
    } else if (depth_ == 2 && in_urls_ && value.text != nullptr) {
      urls_.push_back(std::move(*value.text));
    }
    return depth_ > 0;  // a bare value is no record: stop reading
  }

  bool open(Container container) {
    if (depth_ == 0 && container == Container::Array) return false;  // no record: stop reading
    if (depth_ == 1) {
      if (container == Container::Array && key_ == "urls") {
        urls_.clear();
        in_urls_ = true;
      } else {
        member(Value{});
      }
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) in_urls_ = false;
    return true;
  }

  // A member of the record object with a value other than an array of addresses.
  void member(const Value& value) {
    if (key_ == "type") {
      type_ = value.text ? std::optional(std::move(*value.text)) : std::nullopt;
    } else if (key_ == "message") {
      message_ = value.text ? std::optional(std::move(*value.text)) : std::nullopt;
    } else if (key_ == "urls") {
      urls_.clear();
    } else {
      for (std::size_t i = 0; i < std::size(kNumberNames); ++i) {
        // Values of 2^32 and more keep their low 32 bits.
        if (key_ == kNumberNames[i]) numbers_[i] = static_cast<std::uint32_t>(value.number.value_or(0));
      }
    }
  }

  std::size_t depth_ = 0;
  std::string key_;
  bool in_urls_ = false;
  std::optional<std::string> type_;
  std::optional<std::string> message_;
  std::uint32_t numbers_[4] = {0, 0, 0, 0};
  std::vector<std::string> urls_;
};

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in, which excludes
    // overlong forms, surrogates and code points above U+10FFFF (Unicode Standard, table 3-7).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t valid = length == 0 ? 0 : 1;
    if (valid == 1 && i + 1 < bytes.size()) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (second >= low && second <= high) {
        valid = 2;
        while (valid < length && i + valid < bytes.size() &&
               is_continuation(static_cast<unsigned char>(bytes[i + valid]))) {
          ++valid;
        }
      }
    }
    if (length != 0 && valid == length) {
      text.append(bytes.substr(i, length));
    } else {
      text.append(kReplacement);
    }
    i += valid == 0 ? 1 : valid;
  }
  return text;
}

SidecarRecord decode_record(std::string_view line) {
  RecordReader reader;
  if (!nlohmann::json::sax_parse(decode_utf8_lossy(line), &reader)) return IgnoredLine{};
  return std::move(reader).record();
}

}  // namespace gd::extraction
