#include "platform/browsers.h"

namespace gd::platform {

// Chrome before Edge; the 64-bit Chrome before the 32-bit one.
std::vector<std::string> browser_candidates() {
  return {
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
  };
}

}  // namespace gd::platform
