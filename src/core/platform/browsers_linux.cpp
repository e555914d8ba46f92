/*
 * The Linux paths tried for a Chromium-family browser: Chrome first, then Chromium, then Edge.
 */
#include "platform/browsers.h"

namespace gd::platform {

std::vector<std::string> browser_candidates() {
  return {
      "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",         "/usr/bin/chromium",
      "/usr/bin/chromium-browser",     "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge",
  };
}

}  // namespace gd::platform
