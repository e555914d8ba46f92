/*
 * Fills the buffer from getrandom, reading again after short reads and after interrupted calls,
 * until every byte is set.
 */
#include <sys/random.h>

#include <cerrno>

#include "analytics/platform/os_random.h"

namespace gd::analytics::detail {

bool fill_os_random(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      // A signal interrupted the call; nothing was read.
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace gd::analytics::detail
