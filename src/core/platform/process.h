// Child processes without a shell: start a program with arguments, read its standard output
// and standard error as lines followed by one exit event, and kill it from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace gd::platform {

enum class Stream { Stdout, Stderr };

// One line of output as the child wrote it (any bytes, not necessarily UTF-8), without its
// "\n" or "\r\n".
struct OutputLine {
  Stream stream;
  std::string bytes;
};

// The child has ended. No code when a signal ended it.
struct Exited {
  std::optional<int> code;
};

using ProcessEvent = std::variant<OutputLine, Exited>;

// The longest line kept of each stream: its first bytes up to the limit are delivered and
// the rest of that line is dropped, so a child writing endlessly without a line break
// costs at most this much memory.
struct LineLimits {
  std::size_t stdout_bytes = std::size_t{1} << 20;
  std::size_t stderr_bytes = std::size_t{1} << 20;
};

class Process {
 public:
  virtual ~Process() = default;  // kills the child if it still runs, and reaps it

  // Blocks until the next event. Lines of one stream keep their order; the exit event comes
  // last, after every line the child wrote. Returns none once the exit event was delivered.
  // Only one thread may read.
  virtual std::optional<ProcessEvent> next() = 0;

  // Kills the child and whatever else is still in its process group (the browser it
  // drives). Returns at once; the exit event follows. Does nothing once the child is reaped.
  virtual void kill() = 0;

  // Kills the child and returns once it has ended and is reaped.
  virtual void kill_and_wait() = 0;
};

// Starts `program` (a path; no search of PATH, no shell) with `args` after the program name.
// Standard input reads as empty; environment and working directory are inherited.
Result<std::shared_ptr<Process>> start_process(const std::string& program,
                                               const std::vector<std::string>& args, LineLimits limits = {});

}  // namespace gd::platform
