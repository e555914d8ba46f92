// The command table and its dispatch: a command name and a JSON object of arguments in, a
// JSON result or a failure text out, the command run on the caller's thread or as a task.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/runtime.h"
#include "contract/args.h"
#include "contract/reply.h"

namespace gd::contract {

enum class Runs { Synchronously, AsTask };

using Handler = std::function<Reply(const Args&)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Runs runs;
  Handler handler;
};

class Dispatcher {
 public:
  Dispatcher(Runtime& runtime, std::vector<Command> commands);

  // Decodes the arguments and runs the command. A synchronous command (and every
  // decoding failure) replies before this returns; a task replies from a task thread.
  // Any exception a handler throws becomes a failure reply.
  void dispatch(std::string_view name, const nlohmann::json& args, ReplyFn reply) const;

  const std::vector<Command>& commands() const { return commands_; }

 private:
  Runtime& runtime_;
  std::vector<Command> commands_;
};

// The failure text for a command name that is not in the table.
std::string unknown_command_text(std::string_view name);

}  // namespace gd::contract
