/*
 * Writes the sidecar's line protocol: each public call builds its JSON records outside the lock,
 * then takes mutex_ and hands every line to line, which writes and flushes it. page splits a
 * page's new image addresses over as many "images" records as keep each line within max_line_, and
 * writes them after that page's "progress" record.
 */
#include "records.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace gd::extractor {
namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& record) {
  // Compact single-line output (indent -1) with non-ASCII kept as it is; invalid UTF-8 is replaced
  // with U+FFFD instead of throwing, so an odd address or message cannot abort a write.
  return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json progress_record(unsigned page, unsigned total_pages, std::size_t new_images,
                             unsigned total_images, const std::string& message) {
  return {{"type", "progress"},           {"page", page},
          {"total_pages", total_pages},   {"new_images", new_images},
          {"total_images", total_images}, {"message", message}};
}

}  // namespace

std::string progress_message(const PageReport& report) {
  const auto count = report.new_images.size();
  // "new image" is singular only for a count of exactly 1; for example "Page 3 of 10: <address> -
  // 1 new image, 42 in total".
  return "Page " + std::to_string(report.page) + " of " + std::to_string(report.total_pages) + ": " +
         report.address + " - " + std::to_string(count) + (count == 1 ? " new image, " : " new images, ") +
         std::to_string(report.total_images) + " in total";
}

void Records::page(const PageReport& report) {
  static constexpr std::string_view kHead = R"({"type":"images","urls":[)";
  static constexpr std::string_view kTail = "]}";
  std::vector<std::string> lines;
  std::string current(kHead);
  bool empty = true;
  for (const auto& url : report.new_images) {
    const std::string item = dump(ordered_json(url));
    // kHead is 25 bytes and kTail 2, so with the default bound of 1 MiB an item (quotes included)
    // of more than 1048549 bytes fits in no record and is skipped.
    if (kHead.size() + item.size() + kTail.size() > max_line_) {
      std::fprintf(stderr, "extractor: left out an image address of %zu bytes, too long for a record\n",
                   url.size());
      continue;
    }
    // The comma counts only when the record already holds an item; when this item would pass the
    // bound, the record is closed and a fresh one begun.
    if (current.size() + (empty ? 0 : 1) + item.size() + kTail.size() > max_line_) {
      lines.push_back(current.append(kTail));
      current.assign(kHead);
      empty = true;
    }
    if (!empty) current.push_back(',');
    current += item;
    empty = false;
  }
  // Always pushed, so a page without new images still yields one empty "images" record.
  lines.push_back(current.append(kTail));
  const auto progress = progress_record(report.page, report.total_pages, report.new_images.size(),
                                        report.total_images, progress_message(report));
  // The lock is held over the progress line and every images line, so another thread's records
  // cannot fall between them.
  std::lock_guard lock(mutex_);
  line(dump(progress));
  for (const auto& images : lines) line(images);
}

void Records::notice(unsigned page, unsigned total_pages, unsigned total_images, const std::string& message) {
  const auto progress = progress_record(page, total_pages, 0, total_images, message);
  std::lock_guard lock(mutex_);
  line(dump(progress));
}

void Records::done() {
  std::lock_guard lock(mutex_);
  line(R"({"type":"done"})");
}

void Records::error(const std::string& message) {
  ordered_json record = {{"type", "error"}, {"message", message}};
  std::lock_guard lock(mutex_);
  line(dump(record));
}

// A reader that has gone away is the application's business: nothing is left to tell it.
void Records::line(const std::string& text) {
  // The flush after each line hands every record to the reader at once, instead of when the buffer
  // fills.
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace gd::extractor
