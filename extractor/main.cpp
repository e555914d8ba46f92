// The crawler sidecar: drives a Chromium-family browser through a site and prints what it
// finds as JSON lines on stdout. Exit codes: 0 done, 1 no browser, 2 bad command line,
// 3 an "error" record was sent.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli.h"
#include "crawler.h"
#include "devtools.h"
#include "platform/browser_process.h"
#include "records.h"
#include "site.h"

namespace {

using namespace gd::extractor;

constexpr int kNoBrowser = 1;
constexpr int kBadCommandLine = 2;
constexpr int kFailed = 3;

int run(const Options& options, Records& records) {
  if (!is_web_address(options.url)) {
    records.error("Cannot load " + options.url +
                  ": not a web address (it must start with http:// or https://)");
    return kFailed;
  }
  auto browser = BrowserProcess::launch(options.browser_path, options.window);
  if (!browser) {
    records.error("Cannot start the browser: " + browser.error());
    return kFailed;
  }
  // A closed pipe is reported by write() instead of ending us without a record.
  std::signal(SIGPIPE, SIG_IGN);
  gd::Result<void> outcome;
  {
    DevTools devtools(*browser);
    outcome = crawl(devtools, options.url, {options.max_pages, options.max_images, options.window}, records);
  }
  if (!outcome) {
    records.error(outcome.error());
    return kFailed;
  }
  records.done();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Records records(stdout);
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto options = parse_command_line(args);
    if (!options) {
      std::fprintf(stderr, "extractor: %s\n%s\n", options.error().c_str(), usage_text().c_str());
      return kBadCommandLine;
    }
    if (auto found = check_browser(options->browser_path); !found) {
      std::fprintf(stderr, "extractor: %s\n", found.error().c_str());
      return kNoBrowser;
    }
    return run(*options, records);
  } catch (const std::exception& error) {
    records.error(std::string("The extractor failed: ") + error.what());
  } catch (...) {
    records.error("The extractor failed");
  }
  return kFailed;
}
