// Decoding of a command's arguments: each key taken from one JSON object and converted to
// its wire type (text, u32, flag, list of text), with the contract's exact failure texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace gd::contract {

enum class ArgType { Text, U32, Flag, TextList };

using ArgValue = std::variant<std::string, std::uint32_t, bool, std::vector<std::string>>;

struct ArgSpec {
  const char* key;
  ArgType type;
  // Set for an optional key: the value it takes when the key is missing or null, so a
  // command can grow new keys without breaking callers that do not send them.
  std::optional<ArgValue> fallback{};
};

// Decoded arguments by key. Accessors assume the key was among those decoded.
class Args {
 public:
  using Value = ArgValue;

  const std::string& text(std::string_view key) const { return std::get<std::string>(at(key)); }
  std::uint32_t u32(std::string_view key) const { return std::get<std::uint32_t>(at(key)); }
  bool flag(std::string_view key) const { return std::get<bool>(at(key)); }
  const std::vector<std::string>& list(std::string_view key) const {
    return std::get<std::vector<std::string>>(at(key));
  }

  void set(std::string key, Value value) { values_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  const Value& at(std::string_view key) const { return values_.find(key)->second; }
  std::map<std::string, Value, std::less<>> values_;
};

// Takes every key of `spec` from `args` (which must be an object; other keys are ignored);
// an optional key that is missing or null takes its fallback. Fails with "command <name> missing required key
// <key>" or "invalid args `<key>` for command `<name>`: <reason>".
Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> spec, const nlohmann::json& args);

}  // namespace gd::contract
