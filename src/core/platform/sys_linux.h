// The system calls under the child-process layer, reached through a replaceable table so
// that tests can inject failures such as EINTR or a refused spawn.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>

namespace gd::platform::sys {

struct Calls {
  int (*spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
};

// The process-wide table, initially the real calls. Replace entries only while no child
// process is being started or read.
Calls& calls();

}  // namespace gd::platform::sys
