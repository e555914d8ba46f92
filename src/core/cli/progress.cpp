/*
 * Reports progress under one mutex. Each public call updates the counters, may print a line that
 * stays, and then redraws the status line. In terminal style that line is rewritten in place with
 * a carriage return and an erase-line code, at most every 80 ms unless a redraw is forced. In
 * lines style only the lines that stay appear. Quiet prints nothing but errors.
 */
#include "cli/progress.h"

namespace gd::cli {
namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kClearLine = "\r\x1b[K";
// A terminal line redrawn more often than this only flickers.
constexpr auto kRedrawEvery = std::chrono::milliseconds(80);

}  // namespace

// Color is turned off for every style but Terminal, whatever the caller asks.
Progress::Progress(std::FILE* stream, Style style, bool color, bool verbose)
    : stream_(stream), style_(style), color_(color && style == Style::Terminal), verbose_(verbose) {}

void Progress::crawled(std::uint32_t page, std::uint32_t total_pages, std::uint32_t found,
                       const std::string& message) {
  std::lock_guard lock(mutex_);
  // Compared before page_ is overwritten, so lines style prints one line per page change, not one
  // per crawler update.
  const bool new_page = page != page_;
  page_ = page;
  total_pages_ = total_pages;
  found_ = found;
  if (verbose_) line(message);
  if (style_ == Style::Lines && new_page && !verbose_)
    line("page " + std::to_string(page) + "/" + std::to_string(total_pages) + " crawled, " +
         std::to_string(found) + " pictures found");
  redraw(false);
}

void Progress::measured(std::uint32_t done, std::uint32_t total) {
  std::lock_guard lock(mutex_);
  measured_ = done;
  to_measure_ = total;
  // Printed only when done equals total, so once at the end. A total of 0 with 0 done still prints
  // "measured 0 pictures".
  if (style_ == Style::Lines && done == total) line("measured " + std::to_string(total) + " pictures");
  redraw(done == total);
}

void Progress::stepped(const std::string& verb, std::uint32_t done, std::uint32_t total) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::Lines && done == total) line(verb + " " + std::to_string(total) + " pictures");
  redraw(done == total);
}

void Progress::saved(std::uint32_t current, std::uint32_t total, const std::string& file,
                     const std::string& status) {
  std::lock_guard lock(mutex_);
  // Counted by status text, so any status other than "done" and "failed" adds to neither counter.
  if (status == "done") ++saved_;
  if (status == "failed") ++failed_;
  const std::string position = "[" + std::to_string(current) + "/" + std::to_string(total) + "] ";
  if (status == "failed" && style_ != Style::Quiet) {
    line(color_ ? position + kRed + "FAIL" + kReset + ": " + file : position + "FAIL: " + file);
  } else if (verbose_) {
    line(position + (status == "done" ? "OK: " : "SKIP: ") + file);
  }
  redraw(current == total);
}

void Progress::console(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (verbose_) line(text);
}

void Progress::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (style_ != Style::Quiet) line(text);
}

void Progress::error(const std::string& text) {
  std::lock_guard lock(mutex_);
  const Style kept = style_;
  // line() returns early in Quiet style, so the style is switched for this one line. The mutex is
  // held, so no other call sees the switch.
  style_ = Style::Lines;  // an error is shown even when quiet
  line(color_ ? std::string("glimmerdock-get: ") + kRed + text + kReset : "glimmerdock-get: " + text);
  style_ = kept;
}

void Progress::finish() {
  std::lock_guard lock(mutex_);
  if (drawn_) std::fputs(kClearLine, stream_);
  std::fflush(stream_);
  drawn_ = false;
  // From now on redraw only flushes, so no later call brings the status line back.
  finished_ = true;
}

// Writes a line that stays; the updating line is drawn again below it.
void Progress::line(const std::string& text) {
  if (style_ == Style::Quiet) return;
  // The status line is erased first, so the lasting line does not start after its text.
  if (drawn_) std::fputs(kClearLine, stream_);
  std::fputs(text.c_str(), stream_);
  std::fputc('\n', stream_);
  drawn_ = false;
  // The status line is drawn again under the new line, forced past the throttle.
  redraw(true);
}

void Progress::redraw(bool force) {
  // Lines and Quiet styles, a crawl with no page reported yet, and a finished run draw nothing,
  // but output is still flushed.
  if (style_ != Style::Terminal || page_ == 0 || finished_) {
    std::fflush(stream_);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // An unforced update within 80 ms of the last one is dropped. The first draw always happens,
  // because drawn_ is still false.
  if (!force && drawn_ && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  std::string text = "pages " + std::to_string(page_) + "/" + std::to_string(total_pages_) + " · found " +
                     std::to_string(found_);
  if (to_measure_ > 0) text += " · measured " + std::to_string(measured_) + "/" + std::to_string(to_measure_);
  text += " · saved " + std::to_string(saved_) + " · failed ";
  text += color_ && failed_ > 0 ? kRed + std::to_string(failed_) + kReset : std::to_string(failed_);
  std::fputs(kClearLine, stream_);
  std::fputs(text.c_str(), stream_);
  std::fflush(stream_);
  drawn_ = true;
}

}  // namespace gd::cli
