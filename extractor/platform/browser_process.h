// Starts a Chromium-family browser that takes DevTools commands over a pipe, in a fresh
// throw-away profile, and makes sure that neither the browser nor its profile outlives us.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gd::extractor {

enum class Window { Headless, Headed };

class BrowserProcess {
 public:
  // Call before this process starts any thread: it forks a keeper that ends the browser and
  // removes the profile once we are gone, however we end.
  static Result<BrowserProcess> launch(const std::string& browser_path, Window window);

  BrowserProcess(BrowserProcess&&) noexcept;
  BrowserProcess& operator=(BrowserProcess&&) noexcept;
  ~BrowserProcess();

  // Waits at most `timeout` for what the browser wrote; 0 bytes means nothing arrived in time.
  // Fails once the browser has closed its end.
  Result<std::size_t> read(std::span<char> buffer, std::chrono::milliseconds timeout);
  // Safe to call from several threads.
  Result<void> write(std::string_view data);

  // Ends every browser process and waits, bounded, until the profile is removed.
  void shutdown();

 private:
  struct State;
  explicit BrowserProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Fails with a text containing "browser not found" when nothing runnable is at `path`.
Result<void> check_browser(const std::string& path);

}  // namespace gd::extractor
