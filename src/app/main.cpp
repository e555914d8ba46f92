// Glimmerdock: the application's entry. Builds the back end and the shell, runs the set-up
// step and the GTK main loop until the window closes.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "common/config.h"
#include "common/runtime.h"
#include "contract/backend.h"
#include "platform/browsers.h"
#include "platform/data_dir.h"
#include "platform/executable.h"
#include "shell/app_window.h"
#include "shell/drawing.h"
#include "shell/gtk_desktop.h"
#include "update/updater.h"

namespace {

// Events raised before the window exists (none are expected) are dropped, like any other
// event that cannot be delivered.
class EventChannel {
 public:
  void attach(gd::shell::AppWindow* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void send(const std::string& name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) window_->emit(name, payload);
  }

 private:
  std::mutex mutex_;
  gd::shell::AppWindow* window_ = nullptr;
};

gd::BackendSettings settings_from_build() {
  gd::BackendSettings settings;
  settings.data_dir = gd::application_data_dir();
  settings.browser_candidates = gd::platform::browser_candidates();
  settings.sidecar_path = gd::platform::sidecar_beside_executable();
  if (settings.sidecar_path)
    settings.install_dir = std::filesystem::path(*settings.sidecar_path).parent_path();
  settings.usage_endpoint = gd::config::kUsageEndpoint;
  settings.update_server = gd::config::kUpdateServer;
  settings.update_public_key = gd::config::kUpdatePublicKey;
  return settings;
}

// After an update the running executable's file has been replaced, so the new one is started
// from the installation directory by name.
[[noreturn]] void restart_from(const std::filesystem::path& install_dir) {
  auto restarted = gd::update::restart(install_dir / "glimmerdock");
  throw std::runtime_error(restarted ? "cannot restart the application" : restarted.error());
}

int run(int argc, char** argv) {
  gd::shell::WindowSpec spec;
  spec.drawing = gd::shell::choose_drawing();
  if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("cannot open the display");

  gd::Runtime runtime(16, std::max(2U, std::thread::hardware_concurrency()));
  gd::shell::GtkDesktop desktop;
  EventChannel events;
  auto settings = settings_from_build();
  const auto install_dir = settings.install_dir;
  gd::Backend backend(
      runtime, desktop,
      [&events](const std::string& name, const nlohmann::ordered_json& payload) {
        events.send(name, payload);
      },
      std::move(settings));

  bool restart_requested = false;
  gd::shell::ShellActions actions{[&restart_requested] {
    restart_requested = true;
    gtk_main_quit();
  }};
  // The only argument understood is the one WebKitWebDriver passes when a test drives the
  // window; a normal start has none.
  for (int i = 1; i < argc; ++i) spec.allow_automation |= std::string_view(argv[i]) == "--automation";
  auto created = gd::shell::AppWindow::create(spec, backend, actions);
  if (!created) throw std::runtime_error(created.error());
  auto window = std::move(created).value();
  events.attach(window.get());
  desktop.set_parent(window->gtk_window());
  g_signal_connect(window->gtk_window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Set-up step: the window labelled "main" must exist; then the usage ping starts in the
  // background and nothing else happens at start.
  std::map<std::string, gd::shell::AppWindow*> windows{{window->label(), window.get()}};
  if (windows.find("main") == windows.end()) throw std::runtime_error("the window \"main\" does not exist");
  backend.start_usage_ping();

  gtk_main();

  events.attach(nullptr);
  // A crawl still running would leave a browser behind: stop it. Other tasks (a download,
  // the ping) end with the process, so the pools are not joined.
  backend.shutdown();
  std::fflush(nullptr);
  if (restart_requested) restart_from(install_dir);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "error while running Glimmerdock: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "error while running Glimmerdock: unexpected failure\n";
  }
  return 1;
}
