// The start-up usage ping: one POST to the usage endpoint naming this installation's random
// identifier (kept in .install_id), the application version, the operating system and the
// processor. Every failure is silent.
#pragma once

#include <filesystem>
#include <string>

namespace gd::analytics {

// Sends the ping to endpoint_base + "/api/ping" and waits for the response headers, at most
// 5 seconds. Blocking: run it as a task. An empty endpoint_base sends nothing.
void send_usage_ping(const std::filesystem::path& data_dir, const std::string& endpoint_base);

}  // namespace gd::analytics
