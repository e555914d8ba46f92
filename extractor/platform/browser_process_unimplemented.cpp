// The browser launch of platforms without a port yet: every call fails with a clear text.
#include "platform/browser_process.h"

#include <utility>

namespace gd::extractor {

// State stays empty because no process is ever started here, so a BrowserProcess has nothing to
// release.
struct BrowserProcess::State {};

ProfileLock::ProfileLock(ProfileLock&&) noexcept = default;
ProfileLock& ProfileLock::operator=(ProfileLock&&) noexcept = default;
ProfileLock::~ProfileLock() = default;

// Fails whatever the profile's state, instead of returning an empty optional.
Result<std::optional<ProfileLock>> ProfileLock::try_take(const std::string& profile) {
  return fail("locking the browser profile " + profile + ": not supported on this platform");
}

Result<ProfileLock> ProfileLock::take(const std::string& profile) {
  return fail("locking the browser profile " + profile + ": not supported on this platform");
}

BrowserProcess::BrowserProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
BrowserProcess::BrowserProcess(BrowserProcess&&) noexcept = default;
BrowserProcess& BrowserProcess::operator=(BrowserProcess&&) noexcept = default;
BrowserProcess::~BrowserProcess() = default;

// Only the browser path goes into the error text; the window, lock and last argument are ignored.
Result<BrowserProcess> BrowserProcess::launch(const std::string& browser_path, Window, const ProfileLock*,
                                              const std::string&) {
  return fail("starting the browser " + browser_path + ": not supported on this platform");
}

// Like launch, read and write return an error at once, whatever buffer, timeout or text they are
// given.
Result<std::size_t> BrowserProcess::read(std::span<char>, std::chrono::milliseconds) {
  return fail("reading from the browser: not supported on this platform");
}

Result<void> BrowserProcess::write(std::string_view) {
  return fail("writing to the browser: not supported on this platform");
}

// With nothing to stop, shutdown does nothing and may be called any number of times.
void BrowserProcess::shutdown() {}

// Fails for every path, so any browser counts as missing on such a platform.
Result<void> check_browser(const std::string& path) { return fail("browser not found at " + path); }

}  // namespace gd::extractor
