/*
 * Returns the first path in the list at which something exists on disk, going in list order.
 */
#include "platform/browsers.h"

#include <filesystem>
#include <system_error>

namespace gd::platform {

std::optional<std::string> find_browser(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    // With the error_code overload, an unreadable path counts as absent instead of throwing.
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace gd::platform
