// The picture library's figures, one mode per run so that /usr/bin/time sees one workload:
//   library_bench scan DIR              scans DIR once into a fresh library; prints seconds
//   library_bench rescan DIR COUNT      COUNT small pictures in DIR, scanned once, then the
//                                       unchanged re-scan is timed
//   library_bench match PICTURES QUERIES
//                                       a library of PICTURES fingerprints, QUERIES addresses
//                                       with kept fingerprints (half near a library picture);
//                                       times library_match and prints bytes per picture
//   library_bench download DIR on|off URL...
//                                       a folder download of the URLs into DIR, remembering
//                                       saves or not; prints the run's seconds and the seconds
//                                       until the library had recorded every save
// Each prints one JSON object.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.h"
#include "download/commands.h"
#include "library/index.h"
#include "library/library.h"
#include "library/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// Measured on the steady clock, which never moves backwards when the system time is changed.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Named with a random number under the system temp folder, so runs side by side do not share a
// folder; remove_all clears a leftover of the same name first.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("gd-library-bench-" + name + "-" + std::to_string(std::random_device{}()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Drops every event, so the only thing printed to stdout is the JSON result.
void quiet(const std::string&, const ordered_json&) {}

// The folder is registered before the clock starts, so only scan() is timed.
int scan(const fs::path& pictures) {
  const fs::path data = fresh_dir("scan");
  // hardware_concurrency may report 0, so at least one thread is asked for.
  gd::Runtime runtime(2, std::max(1u, std::thread::hardware_concurrency()));
  gd::library::Library library(data, runtime, quiet);
  if (auto added = library.add_folder(pictures.string()); !added) throw std::runtime_error(added.error());
  const auto start = Clock::now();
  if (auto scanned = library.scan(); !scanned) throw std::runtime_error(scanned.error());
  const double took = seconds_since(start);
  const auto folders = library.folders();
  // The library holds just the one folder added above, so its entry is the first.
  std::cout << ordered_json{{"seconds", took}, {"pictures", (*folders)[0]["pictures"]}}.dump() << '\n';
  // Only the library's data folder is removed; the scanned pictures stay.
  fs::remove_all(data);
  return 0;
}

