#include "contract/dispatcher.h"

#include <exception>
#include <memory>

namespace gd::contract {
namespace {

Reply run_guarded(const Command& command, const Args& args) {
  try {
    return command.handler(args);
  } catch (const std::exception& error) {
    return fail(command.name + " failed: " + error.what());
  } catch (...) {
    return fail(command.name + " failed");
  }
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(Runtime& runtime, std::vector<Command> commands)
    : runtime_(runtime), commands_(std::move(commands)) {}

void Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, ReplyFn reply) const {
  const Command* command = nullptr;
  for (const auto& candidate : commands_) {
    if (candidate.name == name) command = &candidate;
  }
  if (command == nullptr) return reply(fail(unknown_command_text(name)));

  if (!args.is_object())
    return reply(fail("invalid args for command `" + command->name + "`: expected an object"));
  auto decoded = decode_args(command->name, command->args, args);
  if (!decoded) return reply(fail(decoded.error()));

  if (command->runs == Runs::Synchronously) return reply(run_guarded(*command, *decoded));
  runtime_.spawn([command, decoded = std::move(decoded).value(), reply = std::move(reply)] {
    reply(run_guarded(*command, decoded));
  });
}

}  // namespace gd::contract
