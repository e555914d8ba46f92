// glimmerdock-get: finds a site's pictures with the crawler sidecar and lists or saves them,
// from the command line.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/platform/console.h"
#include "cli/run.h"
#include "common/config.h"
#include "platform/browsers.h"
#include "platform/data_dir.h"
#include "platform/executable.h"

namespace {

// Parses the arguments, answers --help and --version at once, and otherwise builds the environment
// for the command-line run: data directory, browser list, sidecar path and colour choice.
int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = gd::cli::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "glimmerdock-get: %s\nTry 'glimmerdock-get --help' for more information.\n",
                 options.error().c_str());
    return gd::cli::kUsage;
  }
  if (options->help) {
    std::fputs(gd::cli::help_text().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("glimmerdock-get %s\n", gd::config::kVersion);
    return 0;
  }
  gd::cli::Environment environment;
  environment.data_dir = gd::application_data_dir();
  // Browsers given as options replace the detected list entirely instead of adding to it.
  environment.browser_candidates =
      options->browsers.empty() ? gd::platform::browser_candidates() : options->browsers;
  environment.sidecar_path = gd::platform::sidecar_beside_executable();
  environment.err_is_terminal = gd::cli::is_terminal(stderr);
  // https://no-color.org: present and not empty turns colour off.
  const char* no_color = std::getenv("NO_COLOR");
  // Colour only when standard error is a terminal and NO_COLOR is unset or empty; e.g. NO_COLOR=1
  // on a terminal turns colour off.
  environment.color = environment.err_is_terminal && (no_color == nullptr || *no_color == '\0');
  return gd::cli::run(*options, environment);
}

}  // namespace

// Uncaught exceptions end with kCannotRun, while bad usage returns kUsage from run.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "glimmerdock-get: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "glimmerdock-get: unexpected failure\n");
  }
  return gd::cli::kCannotRun;
}
