// Starts a Chromium-family browser that takes DevTools commands over a pipe, in a fresh
// throw-away profile or a saved one, and makes sure that neither the browser nor its
// temporary files outlive us.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace gd::extractor {

enum class Window { Headless, Headed };

// Holds a saved profile for one browser at a time, across processes: taken on the file
// "<profile>.lock" beside the folder, and kept by the browser's keeper until the browser
// has ended.
class ProfileLock {
 public:
  // None when another process holds it.
  static Result<std::optional<ProfileLock>> try_take(const std::string& profile);
  // Waits until the holder lets go.
  static Result<ProfileLock> take(const std::string& profile);

  ProfileLock(ProfileLock&&) noexcept;
  ProfileLock& operator=(ProfileLock&&) noexcept;
  ~ProfileLock();

  const std::string& profile() const { return profile_; }
  int fd() const { return fd_; }

 private:
  ProfileLock(std::string profile, int fd) : profile_(std::move(profile)), fd_(fd) {}
  std::string profile_;
  int fd_ = -1;
};

class BrowserProcess {
 public:
  // Call before this process starts any thread: it forks a keeper that ends the browser and
  // removes its temporary files once we are gone, however we end. With `saved`, the browser
  // uses that profile and the keeper keeps it (and its lock) until the browser has ended;
  // otherwise a throw-away profile is made and removed.
  static Result<BrowserProcess> launch(const std::string& browser_path, Window window,
                                       const ProfileLock* saved = nullptr,
                                       const std::string& first_page = "about:blank");

  BrowserProcess(BrowserProcess&&) noexcept;
  BrowserProcess& operator=(BrowserProcess&&) noexcept;
  ~BrowserProcess();

  // Waits at most `timeout` for what the browser wrote; 0 bytes means nothing arrived in time.
  // Fails once the browser has closed its end.
  Result<std::size_t> read(std::span<char> buffer, std::chrono::milliseconds timeout);
  // Safe to call from several threads.
  Result<void> write(std::string_view data);

  // Ends every browser process and waits, bounded, until the temporary files are removed.
  void shutdown();

 private:
  struct State;
  explicit BrowserProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Fails with a text containing "browser not found" when nothing runnable is at `path`.
Result<void> check_browser(const std::string& path);

}  // namespace gd::extractor
