// The crawler sidecar: drives a Chromium-family browser through a site and prints what it
// finds as JSON lines on stdout, or holds a visible browser open for signing in to a site.
// Exit codes: 0 done, 1 no browser, 2 bad command line, 3 an "error" record was sent.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "crawler.h"
#include "devtools.h"
#include "platform/browser_process.h"
#include "records.h"
#include "saved_profile.h"
#include "site.h"

namespace {

using namespace gd::extractor;

constexpr int kNoBrowser = 1;
constexpr int kBadCommandLine = 2;
constexpr int kFailed = 3;

constexpr auto kSignInPoll = std::chrono::milliseconds(500);
constexpr auto kCloseLimit = std::chrono::seconds(10);

const std::string kProfileBusy =
    "The saved browser profile is open in another browser window. Close that window and try again.";

// The saved profile's lock: a crawl waits for a sign-in browser to be closed, a second
// sign-in browser is refused.
gd::Result<std::optional<ProfileLock>> lock_profile(const Options& options, Records& records) {
  if (options.profile.empty()) return std::optional<ProfileLock>();
  auto lock = ProfileLock::try_take(options.profile);
  if (!lock) return gd::fail(lock.error());
  if (*lock) return lock;
  if (options.purpose == Purpose::SignIn) return gd::fail(kProfileBusy);
  records.notice(0, options.max_pages, 0, "Waiting until the browser window for signing in is closed");
  auto waited = ProfileLock::take(options.profile);
  if (!waited) return gd::fail(waited.error());
  return std::optional<ProfileLock>(std::move(*waited));
}

// Until the user has closed the browser: it has gone, or it shows no page any more.
void wait_until_closed(DevTools& devtools) {
  for (;;) {
    auto targets = devtools.call("Target.getTargets", nlohmann::json::object(), "", std::chrono::seconds(30));
    if (!targets) return;
    bool page = false;
    for (const auto& info : targets->value("targetInfos", nlohmann::json::array())) {
      page = page || (info.is_object() && info.value("type", "") == "page");
    }
    if (!page) return;
    std::this_thread::sleep_for(kSignInPoll);
  }
}

void close_browser(DevTools& devtools) {
  (void)devtools.call("Browser.close", nlohmann::json::object(), "", std::chrono::seconds(10));
  const auto deadline = std::chrono::steady_clock::now() + kCloseLimit;
  while (!devtools.closed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int clear_profile(const std::string& profile, Records& records) {
  auto lock = ProfileLock::try_take(profile);
  if (!lock) {
    records.error(lock.error());
    return kFailed;
  }
  if (!*lock) {
    records.error(kProfileBusy);
    return kFailed;
  }
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  if (ec) {
    records.error("Cannot delete the saved browser profile " + profile + ": " + ec.message());
    return kFailed;
  }
  records.done();
  return 0;
}

int run(const Options& options, Records& records) {
  if (!is_web_address(options.url)) {
    records.error("Cannot load " + options.url +
                  ": not a web address (it must start with http:// or https://)");
    return kFailed;
  }
  auto lock = lock_profile(options, records);
  if (!lock) {
    records.error(lock.error());
    return kFailed;
  }
  const ProfileLock* saved = *lock ? &**lock : nullptr;
  if (saved != nullptr) {
    if (auto off = turn_password_manager_off(saved->profile()); !off) {
      records.error("Cannot prepare the saved browser profile: " + off.error());
      return kFailed;
    }
  }
  const bool sign_in = options.purpose == Purpose::SignIn;
  auto browser = BrowserProcess::launch(options.browser_path, options.window, saved,
                                        sign_in ? options.url : std::string("about:blank"));
  if (!browser) {
    records.error("Cannot start the browser: " + browser.error());
    return kFailed;
  }
  // A closed pipe is reported by write() instead of ending us without a record.
  std::signal(SIGPIPE, SIG_IGN);
  gd::Result<void> outcome;
  {
    DevTools devtools(*browser);
    if (sign_in) {
      wait_until_closed(devtools);
    } else {
      outcome = crawl(devtools, options.url,
                      {options.max_pages, options.max_images, options.window, options.scope,
                       saved != nullptr ? Session::Saved : Session::ThrowAway},
                      records);
      // A saved profile keeps what the browser writes on a clean exit only (cookies among it).
      if (saved != nullptr) close_browser(devtools);
    }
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
    if (options->purpose == Purpose::ClearProfile) return clear_profile(options->profile, records);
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
