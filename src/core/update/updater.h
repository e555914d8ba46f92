// The self-updater: asks the update feed whether a newer version exists, downloads its
// package, verifies the minisign signature against the built-in public key and replaces the
// installed application's directory in one swap; and restarts the application afterwards.
// An installation owned by the package manager is never written: it gets the release's
// Debian package instead, saved in the user's Downloads folder.
#pragma once

#include <filesystem>
#include <functional>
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
  // dpkg's database: a folder that one of its file lists names belongs to the package manager.
  std::filesystem::path package_database = "/var/lib/dpkg";
};

// Hands a saved file to the desktop's default application for its type.
using OpenFile = std::function<Result<void>(const std::filesystem::path& file)>;

// null when no newer version is offered (or updates are off), else
// {"version":"<new>","notes":"<text>"|null}. Blocking: run it as a task.
Result<nlohmann::ordered_json> update_check(const UpdaterConfig& config);

// Downloads the offered package, sending shell:update-started {"total":bytes|null}, one
// shell:update-chunk {"length":bytes} per received chunk and shell:update-finished {};
// then verifies it, its signed trusted comment included, and installs it: null. For an
// installation owned by the package manager it downloads and verifies the Debian package,
// saves it in the Downloads folder as a new file (a file of the same name stays; the new one
// is numbered as downloads are) and hands it to open_package:
// {"saved":"<path>","opened":true|false,"command":"sudo apt-get install <path>",
//  "sha256":"<the saved file's SHA-256, 64 lowercase hex digits>"}.
// On any failure the installed version stays as it was. Blocking: run it as a task.
Result<nlohmann::ordered_json> update_install(const UpdaterConfig& config, const EmitEvent& notify,
                                              const OpenFile& open_package);

// Replaces the process with a fresh run of executable (no arguments). Returns only when
// that fails.
Result<void> restart(const std::filesystem::path& executable);

}  // namespace gd::update
