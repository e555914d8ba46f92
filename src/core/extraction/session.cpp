#include "extraction/session.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "common/atomic_file.h"
#include "common/platform/file.h"
#include "common/text.h"
#include "extraction/sidecar_output.h"
#include "platform/browsers.h"
#include "platform/process.h"

namespace gd::extraction {

namespace detail {

// What a session shares with its reader tasks, which may outlive it by a few moments.
struct SessionState {
  SessionState(EmitEvent emit_event, DiagnosticLine diagnostic_line)
      : emit(std::move(emit_event)), diagnostic(std::move(diagnostic_line)) {}

  // One line of the sidecar's standard error, "[sidecar stderr] " in front.
  void tell(const std::string& line) const {
    if (diagnostic) return diagnostic("[sidecar stderr] " + line);
    const std::string copy = "[sidecar stderr] " + line + "\n";  // one write keeps the line whole
    std::fwrite(copy.data(), 1, copy.size(), stderr);
  }

  bool is_current(std::uint64_t run) const { return current_run.load() == run; }

  // Sends an event of `run` unless that run has been stopped or replaced.
  void deliver(std::uint64_t run, const std::string& name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(emit_mutex);
    if (is_current(run)) emit(name, payload);
  }

  // Empties the child slot if it still holds `process`.
  void release(const platform::Process* process) {
    std::lock_guard lock(slot_mutex);
    if (child.get() == process) child.reset();
  }

  // Gives up `run`'s hold on the running flag, unless a newer run holds it by now.
  void finish(std::uint64_t run) {
    std::uint64_t expected = run;
    current_run.compare_exchange_strong(expected, 0);
  }

  const EmitEvent emit;
  const DiagnosticLine diagnostic;
  // The run whose events may be delivered, 0 for none. Each start takes a new number, so a
  // reader of an older run can neither deliver events nor clear the flag of a newer one.
  std::atomic<std::uint64_t> current_run{0};

  std::mutex slot_mutex;  // guards child, stopped and last_run; held only briefly
  std::shared_ptr<platform::Process> child;
  std::weak_ptr<platform::Process> stopped;  // the process the last stop killed, until it is gone
  std::uint64_t last_run = 0;

  // Held while an event is delivered, so that once a stop has taken it no event of the
  // stopped run can follow.
  std::mutex emit_mutex;
};

}  // namespace detail

namespace {

using detail::SessionState;

// An "images" record may list a thousand addresses, data: URLs among them, so a line of
// standard output is kept up to 8 MiB; one byte more tells that a line was longer and cut.
// Standard error is diagnostic text of which the last 20 lines are kept; 64 KiB per line
// bounds those to 1.25 MiB.
constexpr std::size_t kMaxRecord = std::size_t{8} << 20;
constexpr platform::LineLimits kLineLimits{kMaxRecord + 1, std::size_t{64} << 10};
constexpr std::size_t kRecentLines = 20;
constexpr std::size_t kQuotedLines = 5;

struct FailureHint {
  std::vector<std::string_view> phrases;
  std::string hint;
};

const std::vector<FailureHint>& failure_hints() {
  static const std::vector<FailureHint> hints{
      {{"killed: 9", "sigkill"},
       ". Looks like macOS killed the helper (Gatekeeper/quarantine). Try reinstalling, or run: xattr -dr "
       "com.apple.quarantine /Applications/Glimmerdock.app"},
      {{"failed to load python shared library", "different team ids", "code signature"},
       ". The bundled extractor helper is incompatible with this macOS build. Update to a newer app build, "
       "or "
       "rebuild the sidecar with Homebrew Python."},
      {{"no such file", "cannot find chrome", "browser not found"},
       std::string(". Chrome couldn't be found. Install Google Chrome from ") + kBrowserDownloadUrl},
      {{"permission denied"},
       ". Permission denied launching the helper \xE2\x80\x94 check Gatekeeper / full-disk-access settings"},
  };
  return hints;
}

std::string join(std::deque<std::string>::const_iterator first, std::deque<std::string>::const_iterator last,
                 std::string_view separator) {
  std::string joined;
  for (auto line = first; line != last; ++line) {
    if (line != first) joined += separator;
    joined += *line;
  }
  return joined;
}

// The failure message of a run that ended without any image and without an error record.
std::string exit_message(std::optional<int> code, const std::deque<std::string>& recent) {
  std::string message = "Sidecar exited (code " + (code ? std::to_string(*code) : std::string("?")) + ")";
  std::string haystack = join(recent.begin(), recent.end(), "\n");
  haystack = text::ascii_lower(haystack);
  for (const auto& row : failure_hints()) {
    bool matches = false;
    for (const auto phrase : row.phrases) matches = matches || haystack.find(phrase) != std::string::npos;
    if (matches) {
      message += row.hint;
      break;
    }
  }
  const auto quoted_from = recent.size() > kQuotedLines ? recent.end() - kQuotedLines : recent.begin();
  const auto last_output = join(quoted_from, recent.end(), " | ");
  if (!last_output.empty()) message += ". Last output: " + last_output;
  return message;
}

// One run's reader: turns the sidecar's output into events until the sidecar ends or the run
// is stopped or replaced.
class RunReader {
 public:
  RunReader(SessionState& state, std::uint64_t run, platform::Process& process)
      : state_(state), run_(run), process_(process) {}
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;
  // However the run ends, its sidecar is gone and reaped before the task ends, so that a
  // runner waiting for its tasks leaves no process behind.
  ~RunReader() {
    process_.kill_and_wait();
    state_.release(&process_);
    state_.finish(run_);
  }

