// One glimmerdock-get run over the application's own modules: the crawl by the extractor
// sidecar, the probe, the filters, the duplicate grouping, the folder or ZIP download and the
// history. Results go to standard output, progress and errors to standard error.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/result.h"

namespace gd::cli {

// Exit statuses.
inline constexpr int kAllSaved = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kCannotRun = 3;

struct Environment {
  std::filesystem::path data_dir;
  std::vector<std::string> browser_candidates;
  Result<std::string> sidecar_path = fail("the sidecar's location is unknown");
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool err_is_terminal = false;
  bool color = false;
};

// Runs to the end and answers the exit status; Ctrl-C (a first and a second) is handled here.
int run(const Options& options, const Environment& environment);

}  // namespace gd::cli
