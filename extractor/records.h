// The sidecar's standard-output protocol: one JSON object per line ("progress", "images",
// "done", "error"), each line flushed at once and none longer than a bound the reader can
// hold; safe to call from several threads.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace gd::extractor {

struct PageReport {
  unsigned page = 0;
  unsigned total_pages = 0;
  std::string address;
  std::vector<std::string> new_images;
  unsigned total_images = 0;
};

// The longest line written, its line feed excluded.
inline constexpr std::size_t kMaxRecordLine = std::size_t{1} << 20;

class Records {
 public:
  explicit Records(std::FILE* out, std::size_t max_line = kMaxRecordLine) : out_(out), max_line_(max_line) {}

  // A "progress" record followed by the page's addresses in as many "images" records as
  // keep each line within the bound (one, empty, when there are none). An address too long
  // for any record is left out and named on stderr.
  void page(const PageReport& report);
  // A "progress" record of no new page that tells `message`.
  void notice(unsigned page, unsigned total_pages, unsigned total_images, const std::string& message);
  void done();
  void error(const std::string& message);

 private:
  void line(const std::string& text);

  std::FILE* out_;
  const std::size_t max_line_;
  std::mutex mutex_;
};

// The readable text of a page's progress record.
std::string progress_message(const PageReport& report);

}  // namespace gd::extractor
