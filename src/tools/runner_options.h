// Command-line options of glimmerdock-backend.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/backend.h"

namespace gd::tools {

struct RunnerOptions {
  BackendSettings settings;
  std::vector<std::string> dialog_answers;
  std::optional<std::string> clipboard_file;
  // The program that stands in for the desktop's default application of a file.
  std::optional<std::string> open_with;
  bool setup = false;
};

Result<RunnerOptions> parse_runner_options(int argc, char** argv);
const char* runner_usage();

}  // namespace gd::tools
