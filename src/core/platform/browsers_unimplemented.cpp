// Platforms without a port know no browser, so the search finds none and an extraction
// fails with its "browser not found" text.
#include "platform/browsers.h"

namespace gd::platform {

std::vector<std::string> browser_candidates() { return {}; }

}  // namespace gd::platform
