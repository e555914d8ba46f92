// What installing an update and restarting ask of the operating system: swapping two
// directories in one step, and replacing the running process with a new program.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace gd::update::detail {

enum class Exchange { Done, Unsupported };

// Swaps two directory entries in one step where the platform and the file system can;
// Unsupported when they cannot, with nothing changed.
Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Replaces the process image with executable, run without arguments.
Result<void> replace_process(const std::filesystem::path& executable);

}  // namespace gd::update::detail