  void read() {
    while (auto event = process_.next()) {
      if (!state_.is_current(run_)) return;
      if (const auto* exited = std::get_if<platform::Exited>(&*event)) {
        state_.release(&process_);
        if (images_.empty() && !error_reported_) {
          state_.deliver(run_, events::kExtractError, exit_message(exited->code, recent_));
        }
        return;
      }
      const auto& line = std::get<platform::OutputLine>(*event);
      if (line.stream == platform::Stream::Stderr) {
        note_diagnostic(text::to_valid_utf8(line.bytes));
      } else if (line.bytes.size() > kMaxRecord) {
        // Whatever the line held is lost; the console says so rather than nothing.
        notify("Skipped a line of the crawler's output longer than 8 MiB");
      } else {
        handle(decode_record(line.bytes));
      }
    }
  }

 private:
  // Lines arrive already split at line feeds, so each is one line of text.
  void note_diagnostic(const std::string& line) {
    state_.tell(line);
    const auto trimmed = text::trim_white_space(line);
    if (trimmed.empty()) return;
    recent_.emplace_back(trimmed);
    if (recent_.size() > kRecentLines) recent_.pop_front();
  }

  void send_progress(const ProgressRecord& progress) {
    nlohmann::ordered_json payload;
    payload["page"] = progress.page;
    payload["total_pages"] = progress.total_pages;
    payload["new_images"] = progress.new_images;
    payload["total_images"] = progress.total_images;
    payload["message"] = progress.message;
    state_.deliver(run_, events::kExtractProgress, payload);
  }

  // A message for the console that leaves the progress where it was.
  void notify(std::string message) {
    ProgressRecord notice = last_progress_;
    notice.new_images = 0;
    notice.message = std::move(message);
    send_progress(notice);
  }

  void handle(const SidecarRecord& record) {
    if (const auto* progress = std::get_if<ProgressRecord>(&record)) {
      last_progress_ = *progress;
      send_progress(*progress);
    } else if (const auto* images = std::get_if<ImagesRecord>(&record)) {
      images_.insert(images_.end(), images->urls.begin(), images->urls.end());
    } else if (std::holds_alternative<DoneRecord>(record)) {
      state_.deliver(run_, events::kExtractComplete, nlohmann::ordered_json(images_));
    } else if (const auto* error = std::get_if<ErrorRecord>(&record)) {
      error_reported_ = true;
      state_.deliver(run_, events::kExtractError, error->message);
    }
  }

