// Semantic versions (semver.org 2.0.0): parsing and precedence, for deciding whether the
// update feed offers something newer than the running build.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace gd::update {

// The precedence of a against b (build metadata ignored, a pre-release below its release);
// none when either text is not a semantic version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace gd::update
