// File writes of the downloads and exports: a new file that never replaces anything,
// and a whole-file replacement, each appearing at its path in one step.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace gd::download::detail {

// Creates target holding exactly bytes, only if nothing exists at target at that
// moment. On failure nothing is left at target, and the text is the system's.
Result<void> create_new_file(const std::filesystem::path& target, std::string_view bytes);

// Replaces target's whole content (creating it if missing) with content, so that
// readers see the old file or the new one, never a mix.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

}  // namespace gd::download::detail
