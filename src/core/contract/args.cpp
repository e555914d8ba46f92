/*
 * Turns one JSON object of command arguments into an Args map, guided by a list of ArgSpec.
 * decode_args walks the spec in order, puts in the fallback of an optional key that is missing or
 * null, and hands every other value to convert, which checks it against the wanted ArgType.
 * Failure texts come from unexpected and float_text, so a wrong value is named by its kind and,
 * for a scalar, by its value. The first failing key stops decoding, and no later key is looked at.
 */
#include "contract/args.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace gd::contract {
namespace {

using json = nlohmann::json;

std::string float_text(double value) {
  if (!std::isfinite(value)) return std::to_string(value);
  char buffer[64];
  // Shortest text that reads back as the same double; whole values keep a ".0" so they
  // still read as floating point in the message.
  for (int precision = 1; precision <= 17; ++precision) {
    // At 17 significant digits every finite double reads back exactly, so the loop always leaves a
    // round-tripping text in buffer.
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  std::string text(buffer);
  // Worked values: 0.1 stops at precision 1 as "0.1"; 3.0 prints "3" and becomes "3.0"; 1e20
  // prints "1e+20" and keeps its exponent form with no ".0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// What was found instead, in the words of the failure texts.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      // The string is shown with its JSON quotes and escapes; invalid UTF-8 inside it is replaced
      // rather than thrown.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

Result<Args::Value> convert(const json& value, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (!value.is_string()) return fail(invalid_type(value, "a string"));
      return Args::Value(value.get<std::string>());
    case ArgType::Flag:
      if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
      return Args::Value(value.get<bool>());
    // Worked cases: 7 gives 7; 4294967296 gives "invalid value: integer `4294967296`, expected
    // u32"; -1 gives "invalid value: integer `-1`, expected u32"; 1.0 gives "invalid type:
    // floating point `1.0`, expected u32".
    case ArgType::U32: {
      // Parsed text gives non-negative integers as unsigned; values built in code may be signed.
      const bool whole =
          value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
      if (whole) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max()) {
          return fail("invalid value: integer `" + std::to_string(number) + "`, expected u32");
        }
        return Args::Value(static_cast<std::uint32_t>(number));
      }
      if (value.is_number_integer()) {
        return fail("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
                    "`, expected u32");
      }
      return fail(invalid_type(value, "u32"));
    }
    case ArgType::TextList: {
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      std::vector<std::string> list;
      list.reserve(value.size());
      // The first non-string element fails the whole list, and the message names that element but
      // not its position.
      for (const auto& element : value) {
        if (!element.is_string()) return fail(invalid_type(element, "a string"));
        list.push_back(element.get<std::string>());
      }
      return Args::Value(std::move(list));
    }
  }
  return fail("unknown argument type");
}

}  // namespace

Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> spec, const json& args) {
  Args decoded;
  for (const auto& arg : spec) {
    // A non-object `args` counts every key as absent, so a required key fails as missing and an
    // optional one takes its fallback.
    const auto found = args.is_object() ? args.find(arg.key) : args.end();
    const bool absent = !args.is_object() || found == args.end();
    if (arg.fallback && (absent || found->is_null())) {
      decoded.set(arg.key, *arg.fallback);
      continue;
    }
    // A required key sent as null is not absent: it goes on to convert and fails there as "invalid
    // type: null, expected ...".
    if (absent) {
      return fail("command " + std::string(command) + " missing required key " + arg.key);
    }
    auto value = convert(*found, arg.type);
    if (!value) {
      return fail("invalid args `" + std::string(arg.key) + "` for command `" + std::string(command) +
                  "`: " + value.error());
    }
    decoded.set(arg.key, std::move(value).value());
  }
  return decoded;
}

}  // namespace gd::contract
