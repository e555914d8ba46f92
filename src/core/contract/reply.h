// How a command or shell operation answers its caller: a JSON result or a failure text,
// given exactly once, and never left unanswered because of an exception or a lost task.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace gd::contract {

using Reply = Result<nlohmann::ordered_json>;
using ReplyFn = std::function<void(Reply)>;

// Runs body; an exception it throws becomes the failure "<name> failed: <what>".
Reply run_guarded(std::string_view name, const std::function<Reply()>& body);

// A ReplyFn, safe to copy and call from any thread, that passes the first reply to deliver
// and ignores later ones. When its last copy is dropped without having replied, deliver
// gets no_reply_text(name) instead, so the caller is answered even then.
ReplyFn reply_once(std::string name, ReplyFn deliver);

std::string no_reply_text(std::string_view name);

}  // namespace gd::contract