int rescan(const fs::path& dir, int count) {
  // A real small PNG (1 × 1, grey), so every file is a picture the first scan reads.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
      0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81,
      0x77, 0xcd, 0x72, 0xb6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // DIR is emptied first so the library sees exactly COUNT files; whatever it held is deleted.
  fs::remove_all(dir);
  for (int i = 0; i < count; ++i) {
    // Files go 500 to an album folder: i = 503 becomes album1/IMG_10503.png.
    const fs::path file =
        dir / ("album" + std::to_string(i / 500)) / ("IMG_" + std::to_string(10000 + i) + ".png");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
  const fs::path data = fresh_dir("rescan");
  gd::Runtime runtime(2, std::max(1u, std::thread::hardware_concurrency()));
  gd::library::Library library(data, runtime, quiet);
  if (auto added = library.add_folder(dir.string()); !added) throw std::runtime_error(added.error());
  auto start = Clock::now();
  if (auto scanned = library.scan(); !scanned) throw std::runtime_error(scanned.error());
  const double first = seconds_since(start);
  // The clock restarts so rescan_seconds covers only the second pass over files the library has
  // already recorded.
  start = Clock::now();
  if (auto scanned = library.scan(); !scanned) throw std::runtime_error(scanned.error());
  const double again = seconds_since(start);
  std::cout << ordered_json{{"files", count}, {"first_scan_seconds", first}, {"rescan_seconds", again}}.dump()
            << '\n';
  fs::remove_all(data);
  return 0;
}

// Fills the store directly with PICTURES made-up records instead of scanning, then times the
// library matching QUERIES addresses against it, twice over the same addresses.
int match(int pictures, int queries) {
  const fs::path data = fresh_dir("match");
  // A fixed seed builds the same library and queries on every run, so figures from separate runs
  // compare.
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> prints(static_cast<std::size_t>(pictures));
  {
    // The store lives only in this block, so it is destroyed before the Library below opens the
    // same folder.
    auto store = gd::library::Store::open(data);
    if (!store) throw std::runtime_error(store.error());
    store->add_folder("/home/user/Pictures", 0);
    const auto folder = store->folders()[0].id;
    std::vector<gd::library::ScannedFile> files;
    for (int i = 0; i < pictures; ++i) {
      gd::library::ScannedFile file;
      // Spreads pictures over 15 year folders and 300 albums: i = 16 gives
      // 2011/album-16/IMG_100016.jpg.
      file.relative = "20" + std::to_string(10 + i % 15) + "/album-" + std::to_string(i % 300) + "/IMG_" +
                      std::to_string(100000 + i) + ".jpg";
      // Sizes fall between 2,000,000 and 4,999,999 bytes.
      file.size = 2'000'000 + rng() % 3'000'000;
      file.mtime = 1'700'000'000'000'000'000ll + static_cast<std::int64_t>(rng() % 100'000'000'000'000ll);
      file.facts.sha256.resize(32);
      for (auto& byte : file.facts.sha256) byte = static_cast<char>(rng());
      // Each print is kept so that the queries below can be built near a library picture.
      prints[static_cast<std::size_t>(i)] = rng();
      file.facts.print = prints[static_cast<std::size_t>(i)];
      file.facts.width = 4000;
      file.facts.height = 3000;
      file.facts.format = "jpeg";
      files.push_back(std::move(file));
    }
    store->write_files(folder, files, {});
  }
  gd::Runtime runtime(2, 2);
  gd::library::Library library(data, runtime, quiet);
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> kept;
  for (int i = 0; i < queries; ++i) {
    // Odd queries take a library print with one random bit flipped (bit 5 turns print into print ^
    // 32), so each is one bit from a picture; even queries are fresh random values.
    std::uint64_t print = i % 2 ? prints[rng() % prints.size()] ^ (1ull << (rng() % 64)) : rng();
    urls.push_back("https://photos.example/gallery/" + std::to_string(i) + "/picture-" + std::to_string(i) +
                   ".jpg");
    kept.push_back(gd::dedupe::fingerprint_text(print));
  }
  // The fingerprints are stored before the clock starts, so only match() is timed.
  library.keep_prints(urls, kept);
  auto start = Clock::now();
  auto marks = library.match(urls, {});
  const double cold = seconds_since(start);
  start = Clock::now();
  marks = library.match(urls, {});
  const double warm = seconds_since(start);
  std::size_t found = 0;
  // A query counts as matched when its mark holds a value.
  for (const auto& mark : *marks) found += mark.has_value();
  // The size with every page written back, as a closed library leaves it.
  std::uintmax_t bytes = 0;
  {
    auto store = gd::library::Store::open(data);
    // SQLite's TRUNCATE checkpoint copies the write-ahead log into the main file and empties the
    // log, so the main file's size covers all the data.
    store->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    bytes = fs::file_size(data / gd::library::kFileName);
  }
  std::cout << ordered_json{{"pictures", pictures},
                            {"queries", queries},
                            {"matched", found},
                            {"match_seconds_first", cold},
                            {"match_seconds_again", warm},
                            {"database_bytes_per_picture", static_cast<double>(bytes) / pictures}}
                   .dump()
            << '\n';
  fs::remove_all(data);
  return 0;
}

// Times a folder download, optionally recording each saved image in the library, and then how long
// until the library has written every record.
int download(const fs::path& folder, bool remember, std::vector<std::string> urls) {
  // FOLDER is emptied first, so every URL is a fresh save.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path data = fresh_dir("download");
  double run_seconds = 0;
  double recorded_seconds = 0;
  {
    // Runtime and Library end with this block, after both timings are taken, so their teardown
    // counts in neither.
    gd::Runtime runtime(2, std::max(1u, std::thread::hardware_concurrency()));
    gd::library::Library library(data, runtime, quiet);
    gd::download::DownloadOptions options;
    if (remember)
      options.saved = [&library](const gd::download::SavedImage& saved) {
        library.remember(std::string(saved.url), std::string(saved.saved_as), {}, {});
      };
    const auto start = Clock::now();
    gd::download::start_folder_download(std::move(urls), folder.string(), quiet, std::move(options))();
    run_seconds = seconds_since(start);
    library.wait_for_saves();
    // Counted from the same start, so the gap between the two figures is how long the library's
    // records lagged behind the download.
    recorded_seconds = seconds_since(start);
  }
  std::cout << ordered_json{{"remember", remember},
                            {"run_seconds", run_seconds},
                            {"recorded_seconds", recorded_seconds}}
                   .dump()
            << '\n';
  fs::remove_all(data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Each mode needs its exact argument count; download needs at least DIR and on|off, and its
    // URL list may be empty.
    if (args.size() == 2 && args[0] == "scan") return scan(args[1]);
    if (args.size() == 3 && args[0] == "rescan") return rescan(args[1], std::stoi(args[2]));
    if (args.size() == 3 && args[0] == "match") return match(std::stoi(args[1]), std::stoi(args[2]));
    if (args.size() >= 3 && args[0] == "download")
      return download(args[1], args[2] == "on", std::vector<std::string>(args.begin() + 3, args.end()));
    std::cerr << "usage: library_bench scan DIR | rescan DIR COUNT | match PICTURES QUERIES | "
                 "download DIR on|off URL...\n";
    // A wrong command line exits with 2; a failure inside a mode, including a count that stoi
    // cannot read, is caught below and exits with 1.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "library_bench: " << e.what() << '\n';
    return 1;
  }
}
