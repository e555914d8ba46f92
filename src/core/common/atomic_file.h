// Replaces a file's whole content in one step: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over the target. Readers
// see either the old content or the new, never a part.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace gd {

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace gd
