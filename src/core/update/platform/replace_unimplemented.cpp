// Platforms without a port swap nothing in one step, so installing falls back to its
// two-rename path, and they cannot restart.
#include "update/platform/replace.h"

namespace gd::update::detail {

Result<Exchange> exchange_paths(const std::filesystem::path&, const std::filesystem::path&) {
  return Exchange::Unsupported;
}

Result<void> replace_process(const std::filesystem::path& executable) {
  return fail("Restart failed: cannot run " + executable.string() + ": not supported on this platform");
}

}  // namespace gd::update::detail
