// Where the back end looks for a Chromium-family browser for the sidecar to drive, and the
// search that picks the first candidate present on this machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gd::platform {

// This platform's fixed candidate paths, most preferred first.
std::vector<std::string> browser_candidates();

// The first candidate at which a file-system entry exists. Nothing else is examined (no
// version, no search of PATH), so the search costs one stat per candidate.
std::optional<std::string> find_browser(const std::vector<std::string>& candidates);

}  // namespace gd::platform
