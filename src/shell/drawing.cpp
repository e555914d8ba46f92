#include "shell/drawing.h"

#include <glib.h>

#include <filesystem>

namespace gd::shell {
namespace {

bool has_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void choose_drawing() {
  if (has_render_node()) return;
  // The environment rather than the web view's acceleration setting: it reaches the UI
  // process's side of the drawing too, which otherwise now and then leaves the window blank.
  // (Turning off the DMA-BUF renderer as well saves a few MB more, but also blanks it now
  // and then.)
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace gd::shell
