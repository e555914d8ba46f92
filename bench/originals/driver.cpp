// Searches the originals of the image addresses listed one per line in a file, as the
// find_originals command does, and prints its wall time, how many were found, the median
// and largest body bytes read per checked candidate, the bytes read beyond a found original's
// size, the processor time and the peak resident memory.
//   originals_bench_driver <url-list>

// First, as in every back-end file that uses asio: asio decides per file, from what was
// included before it, whether its aligned allocations use operator new or aligned_alloc, and
// every file of one program must decide alike.
#include "originals/find.h"

#include <sys/resource.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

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
  asio::thread_pool blocking(2);
  gd::originals::Finder finder;
  gd::originals::Traffic traffic;
  const auto start = std::chrono::steady_clock::now();
  const auto answers =
      finder.find(urls, gd::originals::UserRules(), gd::originals::BuiltIn::On, blocking, emit, &traffic);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::size_t found = 0;
  std::set<std::string> results(urls.begin(), urls.end());
  // Per checked candidate: bytes read beyond its size (0 when read once, whole).
  std::vector<std::uint64_t> excess;
  std::vector<std::uint64_t> read;
  for (const auto& [url, bytes] : traffic.bytes) {
    if (results.count(url)) continue;
    read.push_back(bytes);
  }
  for (const auto& answer : answers) {
    if (!answer) continue;
    ++found;
    excess.push_back(traffic.bytes[answer->url] - std::min(traffic.bytes[answer->url], answer->bytes));
  }
  std::sort(read.begin(), read.end());
  std::sort(excess.begin(), excess.end());
  std::uint32_t most_asks = 0;
  for (const auto& [url, count] : traffic.requests)
    if (!results.count(url)) most_asks = std::max(most_asks, count);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("results %zu\nfound %zu\nprogress_events %zu\nwall_seconds %.3f\n", urls.size(), found, events,
              elapsed.count());
  std::printf("candidates_checked %zu\nmost_asks_per_candidate %u\n", read.size(), most_asks);
  if (!read.empty()) {
    std::printf("median_candidate_bytes %llu\nmax_candidate_bytes %llu\n",
                static_cast<unsigned long long>(read[read.size() / 2]),
                static_cast<unsigned long long>(read.back()));
  }
  if (!excess.empty()) {
    std::printf("max_bytes_beyond_found_original %llu\n", static_cast<unsigned long long>(excess.back()));
  }
  // Beside the wall time: on a busy machine the decoding's share of the processor shows here.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::printf("cpu_seconds %.3f\n", seconds(usage.ru_utime) + seconds(usage.ru_stime));
  std::printf("peak_rss_mib %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
