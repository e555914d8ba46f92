// Platforms without a port know no package manager and no Downloads folder.
#include "update/platform/installation.h"

namespace gd::update::detail {

Owner installation_owner(const std::filesystem::path&, const std::filesystem::path&) { return Owner::Itself; }

Result<std::filesystem::path> downloads_dir() {
  return fail("the Downloads folder is unknown on this platform");
}

}  // namespace gd::update::detail
