// How the back end tells the page that something happened: a named event with a JSON
// payload, sent and forgotten. Implementations may be called from any thread.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace gd {

// Sends one event. Payload members keep the order in which they were inserted, because
// record field order is part of the wire contract. A failure to deliver is swallowed.
using EmitEvent = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

}  // namespace gd
