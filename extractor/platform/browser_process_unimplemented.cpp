// The browser launch of platforms without a port yet: every call fails with a clear text.
#include "platform/browser_process.h"

#include <utility>

namespace gd::extractor {

struct BrowserProcess::State {};

BrowserProcess::BrowserProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
BrowserProcess::BrowserProcess(BrowserProcess&&) noexcept = default;
BrowserProcess& BrowserProcess::operator=(BrowserProcess&&) noexcept = default;
BrowserProcess::~BrowserProcess() = default;

Result<BrowserProcess> BrowserProcess::launch(const std::string& browser_path, Window) {
  return fail("starting the browser " + browser_path + ": not supported on this platform");
}

Result<std::size_t> BrowserProcess::read(std::span<char>, std::chrono::milliseconds) {
  return fail("reading from the browser: not supported on this platform");
}

Result<void> BrowserProcess::write(std::string_view) {
  return fail("writing to the browser: not supported on this platform");
}

void BrowserProcess::shutdown() {}

Result<void> check_browser(const std::string& path) { return fail("browser not found at " + path); }

}  // namespace gd::extractor
