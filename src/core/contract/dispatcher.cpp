/*
 * Looks up a command by name, checks and decodes its arguments, then runs it either on the
 * caller's thread or as a runtime task, with every failure ending as a reply.
 */
#include "contract/dispatcher.h"

#include <memory>

namespace gd::contract {

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(Runtime& runtime, std::vector<Command> commands)
    : runtime_(runtime), commands_(std::move(commands)) {}

void Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, ReplyFn reply) const {
  const Command* command = nullptr;
  // The scan has no early exit, so when two entries share a name the later one is used.
  for (const auto& candidate : commands_) {
    if (candidate.name == name) command = &candidate;
  }
  if (command == nullptr) return reply(fail(unknown_command_text(name)));

  if (!args.is_object())
    return reply(fail("invalid args for command `" + command->name + "`: expected an object"));
  auto decoded = decode_args(command->name, command->args, args);
  if (!decoded) return reply(fail(decoded.error()));

  if (command->runs == Runs::Synchronously)
    return reply(run_guarded(command->name, [&] { return command->handler(*decoded); }));
  // The task keeps a pointer into commands_, so this dispatcher must outlive every task it spawns;
  // the decoded arguments and the reply move into the task.
  runtime_.spawn([command, decoded = std::move(decoded).value(), reply = std::move(reply)] {
    reply(run_guarded(command->name, [&] { return command->handler(decoded); }));
  });
}

}  // namespace gd::contract
