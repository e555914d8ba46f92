/*
 * Console calls for platforms without support: no stream is a terminal, watching for Ctrl-C fails,
 * and the process ends through std::_Exit.
 */
#include <cstdlib>

#include "cli/platform/console.h"

namespace gd::cli {

bool is_terminal(std::FILE*) { return false; }

Result<void> watch_interrupts(std::function<void(int, unsigned)>) {
  return fail("cannot watch for Ctrl-C: not supported on this platform");
}

void exit_now(int status) { std::_Exit(status); }

}  // namespace gd::cli
