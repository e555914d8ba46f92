// The installation identifier: a random version-4 UUID kept in .install_id in the
// application data directory, made on first use and read back on later starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gd::analytics {

// A new random version-4 UUID (RFC 9562) in its 36-character lower-case form; none when
// the operating system's random source fails.
std::optional<std::string> make_uuid_v4();

// The trimmed text of data_dir/.install_id; when that is missing, unreadable, not UTF-8,
// blank, over 4 KiB or not a regular file (a symbolic link included), a new UUID that
// replaces it (a failure to write is ignored).
// Creates data_dir first. None only when no UUID could be made.
std::optional<std::string> load_or_create_install_id(const std::filesystem::path& data_dir);

}  // namespace gd::analytics
