// The sidecar's command line: --url U --max-pages N --max-images N --headless|--headed
// --chrome-path P, each exactly once, and optionally --scope host|site|folder and
// --profile DIR. With --sign-in it instead opens a visible browser on U with the saved
// profile (--profile required, no limits) and waits until the user closes it; with
// --clear-profile it deletes the saved profile (--profile alone).
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/browser_process.h"
#include "site.h"

namespace gd::extractor {

enum class Purpose { Crawl, SignIn, ClearProfile };

struct Options {
  Purpose purpose = Purpose::Crawl;
  std::string url;
  unsigned max_pages = 0;
  unsigned max_images = 0;
  Window window = Window::Headless;
  std::string browser_path;
  Scope scope = Scope::Host;
  std::string profile;  // a saved profile's folder; empty for a throw-away one
};

inline constexpr unsigned kPageLimitCap = 1000;
inline constexpr unsigned kImageLimitCap = 100000;

// `args` without the program name. The failure text names the offending argument.
Result<Options> parse_command_line(const std::vector<std::string>& args);

// The usage line printed after a command-line failure.
std::string usage_text();

}  // namespace gd::extractor
