// Measures the image addresses listed one per line in a file with the probe the
// probe_images command runs, and prints its wall time, the median and largest number of
// body bytes read per image, how many were measured, and the peak resident memory.
//   probe_bench_driver <url-list>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "probe/probe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <url-list>\n", argv[0]);
    return 2;
  }
  std::vector<std::string> urls;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) urls.push_back(line);

  std::size_t events = 0;
  gd::EmitEvent emit = [&](const std::string&, const nlohmann::ordered_json&) { ++events; };
  gd::probe::Prober prober;
  std::vector<std::uint64_t> read;
  const auto start = std::chrono::steady_clock::now();
  const auto answers = prober.probe(urls, emit, &read);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const auto measured =
      std::count_if(answers.begin(), answers.end(), [](const auto& a) { return a.width.has_value(); });
  std::vector<std::uint64_t> sorted = read;
  std::sort(sorted.begin(), sorted.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("images %zu\nmeasured %ld\nprogress_events %zu\nwall_seconds %.3f\n", urls.size(),
              static_cast<long>(measured), events, elapsed.count());
  if (!sorted.empty()) {
    std::printf("median_body_bytes %llu\nmax_body_bytes %llu\n",
                static_cast<unsigned long long>(sorted[sorted.size() / 2]),
                static_cast<unsigned long long>(sorted.back()));
  }
  std::printf("peak_rss_mib %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
