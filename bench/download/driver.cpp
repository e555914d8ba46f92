// Runs one folder or ZIP download of the URLs listed one per line in a file and prints
// its wall time, its counters and the process's peak resident memory.
//   download_bench_driver folder|zip <url-list> <folder-or-zip-path> [connections [per-host]]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "download/commands.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s folder|zip <url-list> <destination> [connections [per-host]]\n", argv[0]);
    return 2;
  }
  gd::download::DownloadOptions options;
  if (argc > 4) options.connections = static_cast<unsigned>(std::stoul(argv[4]));
  if (argc > 5) options.per_host = static_cast<unsigned>(std::stoul(argv[5]));
  const std::string mode = argv[1];
  std::vector<std::string> urls;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) urls.push_back(line);

  std::string totals;
  gd::EmitEvent emit = [&](const std::string& name, const nlohmann::ordered_json& payload) {
    if (name != "download-progress" && name != "download-log") totals += name + " " + payload.dump() + "\n";
    if (name == "download-log") std::fprintf(stderr, "%s\n", payload.get<std::string>().c_str());
  };
  const auto start = std::chrono::steady_clock::now();
  if (mode == "folder")
    gd::download::start_folder_download(std::move(urls), argv[3], emit, options)();
  else
    gd::download::start_zip_download(std::move(urls), argv[3], emit, options)();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%swall_seconds %.3f\npeak_rss_mib %.1f\n", totals.c_str(), elapsed.count(),
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
