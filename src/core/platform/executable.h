// Where the running program lies, and the sidecar installed beside it.
#pragma once

#include <string>

#include "common/result.h"

namespace gd::platform {

// The absolute path of the running executable.
Result<std::string> executable_path();

// The path of the sidecar `extractor` (with this platform's executable suffix) in the
// directory of the running executable. Fails when that directory cannot be determined.
Result<std::string> sidecar_beside_executable();

}  // namespace gd::platform
