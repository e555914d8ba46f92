// What a command-line run tells the user on standard error: one line that updates in place
// on a terminal, plain lines otherwise, nothing but errors when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace gd::cli {

enum class Style { Quiet, Lines, Terminal };

class Progress {
 public:
  // `color`: errors and failures in red (terminal style only, and only without NO_COLOR).
  Progress(std::FILE* stream, Style style, bool color, bool verbose);

  void crawled(std::uint32_t page, std::uint32_t total_pages, std::uint32_t found,
               const std::string& message);
  void measured(std::uint32_t done, std::uint32_t total);
  // A step over the kept pictures ("compared", "looked for originals of"); told once done.
  void stepped(const std::string& verb, std::uint32_t done, std::uint32_t total);
  // One picture's download ended: "done", "skipped" or "failed".
  void saved(std::uint32_t current, std::uint32_t total, const std::string& file, const std::string& status);
  // A console line of the crawler or the downloads, shown with --verbose.
  void console(const std::string& line);
  // A line that stays, such as the summary.
  void note(const std::string& line);
  // Takes the updating line away for good, before the summary.
  void finish();
  // Shown even when quiet, behind the program's name.
  void error(const std::string& text);

 private:
  void redraw(bool force);
  void line(const std::string& text);

  std::FILE* stream_;
  Style style_;
  bool color_;
  bool verbose_;
  std::mutex mutex_;
  std::uint32_t page_ = 0, total_pages_ = 0, found_ = 0, measured_ = 0, to_measure_ = 0, saved_ = 0,
                failed_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;     // the updating line is on screen
  bool finished_ = false;  // no more updating line
};

}  // namespace gd::cli
