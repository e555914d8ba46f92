#include "shell/main_thread.h"

#include <glib.h>

namespace gd::shell {

void run_on_main_thread(std::function<void()> fn) {
  // The closure crosses into C as user data; GLib calls the destroy notify exactly once.
  auto* closure = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      closure, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace gd::shell
