#include "records.h"

#include <nlohmann/json.hpp>

namespace gd::extractor {
namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& record) {
  return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string progress_message(const PageReport& report) {
  const auto count = report.new_images.size();
  return "Page " + std::to_string(report.page) + " of " + std::to_string(report.total_pages) + ": " +
         report.address + " - " + std::to_string(count) + (count == 1 ? " new image, " : " new images, ") +
         std::to_string(report.total_images) + " in total";
}

void Records::page(const PageReport& report) {
  ordered_json progress = {{"type", "progress"},
                           {"page", report.page},
                           {"total_pages", report.total_pages},
                           {"new_images", report.new_images.size()},
                           {"total_images", report.total_images},
                           {"message", progress_message(report)}};
  ordered_json images = {{"type", "images"}, {"urls", report.new_images}};
  std::lock_guard lock(mutex_);
  line(dump(progress));
  line(dump(images));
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
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace gd::extractor
