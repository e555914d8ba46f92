/*
 * Turns one message text into a request naming a command or a shell operation, plus the runner's
 * id. The size is checked before parsing, parsing never throws, and the page and runner carriers
 * each have their own shape rules, so malformed input ends as a failure text in Message::request.
 */
#include "contract/message.h"

#include <utility>

namespace gd::contract {
namespace {

using nlohmann::json;

// Returns a pointer or null, so callers can tell an absent key from one that holds JSON null.
const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Any JSON value is passed on unchecked; a command's dispatch later refuses one that is not an
// object.
json args_of(const json& object) {
  const json* args = member(object, "args");
  return args != nullptr ? *args : json::object();
}

Result<Request> page_request(const json& object) {
  const json* kind = member(object, "kind");
  const std::string* kind_text = text_member(object, "kind");
  // A kind that is present but not text is refused here; an absent kind falls through with an
  // empty name and fails below as unknown kind "".
  if (kind != nullptr && kind_text == nullptr) return fail("invalid message: \"kind\" is not a text");
  const std::string kind_name = kind_text != nullptr ? *kind_text : std::string();
  if (kind_name == "invoke") {
    const std::string* cmd = text_member(object, "cmd");
    if (cmd == nullptr) return fail("invalid message: missing command name");
    return Request{Target::Command, *cmd, args_of(object)};
  }
  if (kind_name == "shell") {
    const std::string* op = text_member(object, "op");
    if (op == nullptr) return fail("invalid message: missing operation name");
    return Request{Target::Operation, *op, args_of(object)};
  }
  return fail("invalid message: unknown kind \"" + kind_name + "\"");
}

Result<Request> runner_request(const json& object) {
  // "cmd" is tried first, so a line with both members is a command; a "cmd" that is not text falls
  // through to "op".
  if (const std::string* cmd = text_member(object, "cmd"))
    return Request{Target::Command, *cmd, args_of(object)};
  if (const std::string* op = text_member(object, "op"))
    return Request{Target::Operation, *op, args_of(object)};
  return fail("invalid message: expected a \"cmd\" or an \"op\" member");
}

}  // namespace

Message decode_message(std::string_view text, Carrier carrier) {
  if (text.size() > kMaxMessageBytes) return {nullptr, fail(message_too_long_text())};
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    return {nullptr,
            fail(carrier == Carrier::PageBridge ? "invalid message: expected a JSON object"
                                                : "invalid message: expected one JSON object per line")};
  }
  if (carrier == Carrier::PageBridge) return {nullptr, page_request(object)};
  const json* id = member(object, "id");
  // The id is returned even when the request fails, so a failure reply can still carry it.
  return {id != nullptr ? *id : json(nullptr), runner_request(object)};
}

std::string message_too_long_text() { return "invalid message: longer than 64 MiB"; }

std::string unknown_operation_text(std::string_view name) {
  return "unknown shell operation " + std::string(name);
}

}  // namespace gd::contract
