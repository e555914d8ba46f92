// The messages that drive the back end, decoded in one place for both carriers: the
// window's page bridge ({"kind":"invoke","cmd":…} or {"kind":"shell","op":…}, one JSON text
// per message) and the headless runner ({"id":…,"cmd":…} or {"id":…,"op":…}, one per line).
// Hostile input gives a failure text, never an exception.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace gd::contract {

// Longer messages are refused before they are parsed.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;

enum class Carrier { PageBridge, RunnerLine };
enum class Target { Command, Operation };

struct Request {
  Target target;
  std::string name;
  nlohmann::json args;  // as sent (any JSON value); an empty object when absent
};

struct Message {
  nlohmann::json id;  // the runner's correlation value; null when absent or unreadable
  Result<Request> request;
};

Message decode_message(std::string_view text, Carrier carrier);

std::string message_too_long_text();
std::string unknown_operation_text(std::string_view name);

}  // namespace gd::contract
