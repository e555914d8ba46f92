// Platforms without a port start no child process; every start fails with a text.
#include "platform/process.h"

namespace gd::platform {

Result<std::shared_ptr<Process>> start_process(const std::string& program, const std::vector<std::string>&,
                                               LineLimits) {
  return fail("cannot start " + program + ": not supported on this platform");
}

}  // namespace gd::platform
