/*
 * Locates the running executable through the /proc/self/exe link, and the sidecar named extractor
 * in the same directory.
 */
#include "platform/executable.h"

#include <filesystem>
#include <system_error>

namespace gd::platform {

Result<std::string> executable_path() {
  std::error_code error;
  // The error_code overload turns a failed read into a message instead of throwing.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("read the executable's path from /proc/self/exe: " + error.message());
  return executable.string();
}

Result<std::string> sidecar_beside_executable() {
  auto executable = executable_path();
  // A failure is passed on unchanged.
  if (!executable) return executable;
  return (std::filesystem::path(*executable).parent_path() / "extractor").string();
}

}  // namespace gd::platform
