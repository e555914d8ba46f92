// How the application was installed, which decides how it updates: a folder of its own
// replaces itself, a folder the package manager owns is never written by the application.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace gd::update::detail {

enum class Owner { Itself, PackageManager };

// PackageManager for a folder under /usr, or one that a file list in package_database (dpkg's
// database folder) names.
Owner installation_owner(const std::filesystem::path& install_dir,
                         const std::filesystem::path& package_database);

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs.dirs file, else ~/Downloads.
Result<std::filesystem::path> downloads_dir();

}  // namespace gd::update::detail
