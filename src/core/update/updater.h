// The self-updater: asks the update feed whether a newer version exists, downloads its
// package, verifies the minisign signature against the built-in public key and replaces the
// installed application's directory in one swap; and restarts the application afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/events.h"
#include "common/result.h"

namespace gd::update {

struct UpdaterConfig {
  // Base address of the update server; the feed is server + "/updates/latest.json".
  // Empty: updates are off.
  std::string server;
  // Base64 of the whole text of a minisign public-key file.
  std::string public_key_b64;
  // The installed application's directory, replaced as a whole by an update.
  std::filesystem::path install_dir;
  // The running version, compared with the feed's by semantic-version precedence.
  std::string current_version;
};

// null when no newer version is offered (or updates are off), else
// {"version":"<new>","notes":"<text>"|null}. Blocking: run it as a task.
Result<nlohmann::ordered_json> update_check(const UpdaterConfig& config);

// Downloads the offered package, sending shell:update-started {"total":bytes|null}, one
// shell:update-chunk {"length":bytes} per received chunk and shell:update-finished {};
// then verifies it and installs it. On any failure the installed version stays as it was.
// Blocking: run it as a task.
Result<void> update_install(const UpdaterConfig& config, const EmitEvent& notify);

// Replaces the process with a fresh run of executable (no arguments). Returns only when
// that fails.
Result<void> restart(const std::filesystem::path& executable);

}  // namespace gd::update
