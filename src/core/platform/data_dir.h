// Where the application keeps its per-user files (history.json, .install_id): the folder
// "glimmerdock" in the user's local application-data folder, or in the current directory
// when that folder cannot be determined. Not created here; its users create it lazily.
#pragma once

#include <filesystem>

namespace gd {

std::filesystem::path application_data_dir();

}  // namespace gd
