// Installing a verified update package, a ZIP archive of the installation directory's
// files: extraction into a staging directory beside the installation, then one swap.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace gd::update::detail {

// Replaces install_dir's content with the package's files. Any failure before the swap
// leaves install_dir untouched; the staging directory is removed in every case.
Result<void> install_package(std::string_view package, const std::filesystem::path& install_dir);

enum class Exchange { Done, Unsupported };

// Swaps two directory entries in one step where the platform and the file system can;
// Unsupported when they cannot, with nothing changed.
Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Replaces the process image with executable, run without arguments.
Result<void> replace_process(const std::filesystem::path& executable);

}  // namespace gd::update::detail
