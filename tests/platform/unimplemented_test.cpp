/*
 * Checks how a build with no platform support behaves: each call in the table must fail with
 * exactly the text naming what it tried, and the queries in the last test must return their
 * "unknown" answer instead of failing. without_value turns every call into a Result<void>,
 * whatever it returns, so one parameterised test can check them all. Each row's name becomes the
 * gtest case name.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "analytics/platform/os_random.h"
#include "cli/platform/console.h"
#include "common/platform/file.h"
#include "platform/browser_process.h"
#include "platform/browsers.h"
#include "platform/data_dir.h"
#include "platform/executable.h"
#include "platform/process.h"
#include "update/platform/replace.h"

namespace gd {
namespace {

// One row of the table. name is used as the gtest parameter name, so it must be a valid identifier
// and unique in the suite. text is the whole expected error, compared for equality.
struct FailingCall {
  const char* name;
  std::function<Result<void>()> call;
  std::string text;
};

// Drops the value of a successful Result so calls with different return types fit one call
// signature. A failure passes on its error text unchanged.
template <typename T>
Result<void> without_value(Result<T> result) {
  if (!result) return fail(result.error());
  return {};
}

class UnimplementedCall : public ::testing::TestWithParam<FailingCall> {};

// ASSERT stops the case before error() is read from a result that succeeded.
TEST_P(UnimplementedCall, FailsWithATextNamingTheOperation) {
  const auto result = GetParam().call();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().text);
}

// The last argument names each instance after its row, for example
// Platform/UnimplementedCall.create_new.
INSTANTIATE_TEST_SUITE_P(
    Platform, UnimplementedCall,
    ::testing::Values(
        FailingCall{"executable_path", [] { return without_value(platform::executable_path()); },
                    "cannot locate the running executable: not supported on this platform"},
        FailingCall{"sidecar_beside_executable",
                    [] { return without_value(platform::sidecar_beside_executable()); },
                    "cannot locate the sidecar beside the executable: not supported on this platform"},
        FailingCall{"start_process", [] { return without_value(platform::start_process("/bin/true", {})); },
                    "cannot start /bin/true: not supported on this platform"},
        FailingCall{"replace_process", [] { return update::detail::replace_process("/opt/app/glimmerdock"); },
                    "Restart failed: cannot run /opt/app/glimmerdock: not supported on this platform"},
        FailingCall{"launch_browser",
                    [] {
                      return without_value(extractor::BrowserProcess::launch("/usr/bin/chromium",
                                                                             extractor::Window::Headless));
                    },
                    "starting the browser /usr/bin/chromium: not supported on this platform"},
        FailingCall{"check_browser", [] { return extractor::check_browser("/usr/bin/chromium"); },
                    "browser not found at /usr/bin/chromium"},
        FailingCall{"watch_interrupts", [] { return cli::watch_interrupts([](int, unsigned) {}); },
                    "cannot watch for Ctrl-C: not supported on this platform"},
        FailingCall{"create_new",
                    [] { return without_value(file::create_new("/tmp/a", file::Mode::Default)); },
                    "not supported on this platform"},
        FailingCall{"secure_own_folder", [] { return file::secure_own_folder("/tmp"); },
                    "not supported on this platform"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// These have a defined answer for "unknown" that callers already handle, so they answer
// it rather than fail.
TEST(UnimplementedPlatform, AnswersWhatAnUnknownPlatformWould) {
  EXPECT_TRUE(platform::browser_candidates().empty());
  EXPECT_FALSE(cli::is_terminal(stderr));
  EXPECT_EQ(application_data_dir(), std::filesystem::path("glimmerdock"));
  std::array<unsigned char, 16> bytes{};
  // The buffer's contents are never checked; only the false return matters.
  EXPECT_FALSE(analytics::detail::fill_os_random(bytes.data(), bytes.size()));
  // ASSERT first, because *exchanged dereferences the result. Exchange succeeds with Unsupported
  // as its value rather than failing.
  const auto exchanged = update::detail::exchange_paths("/tmp/a", "/tmp/b");
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(*exchanged, update::detail::Exchange::Unsupported);
}

}  // namespace
}  // namespace gd
