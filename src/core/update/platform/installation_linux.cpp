/*
 * Works out on Linux whether an installation folder belongs to dpkg, and finds the user's
 * Downloads folder. installation_owner builds two spellings of the folder: the absolute normalized
 * one, and the one with links resolved. It answers PackageManager at once when either lies under
 * /usr. Otherwise it asks listed_by_dpkg whether some line of a .list file names either spelling
 * exactly. downloads_dir reads user-dirs.dirs line by line, each trimmed first.
 */
#include "update/platform/installation.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace gd::update::detail {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable info folder ends the scan as "not listed". Lines must match whole, so a
// file inside a listed folder does not count.
bool listed_by_dpkg(const std::vector<std::string>& names, const fs::path& package_database) {
  std::error_code error;
  for (fs::directory_iterator it(package_database / "info", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".list") continue;
    std::ifstream list(it->path());
    for (std::string line; std::getline(list, line);)
      for (const auto& name : names)
        if (line == name) return true;
  }
  return false;
}

// Strips spaces, tabs and the CR of CRLF lines; a blank line becomes "".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

Owner installation_owner(const fs::path& install_dir, const fs::path& package_database) {
  std::error_code error;
  const fs::path given = fs::absolute(install_dir, error).lexically_normal();
  std::error_code unresolved;
  const fs::path resolved = fs::weakly_canonical(given, unresolved);
  std::vector<std::string> names;
  // Both spellings count: dpkg lists the path it unpacked to, a launcher may reach it by a link.
  for (const auto& path : {given, unresolved ? given : resolved}) {
    auto parts = path.begin();
    // Only the component after the root counts: "/usr/lib/gd" iterates as "/", "usr", "lib", "gd".
    if (parts != path.end() && ++parts != path.end() && *parts == "usr") return Owner::PackageManager;
    std::string name = path.string();
    // Lines are compared whole, so lexically_normal's kept slash in "/opt/gd/" must go; "/" itself
    // stays.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    names.push_back(std::move(name));
  }
  return listed_by_dpkg(names, package_database) ? Owner::PackageManager : Owner::Itself;
}

// The user-dirs.dirs file is written by xdg-user-dirs-update as shell assignments whose value
// is either "$HOME/<relative>" or an absolute path.
Result<fs::path> downloads_dir() {
  const char* home = std::getenv("HOME");
  // Without an absolute HOME, neither the config file nor the fallback can be placed.
  if (home == nullptr || home[0] != '/') return fail("the home folder is unknown");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const fs::path config =
      config_home != nullptr && config_home[0] == '/' ? fs::path(config_home) : fs::path(home) / ".config";
  // A missing file reads as empty, so the loop is skipped and ~/Downloads is returned.
  std::ifstream dirs(config / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    line = trimmed(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value == "$HOME" || value == "$HOME/") return fs::path(home);
    // "$HOME/Dl" drops its six-character prefix and gives HOME/Dl; a value of any other form is
    // passed over and scanning continues.
    if (value.starts_with("$HOME/")) return fs::path(home) / value.substr(6);
    if (value.starts_with("/")) return fs::path(value);
  }
  return fs::path(home) / "Downloads";
}

}  // namespace gd::update::detail
