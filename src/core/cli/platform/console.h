// What a command-line run asks of the operating system: whether a stream is a terminal,
// Ctrl-C and termination requests delivered as calls, and ending the process at once.
#pragma once

#include <cstdio>
#include <functional>

#include "common/result.h"

namespace gd::cli {

bool is_terminal(std::FILE* stream);

// From now on an interrupt (Ctrl-C) or a termination request no longer ends the process:
// `on_signal` runs on a thread of its own with the signal's exit status (130 for Ctrl-C) and
// how many requests came so far (1, 2, ...). Call before any other thread starts, so that
// every thread leaves those requests to the watcher.
Result<void> watch_interrupts(std::function<void(int status, unsigned count)> on_signal);

// Ends the process with `status` without running destructors or flushing C streams.
[[noreturn]] void exit_now(int status);

}  // namespace gd::cli
