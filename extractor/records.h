// The sidecar's standard-output protocol: one JSON object per line ("progress", "images",
// "done", "error"), each line flushed at once; safe to call from several threads.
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

class Records {
 public:
  explicit Records(std::FILE* out) : out_(out) {}

  // A "progress" record followed by the page's "images" record.
  void page(const PageReport& report);
  void done();
  void error(const std::string& message);

 private:
  void line(const std::string& text);

  std::FILE* out_;
  std::mutex mutex_;
};

// The readable text of a page's progress record.
std::string progress_message(const PageReport& report);

}  // namespace gd::extractor
