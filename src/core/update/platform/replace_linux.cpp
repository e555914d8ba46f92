/*
 * Linux swaps two paths through renameat2 with RENAME_EXCHANGE and restarts through execv.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "update/platform/replace.h"

namespace gd::update::detail {

Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchange::Done;
  // Kernels and file systems without RENAME_EXCHANGE refuse it without touching either path.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Exchange::Unsupported;
  return fail("cannot swap " + a.string() + " with " + b.string() + ": " + std::strerror(errno));
}

Result<void> replace_process(const std::filesystem::path& executable) {
  const std::string program = executable.string();
  // argv[0] is the program's own path; execv takes char* const but does not write through it.
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // execv returns only on failure, leaving the cause in errno.
  execv(program.c_str(), argv);
  return fail("Restart failed: cannot run " + program + ": " + std::strerror(errno));
}

}  // namespace gd::update::detail
