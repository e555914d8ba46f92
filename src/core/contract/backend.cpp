#include "contract/backend.h"

#include "analytics/usage_ping.h"
#include "common/config.h"
#include "dedupe/hash_images.h"
#include "download/commands.h"
#include "extraction/session.h"
#include "history/store.h"
#include "probe/probe.h"
#include "update/updater.h"

namespace gd {

using contract::Args;
using contract::ArgType;
using contract::Command;
using contract::Reply;
using contract::Runs;
using nlohmann::ordered_json;

struct Backend::State {
  State(Runtime& rt, Desktop& d, EmitEvent e, BackendSettings s)
      : runtime(rt),
        desktop(d),
        emit(std::move(e)),
        settings(std::move(s)),
        history(settings.data_dir),
        extraction(rt, emit, settings.browser_candidates, settings.sidecar_path) {}

  update::UpdaterConfig updater() const {
    return {settings.update_server, settings.update_public_key, settings.install_dir, config::kVersion};
  }

  std::vector<Command> commands();

  Runtime& runtime;
  Desktop& desktop;
  EmitEvent emit;
  BackendSettings settings;
  history::Store history;
  extraction::ExtractionSession extraction;
  probe::Prober prober;
  std::unique_ptr<contract::Dispatcher> dispatcher;
};

namespace {

Reply nothing(const Result<void>& result) {
  if (!result) return fail(result.error());
  return ordered_json(nullptr);
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::vector<Command> Backend::State::commands() {
  const auto task = Runs::AsTask;
  const auto sync = Runs::Synchronously;
  std::vector<Command> table;
  table.push_back(Command{
      "start_extraction",
      {{"url", ArgType::Text},
       {"maxPages", ArgType::U32},
       {"maxImagesPerPage", ArgType::U32},
       {"headless", ArgType::Flag}},
      task,
      [this](const Args& a) -> Reply {
        const auto mode = a.flag("headless") ? extraction::Mode::Headless : extraction::Mode::Headed;
        prober.cancel();  // the measured list belongs to the extraction being replaced
        return nothing(extraction.start(a.text("url"), a.u32("maxPages"), a.u32("maxImagesPerPage"), mode));
      }});
  table.push_back(Command{"stop_extraction", {}, task, [this](const Args&) -> Reply {
                            extraction.stop();
                            return ordered_json(nullptr);
                          }});
  table.push_back(Command{"check_chrome_installed", {}, sync, [this](const Args&) -> Reply {
                            return ordered_json(extraction.browser_installed());
                          }});
  table.push_back(Command{"start_download",
                          {{"images", ArgType::TextList}, {"folder", ArgType::Text}},
                          task,
                          [this](const Args& a) -> Reply {
                            runtime.spawn(
                                download::start_folder_download(a.list("images"), a.text("folder"), emit));
                            return ordered_json(nullptr);
                          }});
  table.push_back(Command{"download_as_zip",
                          {{"images", ArgType::TextList}, {"zipPath", ArgType::Text}},
                          task,
                          [this](const Args& a) -> Reply {
                            runtime.spawn(
                                download::start_zip_download(a.list("images"), a.text("zipPath"), emit));
                            return ordered_json(nullptr);
                          }});
  table.push_back(Command{"pick_zip_save_path", {}, task, [this](const Args&) -> Reply {
                            return optional_text(download::pick_zip_save_path(desktop));
                          }});
  table.push_back(
      Command{"save_urls_csv", {{"images", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                return nothing(download::save_urls_csv(a.list("images"), desktop));
              }});
  table.push_back(Command{"pick_download_folder", {}, task, [this](const Args&) -> Reply {
                            return optional_text(download::pick_download_folder(desktop));
                          }});
  table.push_back(
      Command{"copy_to_clipboard", {{"text", ArgType::Text}}, task, [this](const Args& a) -> Reply {
                return nothing(download::copy_to_clipboard(a.text("text"), desktop));
              }});
  table.push_back(
      Command{"save_url_list", {{"images", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                return nothing(download::save_url_list(a.list("images"), desktop));
              }});
  table.push_back(Command{"hash_images", {{"urls", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                            auto hashes = dedupe::hash_images(a.list("urls"), runtime.blocking_pool(), emit);
                            if (!hashes) return fail(hashes.error());
                            auto list = ordered_json::array();
                            for (const auto& hash : *hashes) list.push_back(optional_text(hash));
                            return list;
                          }});
  table.push_back(
      Command{"probe_images", {{"urls", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                auto list = ordered_json::array();
                for (const auto& facts : prober.probe(a.list("urls"), emit))
                  list.push_back(probe::to_json(facts));
                return list;
              }});
  table.push_back(Command{"stop_probe", {}, task, [this](const Args&) -> Reply {
                            prober.cancel();
                            return ordered_json(nullptr);
                          }});
  table.push_back(
      Command{"save_urls_json", {{"images", ArgType::TextList}}, task, [this](const Args& a) -> Reply {
                return nothing(download::save_export(desktop, "JSON file", "json", "image_urls.json", [&] {
                  return probe::facts_export_text(a.list("images"), prober);
                }));
              }});
  table.push_back(Command{
      "get_history", {}, sync, [this](const Args&) -> Reply { return history::to_json(history.load()); }});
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
    state_->runtime.spawn(
        [this, reply = std::move(reply)] { reply(update::update_check(state_->updater())); });
    return true;
  }
  if (op == "update_install") {
    state_->runtime.spawn([this, reply = std::move(reply)] {
      reply(nothing(update::update_install(state_->updater(), state_->emit)));
    });
    return true;
  }
  return false;
}

void Backend::start_usage_ping() {
  state_->runtime.spawn([data_dir = state_->settings.data_dir, endpoint = state_->settings.usage_endpoint] {
    analytics::send_usage_ping(data_dir, endpoint);
  });
}

void Backend::shutdown() {
  state_->prober.cancel();
  state_->extraction.stop();
}

}  // namespace gd
