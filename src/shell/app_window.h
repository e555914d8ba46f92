// The one application window: a GTK window holding a web view on the embedded page, the
// page bridge (commands in with reply, events out) and the navigation policy.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "contract/backend.h"
#include "shell/drawing.h"

namespace gd::shell {

struct WindowSpec {
  std::string label = "main";
  std::string title = "Glimmerdock";
  int width = 900;
  int height = 680;
  int min_width = 700;
  int min_height = 500;
  // Lets a WebDriver session (WebKitWebDriver) drive this window; only tests ask for it.
  bool allow_automation = false;
  Drawing drawing = Drawing::Gpu;
};

// What the page may ask of the shell beyond the back end's own operations.
struct ShellActions {
  std::function<void()> restart;
};

class AppWindow {
 public:
  static Result<std::unique_ptr<AppWindow>> create(const WindowSpec& spec, Backend& backend,
                                                   ShellActions actions);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Sends an event to the page; callable from any thread. Delivery failures are ignored.
  void emit(const std::string& name, const nlohmann::ordered_json& payload);

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }

  struct Impl;

 private:
  AppWindow() = default;
  std::string label_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

// The script that delivers one event to the page. The payload travels as JSON with every
// non-ASCII character escaped, so no text in it can end the script or break the literal.
std::string event_script(const std::string& name, const nlohmann::ordered_json& payload);

}  // namespace gd::shell
