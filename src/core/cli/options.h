// The command line of glimmerdock-get: one table of options from which both the parser and
// the help text are made, so an option is added as one row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/narrowing.h"
#include "common/result.h"
#include "download/commands.h"

namespace gd::cli {

// What a run writes: files into a folder, one ZIP archive, or only the addresses.
enum class Destination { Folder, Zip, List };

// What a run does with pictures the picture library has: nothing, skip them (saved before and
// still there, or a library picture with the same fingerprint), or keep only the pictures it
// has never seen in any way (a save the user deleted since included).
enum class Have { Keep, Skip, NewOnly };

struct Options {
  std::string url;  // as typed; start_address() completes it
  std::uint32_t pages = 3;
  std::uint32_t per_page = 100;
  std::string scope;  // empty: the crawler's default
  bool signed_in = false;
  bool show_browser = false;
  Narrowing narrowing;
  bool dedupe = false;
  bool originals = false;  // the larger original behind a resized address, when proven
  Have have = Have::Keep;
  Destination destination = Destination::Folder;
  std::string out_dir;   // empty: ./<host>
  std::string zip_path;  // Destination::Zip
  bool json = false;     // JSON lines on standard output
  download::DownloadOptions saving;
  bool quiet = false;
  bool verbose = false;
  bool no_history = false;
  bool remember = true;               // saves are recorded in the picture library
  std::vector<std::string> browsers;  // empty: the usual candidates
  bool help = false;
  bool version = false;
};

// The options after the program name. A usage error's text is one line without the
// program's name.
Result<Options> parse_options(const std::vector<std::string>& args);

// The --help text, ending in a line feed.
std::string help_text();

// The address the crawl starts from: trimmed, with "https://" put in front unless it begins
// with "http", as the application's address field does.
std::string start_address(const std::string& typed);

}  // namespace gd::cli
