/*
 * Builds the runner's settings from defaults and then overrides them option by option: the sidecar
 * found beside the executable gives the install folder, build-time configuration supplies the
 * endpoints and key, and browsers are detected only when no --browser was given.
 */
#include "tools/runner_options.h"

#include <string_view>

#include "common/config.h"
#include "platform/browsers.h"
#include "platform/data_dir.h"
#include "platform/executable.h"

namespace gd::tools {

const char* runner_usage() {
  return "usage: glimmerdock-backend [--data-dir DIR] [--browser PATH]... [--sidecar PATH]\n"
         "                           [--dialog ANSWER]... [--clipboard FILE]\n"
         "                           [--usage-endpoint URL --setup] [--update-server URL]\n"
         "                           [--update-key TEXT] [--install-dir DIR]\n"
         "                           [--package-database DIR] [--open-with PROGRAM]\n"
         "                           [--running-version VERSION]\n";
}

Result<RunnerOptions> parse_runner_options(int argc, char** argv) {
  RunnerOptions options;
  auto& s = options.settings;
  s.data_dir = application_data_dir();
  s.sidecar_path = platform::sidecar_beside_executable();
  // Worked out before parsing, so --sidecar does not move the install directory; only
  // --install-dir changes it.
  if (s.sidecar_path) s.install_dir = std::filesystem::path(*s.sidecar_path).parent_path();
  s.usage_endpoint = config::kUsageEndpoint;
  s.update_server = config::kUpdateServer;
  s.update_public_key = config::kUpdatePublicKey;
  bool browsers_given = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--setup") {
      options.setup = true;
      continue;
    }
    // Every option but --setup takes the next argument as its value, whatever it looks like; e.g.
    // "--data-dir --setup" sets the data directory to "--setup".
    if (i + 1 >= argc) return fail("option " + std::string(name) + " needs a value");
    const std::string value = argv[++i];
    if (name == "--data-dir") {
      s.data_dir = value;
    } else if (name == "--browser") {
      // The first --browser clears the list so given browsers replace the defaults, and later ones
      // append in the order given.
      if (!browsers_given) s.browser_candidates.clear();
      browsers_given = true;
      s.browser_candidates.push_back(value);
    } else if (name == "--sidecar") {
      s.sidecar_path = value;
    } else if (name == "--dialog") {
      options.dialog_answers.push_back(value);
    } else if (name == "--clipboard") {
      options.clipboard_file = value;
    } else if (name == "--usage-endpoint") {
      s.usage_endpoint = value;
    } else if (name == "--update-server") {
      s.update_server = value;
    } else if (name == "--update-key") {
      s.update_public_key = value;
    } else if (name == "--install-dir") {
      s.install_dir = value;
    } else if (name == "--package-database") {
      s.package_database = value;
    } else if (name == "--open-with") {
      options.open_with = value;
    } else if (name == "--running-version") {
      s.running_version = value;
    } else {
      // An unknown option stops parsing with an error; a repeated single-value option keeps its
      // last value.
      return fail("unknown option " + std::string(name));
    }
  }
  if (!browsers_given) s.browser_candidates = platform::browser_candidates();
  return options;
}

}  // namespace gd::tools
