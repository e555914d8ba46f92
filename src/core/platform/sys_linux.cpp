/*
 * Holds the process-wide system call table, filled with the real calls.
 */
#include "platform/sys_linux.h"

#include <sys/wait.h>
#include <unistd.h>

namespace gd::platform::sys {

Calls& calls() {
  static Calls table{::posix_spawn, ::read, ::poll, ::waitpid};
  return table;
}

}  // namespace gd::platform::sys
