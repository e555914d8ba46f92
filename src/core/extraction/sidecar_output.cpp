#include "extraction/sidecar_output.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/text.h"

namespace gd::extraction {
namespace {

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

SidecarRecord decode_record(std::string_view line) {
  RecordReader reader;
  if (!nlohmann::json::sax_parse(text::to_valid_utf8(line), &reader)) return IgnoredLine{};
  return std::move(reader).record();
}

}  // namespace gd::extraction