  SessionState& state_;
  const std::uint64_t run_;
  platform::Process& process_;
  std::vector<std::string> images_;
  std::deque<std::string> recent_;
  ProgressRecord last_progress_;
  bool error_reported_ = false;
};

// Runs a sidecar that does one thing with the saved profile and reports only how it ended;
// its diagnostics go to our standard error as a crawl's do.
Result<void> run_to_end(platform::Process& process, const SessionState& state) {
  std::optional<std::string> error;
  std::optional<int> code;
  while (auto event = process.next()) {
    if (const auto* exited = std::get_if<platform::Exited>(&*event)) {
      code = exited->code;
      continue;
    }
    const auto& line = std::get<platform::OutputLine>(*event);
    if (line.stream == platform::Stream::Stderr) {
      state.tell(text::to_valid_utf8(line.bytes));
    } else if (!error) {
      const auto record = decode_record(line.bytes);
      if (const auto* failure = std::get_if<ErrorRecord>(&record)) error = failure->message;
    }
  }
  if (error) return fail(*error);
  if (code != 0)
    return fail("Sidecar exited (code " + (code ? std::to_string(*code) : std::string("?")) + ")");
  return {};
}

// The saved profile lives in the data folder, which holds the user's history and sign-ins:
// made private here whoever makes it first, since the sidecar makes missing folders with the
// usual mode. Failing to is left for the sidecar to report on the profile itself.
void make_data_folder_private(const std::string& profile) {
  const auto data = std::filesystem::path(profile).parent_path();
  if (!data.empty()) static_cast<void>(create_private_folder(data));
}

std::string missing_browser_text() {
  return std::string(
             "Google Chrome is not installed. Glimmerdock needs Chrome to load pages. Install it from ") +
         kBrowserDownloadUrl + " and try again.";
}

}  // namespace

std::string saved_profile_folder(const std::filesystem::path& data_dir) {
  return (data_dir / "browser-profile").string();
}

ExtractionSession::ExtractionSession(Runtime& runtime, EmitEvent emit,
                                     std::vector<std::string> browser_candidates,
                                     Result<std::string> sidecar_path, DiagnosticLine diagnostic)
    : runtime_(runtime),
      browser_candidates_(std::move(browser_candidates)),
      sidecar_path_(std::move(sidecar_path)),
      state_(std::make_shared<SessionState>(std::move(emit), std::move(diagnostic))) {}

ExtractionSession::~ExtractionSession() {
  stop();
  std::lock_guard lock(helper_mutex_);
  for (const auto& helper : helpers_) {
    if (auto process = helper.lock()) process->kill();
  }
}

Result<void> ExtractionSession::sign_in(const std::string& url, const std::string& profile) {
  const auto browser = platform::find_browser(browser_candidates_);
  if (!browser) return fail(missing_browser_text());
  make_data_folder_private(profile);
  return run_helper({"--sign-in", "--url", url, "--profile", profile, "--chrome-path", *browser});
}

Result<void> ExtractionSession::clear_profile(const std::string& profile) {
  // The sidecar deletes what it finds at the path; a link there would be removed alone,
  // leaving the signed-in profile it points to.
  if (auto secured = file::secure_own_folder(profile); !secured)
    return fail("Cannot clear the saved browser profile " + profile + ": " + secured.error());
  make_data_folder_private(profile);
  return run_helper({"--clear-profile", "--profile", profile});
}

Result<void> ExtractionSession::run_helper(const std::vector<std::string>& args) {
  if (!sidecar_path_) return fail("Failed to create sidecar: " + sidecar_path_.error());
  auto started = platform::start_process(*sidecar_path_, args, kLineLimits);
  if (!started) return fail("Failed to spawn sidecar: " + started.error());
  std::shared_ptr<platform::Process> process = std::move(started.value());
  {
    std::lock_guard lock(helper_mutex_);
    std::erase_if(helpers_, [](const auto& helper) { return helper.expired(); });
    helpers_.push_back(process);
  }
  return run_to_end(*process, *state_);
}

Result<void> ExtractionSession::start(const std::string& url, std::uint32_t max_pages,
                                      std::uint32_t max_images_per_page, Mode mode,
                                      const CrawlChoices& choices) {
  std::lock_guard serial(start_mutex_);
  const auto browser = platform::find_browser(browser_candidates_);
  if (!browser) return fail(missing_browser_text());
  if (!sidecar_path_) return fail("Failed to create sidecar: " + sidecar_path_.error());
  std::vector<std::string> args{
      "--url",
      url,
      "--max-pages",
      std::to_string(max_pages),
      "--max-images",
      std::to_string(max_images_per_page),
      mode == Mode::Headless ? "--headless" : "--headed",
      "--chrome-path",
      *browser,
  };
  if (!choices.scope.empty()) args.insert(args.end(), {"--scope", choices.scope});
  if (!choices.profile.empty()) {
    args.insert(args.end(), {"--profile", choices.profile});
    make_data_folder_private(choices.profile);
  }

  auto& state = *state_;
  std::uint64_t run = 0;
  std::vector<std::shared_ptr<platform::Process>> older;
  {
    std::lock_guard lock(state.slot_mutex);
    run = ++state.last_run;
    state.current_run.store(run);
    if (state.child) older.push_back(std::exchange(state.child, nullptr));
    if (auto stopped = state.stopped.lock()) older.push_back(std::move(stopped));
  }
  { std::lock_guard barrier(state.emit_mutex); }
  // One sidecar at a time: a replaced one could no longer be stopped, and neither could the
  // browser it drives.
  for (const auto& process : older) process->kill_and_wait();
  older.clear();

  auto started = platform::start_process(*sidecar_path_, args, kLineLimits);
  if (!started) {
    state.finish(run);
    return fail("Failed to spawn sidecar: " + started.error());
  }
  std::shared_ptr<platform::Process> process = std::move(started.value());
  {
    std::lock_guard lock(state.slot_mutex);
    // A stop that came while the sidecar was starting applies to it; leaving this scope kills
    // and reaps it.
    if (!state.is_current(run)) return {};
    state.child = process;
  }
  runtime_.spawn([state = state_, run, process] { RunReader(*state, run, *process).read(); });
  return {};
}

void ExtractionSession::stop() {
  auto& state = *state_;
  {
    std::lock_guard lock(state.slot_mutex);
    state.current_run.store(0);
    if (state.child) {
      state.child->kill();
      state.stopped = std::exchange(state.child, nullptr);
    }
  }
  std::lock_guard barrier(state.emit_mutex);  // an event being delivered right now is the last one
}

bool ExtractionSession::browser_installed() const {
  return platform::find_browser(browser_candidates_).has_value();
}

}  // namespace gd::extraction
