#include "contract/backend.h"

#include "common/config.h"
#include "history/store.h"

namespace gd {

using contract::ArgType;
using contract::Args;
using contract::Command;
using contract::Reply;
using contract::Runs;
using nlohmann::ordered_json;

struct Backend::State {
  State(Runtime& rt, Desktop& d, EmitEvent e, BackendSettings s)
      : runtime(rt), desktop(d), emit(std::move(e)), settings(std::move(s)), history(settings.data_dir) {}

  std::vector<Command> commands();

  Runtime& runtime;
  Desktop& desktop;
  EmitEvent emit;
  BackendSettings settings;
  history::Store history;
  std::unique_ptr<contract::Dispatcher> dispatcher;
};

namespace {

Reply not_available(const std::string& command) { return fail(command + " is not available in this build"); }

Command pending(std::string name, std::vector<contract::ArgSpec> args, Runs runs) {
  auto handler = [name](const Args&) { return not_available(name); };
  return Command{std::move(name), std::move(args), runs, std::move(handler)};
}

}  // namespace

std::vector<Command> Backend::State::commands() {
  const auto task = Runs::AsTask;
  const auto sync = Runs::Synchronously;
  std::vector<Command> table;
  table.push_back(pending("start_extraction",
                          {{"url", ArgType::Text},
                           {"maxPages", ArgType::U32},
                           {"maxImagesPerPage", ArgType::U32},
                           {"headless", ArgType::Flag}},
                          task));
  table.push_back(pending("stop_extraction", {}, task));
  table.push_back(pending("check_chrome_installed", {}, sync));
  table.push_back(pending("start_download", {{"images", ArgType::TextList}, {"folder", ArgType::Text}}, task));
  table.push_back(pending("download_as_zip", {{"images", ArgType::TextList}, {"zipPath", ArgType::Text}}, task));
  table.push_back(pending("pick_zip_save_path", {}, task));
  table.push_back(pending("save_urls_csv", {{"images", ArgType::TextList}}, task));
  table.push_back(pending("pick_download_folder", {}, task));
  table.push_back(pending("copy_to_clipboard", {{"text", ArgType::Text}}, task));
  table.push_back(pending("save_url_list", {{"images", ArgType::TextList}}, task));
  table.push_back(pending("hash_images", {{"urls", ArgType::TextList}}, task));
  table.push_back(Command{"get_history", {}, sync, [this](const Args&) -> Reply {
                            return history::to_json(history.load());
                          }});
  table.push_back(Command{"record_extraction",
                          {{"url", ArgType::Text}, {"imageCount", ArgType::U32}},
                          sync,
                          [this](const Args& args) -> Reply {
                            return history::to_json(history.record(args.text("url"), args.u32("imageCount")));
                          }});
  table.push_back(Command{"clear_history", {}, sync, [this](const Args&) -> Reply {
                            history.clear();
                            return ordered_json(nullptr);
                          }});
  return table;
}

Backend::Backend(Runtime& runtime, Desktop& desktop, EmitEvent emit, BackendSettings settings)
    : state_(std::make_unique<State>(runtime, desktop, std::move(emit), std::move(settings))) {
  state_->dispatcher = std::make_unique<contract::Dispatcher>(runtime, state_->commands());
}

Backend::~Backend() = default;

void Backend::invoke(std::string_view command, const nlohmann::json& args, contract::ReplyFn reply) {
  state_->dispatcher->dispatch(command, args, std::move(reply));
}

bool Backend::shell_operation(std::string_view op, const nlohmann::json& /*args*/, contract::ReplyFn reply) {
  if (op == "app_version") {
    reply(ordered_json(config::kVersion));
    return true;
  }
  if (op == "update_check") {
    state_->runtime.spawn([reply = std::move(reply)] { reply(ordered_json(nullptr)); });
    return true;
  }
  if (op == "update_install") {
    state_->runtime.spawn([reply = std::move(reply)] { reply(fail("update_install is not available in this build")); });
    return true;
  }
  return false;
}

void Backend::start_usage_ping() {}

void Backend::shutdown() {}

}  // namespace gd
