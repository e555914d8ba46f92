// The application's back end as one object: the commands of the page contract
// wired to their modules, the shell operations that need no window, and the set-up step's
// usage ping. The GTK shell and the headless runner both drive it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"
#include "common/runtime.h"
#include "contract/dispatcher.h"
#include "platform/desktop.h"

namespace gd {

struct BackendSettings {
  std::filesystem::path data_dir;
  std::vector<std::string> browser_candidates;
  // The sidecar to run, or why its location is unknown (reported when a crawl starts).
  Result<std::string> sidecar_path = fail("the sidecar's location is unknown");
  std::string usage_endpoint;
  std::string update_server;
  std::string update_public_key;
  std::filesystem::path install_dir;
  // dpkg's database folder; empty: the system's.
  std::filesystem::path package_database;
  // The version the updater compares the feed's with; empty: this build's.
  std::string running_version;
};

class Backend {
 public:
  Backend(Runtime& runtime, Desktop& desktop, EmitEvent emit, BackendSettings settings);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Runs a page command; see Dispatcher::dispatch.
  void invoke(std::string_view command, const nlohmann::json& args, contract::ReplyFn reply);

  // Runs a shell operation that needs no window (app_version, update_check,
  // update_install) as a task; false when `op` is not one of them.
  bool shell_operation(std::string_view op, const nlohmann::json& args, contract::ReplyFn reply);

  // The command table the page's typed command map mirrors.
  const std::vector<contract::Command>& commands() const;

  // Starts the usage ping as a background task; it never reports anything.
  void start_usage_ping();

  // Stops a running crawl so that no browser outlives the application.
  void shutdown();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gd
