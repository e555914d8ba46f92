// Runs the built extractor against the fixture site: a Python server for the site, the sidecar
// started with its own temporary directory (where it puts its browser profile), and checks for
// browser processes left behind.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/local_server.h"

namespace gd::testing {

// A Python server of tests/extractor that prints its port first, run until destroyed: by
// default the fixture site of tests/extractor/site on 127.0.0.1.
class SiteServer : public LocalServer {
 public:
  SiteServer();
  SiteServer(const std::string& script, const std::string& argument);
};

struct SidecarResult {
  std::optional<int> exit_code;  // none: ended by a signal
  std::vector<std::string> stdout_lines;
  std::string stderr_text;

  // stdout lines parsed as JSON; a line that is not JSON fails the calling test.
  std::vector<nlohmann::json> records() const;
  std::vector<nlohmann::json> records_of(const std::string& type) const;
  // Every address of every "images" record, in order.
  std::vector<std::string> images() const;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The extractor at GLIMMERDOCK_BUILD_DIR/extractor, with TMPDIR set to `temp_dir` and the
// variables of `extra` set (or replaced).
class Sidecar {
 public:
  Sidecar(const std::vector<std::string>& args, const std::string& temp_dir, const Environment& extra = {});
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // The next stdout line, or none at end of output or after `timeout`.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);
  void kill_hard();
  // Reads everything up to the exit; kills the sidecar after `timeout`.
  SidecarResult finish(std::chrono::milliseconds timeout);

 private:
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  SidecarResult result_;
};

// Crawls `args` to the end (bounded) with a fresh temporary directory.
SidecarResult run_sidecar(const std::vector<std::string>& args);

// The usual arguments for a headless crawl of `url` with Debian's Chromium.
std::vector<std::string> crawl_args(const std::string& url, unsigned max_pages, unsigned max_images);

// Processes whose command line or environment names a browser profile or temporary folder
// under `temp_dir`.
std::vector<pid_t> browser_processes_under(const std::string& temp_dir);

}  // namespace gd::testing
