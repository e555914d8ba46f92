/*
 * Linux console calls: the terminal test is isatty on the stream's descriptor, SIGINT and SIGTERM
 * are blocked and then collected by one detached thread, and the process ends through _exit.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "cli/platform/console.h"

namespace gd::cli {

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

Result<void> watch_interrupts(std::function<void(int status, unsigned count)> on_signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit the mask, so only the watcher's sigwait receives these signals.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
    return fail(std::string("Cannot watch for Ctrl-C: ") + std::strerror(error));
  // The thread holds its own copy of the set. Each signal it takes becomes status 128 plus the
  // signal number, so SIGINT gives 130.
  std::thread([set, on_signal = std::move(on_signal)] {
    unsigned count = 0;
    for (;;) {
      int signal = 0;
      // A failed sigwait is retried, so the watcher never stops.
      if (::sigwait(&set, &signal) != 0) continue;
      on_signal(128 + signal, ++count);
    }
  }).detach();
  return {};
}

void exit_now(int status) { ::_exit(status); }

}  // namespace gd::cli
