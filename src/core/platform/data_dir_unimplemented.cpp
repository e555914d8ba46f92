// Platforms without a port cannot name the user's application-data folder, so the data
// lives in the current directory, as when that folder is unknown on a ported platform.
#include "platform/data_dir.h"

namespace gd {

std::filesystem::path application_data_dir() { return std::filesystem::path("glimmerdock"); }

}  // namespace gd
