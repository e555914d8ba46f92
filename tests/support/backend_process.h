// Runs the built glimmerdock-backend with options and request lines, and answers what it
// printed: one JSON value per output line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gd::test {

struct BackendRun {
  std::vector<nlohmann::ordered_json> lines;
  std::string stderr_text;
  int exit_code = -1;

  // The reply to request `id` (a null JSON when there is none).
  nlohmann::ordered_json reply(const nlohmann::json& id) const;
  // Every event of that name, in order.
  std::vector<nlohmann::ordered_json> events(const std::string& name) const;
};

// `shell_prefix` runs in the runner's shell right before it starts, e.g. to set a limit.
BackendRun run_backend(const std::vector<std::string>& options, const std::vector<std::string>& requests,
                       const std::string& shell_prefix = "");

}  // namespace gd::test
