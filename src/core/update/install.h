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

}  // namespace gd::update::detail
