/*
 * Picks the drawing mode from whether /dev/dri holds a renderD* entry, before GTK starts.
 */
#include "shell/drawing.h"

#include <glib.h>

#include <filesystem>

namespace gd::shell {
namespace {

bool has_render_node() {
  std::error_code error;
  // An error opening or stepping the directory ends the loop, so a missing /dev/dri yields Cpu.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

Drawing choose_drawing() {
  if (has_render_node()) return Drawing::Gpu;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  return Drawing::Cpu;
}

}  // namespace gd::shell
