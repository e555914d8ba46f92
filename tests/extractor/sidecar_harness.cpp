/*
 * Starts the built extractor as a child process whose stdout and stderr arrive through pipes, and
 * gathers that output into a SidecarResult. The constructor spawns the child with an altered
 * environment; next_line and finish both drive pump, which polls the two pipes and appends stdout
 * bytes to out_buffer_ and stderr bytes to result_.stderr_text. next_line cuts finished lines from
 * the buffer and records each one in result_. finish is meant to come last: it drains output,
 * reaps the child and clears pid_, so the destructor does not signal it again.
 * browser_processes_under scans /proc for processes still tied to a temporary folder.
 */
#include "sidecar_harness.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX defines environ but does not require a header to declare it.
extern char** environ;

namespace gd::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSiteDir = std::string(GLIMMERDOCK_SOURCE_DIR) + "/tests/extractor/site";
const std::string kScripts = std::string(GLIMMERDOCK_SOURCE_DIR) + "/tests/extractor/";
const std::string kSidecar = std::string(GLIMMERDOCK_BUILD_DIR) + "/extractor";

// Stdin comes from /dev/null, so the child never waits for input; with a negative err_fd the child
// keeps the parent's stderr. The const_casts only adapt std::string storage to posix_spawn's char*
// arrays, which live until the call returns.
pid_t spawn(const std::vector<std::string>& words, const std::vector<std::string>& environment, int out_fd,
            int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno, so any nonzero value means no
  // child was started.
  if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
  return pid;
}

// Copies the parent's environment, dropping each entry whose name is changed, then appends the
// changes. With a change named TMPDIR, "TMPDIR=..." is dropped but "TMPDIRX=..." is kept, because
// the match includes the '='.
std::vector<std::string> environment_with(const Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : changes) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
  return result;
}

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps the pipe ends out of the child except as the stdout and stderr copies, since
  // dup2 clears the flag on the copy.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// A file that cannot be opened reads as empty, which covers /proc entries of processes that end
// during a scan.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

SiteServer::SiteServer() : SiteServer("serve_site.py", kSiteDir) {}

SiteServer::SiteServer(const std::string& script, const std::string& argument)
    : LocalServer(kScripts + script, {argument}) {}

std::vector<nlohmann::json> SidecarResult::records() const {
  std::vector<nlohmann::json> result;
  for (const auto& line : stdout_lines) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << "not JSON: " << line;
    if (!record.is_discarded()) result.push_back(std::move(record));
  }
  return result;
}

std::vector<nlohmann::json> SidecarResult::records_of(const std::string& type) const {
  std::vector<nlohmann::json> result;
  for (auto& record : records()) {
    if (record.value("type", "") == type) result.push_back(std::move(record));
  }
  return result;
}

std::vector<std::string> SidecarResult::images() const {
  std::vector<std::string> result;
  for (const auto& record : records_of("images")) {
    for (const auto& url : record.at("urls")) result.push_back(url.get<std::string>());
  }
  return result;
}

Sidecar::Sidecar(const std::vector<std::string>& args, const std::string& temp_dir,
                 const Environment& extra) {
  int out[2];
  int err[2];
  make_pipe(out);
  make_pipe(err);
  std::vector<std::string> words{kSidecar};
  words.insert(words.end(), args.begin(), args.end());
  Environment changes{{"TMPDIR", temp_dir}};
  changes.insert(changes.end(), extra.begin(), extra.end());
  pid_ = spawn(words, environment_with(changes), out[1], err[1]);
  // The parent closes its copies of the write ends; otherwise read would never return 0, and pump
  // would never see end of output after the child exits.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

// After finish pid_ is -1, so only a Sidecar that was never finished is killed and reaped here.
Sidecar::~Sidecar() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Reads what is available on stdout and stderr, waiting at most `timeout` for something;
// false once both have ended.
bool Sidecar::pump(std::chrono::milliseconds timeout) {
  // Ends already closed stay in the array as -1; poll ignores negative descriptors and reports no
  // events for them.
  pollfd watch[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // A timeout or a poll error counts as "not ended yet", so callers keep looping until their own
  // deadline.
  if (poll(watch, 2, static_cast<int>(timeout.count())) <= 0) return true;
  char chunk[65536];
  for (auto& one : watch) {
    if (one.fd < 0 || one.revents == 0) continue;
    // One read of at most 64 KiB per ready pipe per call; anything more waits for the next pump. A
    // hang-up also sets revents, and read then returns 0.
    const ssize_t got = read(one.fd, chunk, sizeof chunk);
    const bool is_out = one.fd == out_fd_;
    if (got <= 0) {
      close(one.fd);
      (is_out ? out_fd_ : err_fd_) = -1;
      continue;
    }
    (is_out ? out_buffer_ : result_.stderr_text).append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// A line already in the buffer is returned without reading. The deadline is fixed once, so
// repeated pumps cannot stretch the wait; a pump that brings only stderr simply loops again.
std::optional<std::string> Sidecar::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      result_.stdout_lines.push_back(line);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A zero timeout only hands out buffered lines, which finish depends on; once stdout has
    // ended, a trailing partial line stays in the buffer for finish.
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    if (!pump(left)) return std::nullopt;
  }
}

// Sends SIGKILL without reaping; finish or the destructor collects the exit.
void Sidecar::kill_hard() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

SidecarResult Sidecar::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Pumps in slices of at most 200 ms until both pipes end or the deadline passes.
  while (Clock::now() < deadline && pump(std::chrono::milliseconds(200))) {
  }
  while (next_line(std::chrono::milliseconds(0))) {
  }
  // Output that ends without a newline still becomes the last line.
  if (!out_buffer_.empty()) result_.stdout_lines.push_back(out_buffer_);
  out_buffer_.clear();
  // A pipe still open at the deadline means some holder of its write end is still running.
  if (out_fd_ >= 0 || err_fd_ >= 0) {
    ADD_FAILURE() << "the extractor did not end within " << timeout.count() << " ms";
    kill(pid_, SIGKILL);
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal leaves exit_code empty.
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  return result_;
}

// The Sidecar is destroyed before the TempDir, in reverse order of declaration, so the child is
// gone before its temporary folder is.
SidecarResult run_sidecar(const std::vector<std::string>& args) {
  const gd::test::TempDir temp;
  Sidecar sidecar(args, temp.path());
  return sidecar.finish(std::chrono::seconds(150));
}

std::vector<std::string> crawl_args(const std::string& url, unsigned max_pages, unsigned max_images) {
  return {"--url",
          url,
          "--max-pages",
          std::to_string(max_pages),
          "--max-images",
          std::to_string(max_images),
          "--headless",
          "--chrome-path",
          "/usr/bin/chromium"};
}

std::vector<pid_t> browser_processes_under(const std::string& temp_dir) {
  const std::string marker = temp_dir + "/extractor-";
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A zombie has given back everything; only living processes count.
    const std::string stat = read_whole(entry.path() / "stat");
    // The state letter follows the last ')', because the command name between the parentheses may
    // itself contain ')' or spaces: in "12 (a) b) Z 1" it is the 'Z' two characters after the last
    // ')'.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.substr(name_end + 2, 1) == "Z") continue;
    // The marker is searched across the NUL-separated cmdline and environ texts; an environ that
    // cannot be read comes back empty and matches nothing.
    if (read_whole(entry.path() / "cmdline").find(marker) != std::string::npos ||
        read_whole(entry.path() / "environ").find(marker) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

}  // namespace gd::testing
