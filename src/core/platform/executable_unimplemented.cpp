// Platforms without a port cannot locate the running program; callers report the text.
#include "platform/executable.h"

namespace gd::platform {

Result<std::string> executable_path() {
  return fail("cannot locate the running executable: not supported on this platform");
}

Result<std::string> sidecar_beside_executable() {
  return fail("cannot locate the sidecar beside the executable: not supported on this platform");
}

}  // namespace gd::platform
