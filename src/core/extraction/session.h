// The back end's side of an extraction: finds a browser, runs the sidecar, relays its
// progress, image list and failures as events, and stops it on request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"
#include "common/runtime.h"

namespace gd::platform {
class Process;
}

namespace gd::extraction {

namespace detail {
struct SessionState;
}

enum class Mode { Headless, Headed };

// What a crawl may be told beyond the four limits; empty members are not passed at all, so
// a crawl without them gives the sidecar the limits alone, which it reads as its defaults.
struct CrawlChoices {
  std::string scope;    // "host", "site" or "folder"
  std::string profile;  // the saved browser profile's folder
};

// Where signed-in crawls keep their browser profile: a folder in the application data folder.
std::string saved_profile_folder(const std::filesystem::path& data_dir);

// The browser vendor's public download page, named in the messages about a missing browser.
inline constexpr const char* kBrowserDownloadUrl = "https://www.google.com/chrome/";

// Takes each line of the sidecar's standard error, "[sidecar stderr] " in front; called from
// the reader tasks.
using DiagnosticLine = std::function<void(const std::string& line)>;

class ExtractionSession {
 public:
  // `sidecar_path` is the sidecar to run, or why it cannot be determined (reported by start).
  // Without `diagnostic`, the sidecar's standard error goes to ours, line by line.
  ExtractionSession(Runtime& runtime, EmitEvent emit, std::vector<std::string> browser_candidates,
                    Result<std::string> sidecar_path, DiagnosticLine diagnostic = {});
  ~ExtractionSession();  // kills a running sidecar; no event follows
  ExtractionSession(const ExtractionSession&) = delete;
  ExtractionSession& operator=(const ExtractionSession&) = delete;

  // Starts a run and returns once the sidecar runs and its reader task is spawned; events
  // follow from that task. An older sidecar still alive is killed, and has ended, before the
  // new one starts.
  Result<void> start(const std::string& url, std::uint32_t max_pages, std::uint32_t max_images_per_page,
                     Mode mode, const CrawlChoices& choices = {});

  // Opens a visible browser on `url` with the saved profile in `profile` and returns once
  // the user has closed it. Fails with the sidecar's error text (the profile is in use).
  Result<void> sign_in(const std::string& url, const std::string& profile);

  // Deletes the saved profile in `profile`; fails while a browser uses it.
  Result<void> clear_profile(const std::string& profile);

  // Kills the current run's sidecar and returns at once; no event of that run follows.
  void stop();

  // Whether one of the browser candidates exists.
  bool browser_installed() const;

 private:
  Result<void> run_helper(const std::vector<std::string>& args);

  Runtime& runtime_;
  std::vector<std::string> browser_candidates_;
  Result<std::string> sidecar_path_;
  std::mutex start_mutex_;                                 // overlapping starts take turns
  std::mutex helper_mutex_;                                // guards helpers_
  std::vector<std::weak_ptr<platform::Process>> helpers_;  // sign-in and clearing sidecars
  std::shared_ptr<detail::SessionState> state_;            // shared with the reader tasks
};

}  // namespace gd::extraction
