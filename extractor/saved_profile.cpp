/*
 * Turns the browser's password manager off in a profile by rewriting Default/Preferences: the
 * existing file is read when present, three flags are set, and the whole file is replaced with
 * private access. A missing or unparsable file starts from an empty object, so other preferences
 * survive only when the file held a JSON object.
 */
#include "saved_profile.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/platform/read_file.h"

namespace gd::extractor {
namespace {

// Far above what a browser writes; a file past it is left alone rather than read whole.
constexpr std::size_t kMaxPreferences = 64u << 20;

}  // namespace

Result<void> turn_password_manager_off(const std::string& profile) {
  const std::filesystem::path folder = std::filesystem::path(profile) / "Default";
  const auto file = folder / "Preferences";
  nlohmann::json preferences = nlohmann::json::object();
  std::error_code ec;
  // symlink_status makes a link named Preferences count as present, and read_small_file then
  // refuses it rather than following it.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    const auto text = read_small_file(file, kMaxPreferences, Links::Refuse);
    if (!text) return fail("reading " + file.string() + ": not a regular file of at most 64 MiB");
    // With exceptions off, bad JSON parses to a discarded value, which is not an object, so it is
    // dropped instead of thrown.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) preferences = std::move(parsed);
  }
  preferences["credentials_enable_service"] = false;
  preferences["credentials_enable_autosignin"] = false;
  // A "profile" entry that is not an object is replaced first, since indexing a non-object by key
  // would throw.
  if (!preferences["profile"].is_object()) preferences["profile"] = nlohmann::json::object();
  preferences["profile"]["password_manager_enabled"] = false;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("creating " + folder.string() + ": " + ec.message());
  if (auto written = replace_file(file, preferences.dump(), Access::Private); !written) {
    return fail("writing " + file.string() + ": " + written.error());
  }
  return {};
}

}  // namespace gd::extractor
