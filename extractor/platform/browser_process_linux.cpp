// Process layout: we fork a keeper (through a short-lived intermediate, so that the keeper is
// not our child and its resource usage never counts as ours), and the keeper forks the
// browser. The keeper is a child subreaper, so every browser helper that loses its parent is
// reparented to it. It waits until our lifeline pipe reaches end of file (our exit, however it
// happens, SIGKILL included), then kills the browser and its helpers, waits until none is
// left (helpers re-create profile files for a while after the browser has gone), removes the
// profile and exits, which closes the pipe our shutdown() waits on.
#include "platform/browser_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "common/platform/file.h"

namespace gd::extractor {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole browser process tree within this, even if helpers ignore the pipe closing.
constexpr auto kKeeperKillLimit = std::chrono::seconds(10);
// A browser that reads none of our commands for this long is taken for hung.
constexpr auto kWriteLimit = std::chrono::seconds(10);
// Our shutdown waits this long for the keeper to report the profile removed.
constexpr auto kShutdownLimit = std::chrono::seconds(15);

using Fd = file::UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("creating a pipe: ") + std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string errno_text() { return std::strerror(errno); }

// Port 9 (discard) is on the browser's list of ports it never connects to.
constexpr const char* kNowhere = "http://127.0.0.1:9/";

// Where the browser keeps the key it encrypts cookies and passwords with. A throw-away profile
// needs no protection beyond its lifetime, and must never make a keyring ask the user anything;
// a saved one outlives the crawl, backups included.
enum class KeyStore {
  Basic,    // a constant key: the profile folder's mode is the only protection
  Desktop,  // the desktop's keyring where one runs (the browser's own choice), else Basic
};

std::vector<std::string> browser_arguments(const std::string& path, const std::string& profile, Window window,
                                           KeyStore key_store, const std::string& first_page) {
  std::vector<std::string> args = {
      path,
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile,
      "--no-first-run",
      "--no-default-browser-check",
      // A crawler contacts only the pages it loads and what they load: none of the browser's
      // own services (updates, sync, metrics, field trials, safe-browsing lists, network time,
      // suggestions) get a request.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-component-extensions-with-background-pages",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-field-trial-config",
      "--safebrowsing-disable-auto-update",
      "--no-pings",
      "--no-service-autorun",
      // Account checks and on-demand components have no switch of their own: their service
      // addresses are moved to a port the browser refuses to connect to, so they end at once.
      std::string("--gaia-url=") + kNowhere,
      std::string("--component-updater=url-source=") + kNowhere,
      "--disable-features=Translate,MediaRouter,DialMediaRouteProvider,OptimizationHints,"
      "OptimizationHintsFetching,OptimizationGuideModelDownloading,OptimizationTargetPrediction,"
      "AutofillServerCommunication,CertificateTransparencyComponentUpdater,NetworkTimeServiceQuerying,"
      "InterestFeedContentSuggestions,MediaDrmPreprovisioning",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--metrics-recording-only",
      "--use-mock-keychain",
      "--mute-audio",
      "--deny-permission-prompts",
      // Tabs we load in parallel would otherwise be throttled as background tabs.
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--window-size=1366,900",
  };
  if (key_store == KeyStore::Basic) args.emplace_back("--password-store=basic");
  if (window == Window::Headless) args.emplace_back("--headless=new");
  // The sandbox refuses to start as root; everyone else keeps it.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.push_back(first_page);
  return args;
}

// Our environment, with the temporary directory replaced by one of the browser's own: the
// browser leaves files there that only a clean exit removes, and we end it with SIGKILL.
std::vector<std::string> browser_environment(const std::string& temporary) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("TMPDIR=")) environment.emplace_back(*entry);
  }
  environment.push_back("TMPDIR=" + temporary);
  return environment;
}

// The browser's singleton socket goes to <TMPDIR>/.org.chromium.Chromium.XXXXXX/SingletonSocket
// (other vendors' names are shorter), and a socket path holds at most 107 bytes.
constexpr std::size_t kMaxTemporaryPath = 56;

// A fresh folder for the browser's temporary files, in ours when its path is short enough
// for the socket, else in /tmp.
Result<std::string> make_browser_temporary(const std::filesystem::path& ours) {
  std::string tried;
  for (const std::filesystem::path& base : {ours, std::filesystem::path("/tmp")}) {
    std::string pattern = (base / "extractor-tmp-XXXXXX").string();
    if (pattern.size() > kMaxTemporaryPath) continue;
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    tried += (tried.empty() ? "" : "; ") + pattern + ": " + std::strerror(errno);
  }
  return fail("creating the browser's temporary folder: " + (tried.empty() ? "no short path" : tried));
}

// Moves `fd` to `target` in a freshly forked child; the result is inheritable.
void place_fd(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

[[noreturn]] void exec_browser(const std::vector<std::string>& args,
                               const std::vector<std::string>& environment, int commands_in, int answers_out,
                               const std::string& log_path, pid_t keeper) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != keeper) ::_exit(127);
  // fds 3 and 4 may be taken by the pipe ends themselves: move both out of the way first.
  const int in_high = ::fcntl(commands_in, F_DUPFD_CLOEXEC, 10);
  const int out_high = ::fcntl(answers_out, F_DUPFD_CLOEXEC, 10);
  if (in_high < 0 || out_high < 0) ::_exit(127);
  place_fd(in_high, 3);
  place_fd(out_high, 4);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) place_fd(null_fd, 0);
  // The browser's diagnostics (bus and GPU warnings) must not reach our stderr, where they
  // would read as our own failures.
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) log_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (log_fd >= 0) {
    place_fd(log_fd, 1);
    place_fd(log_fd, 2);
  }
  ::signal(SIGPIPE, SIG_DFL);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// Our own children, found through /proc: helpers reparented to us and whatever the browser
// left behind in other process groups.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> result;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    std::getline(stat_file, line);
    // Fields after the command name, which may itself hold spaces and parentheses.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      result.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return result;
}

void reap_available() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// `removed`: the folders that go with the browser, the log's first.
[[noreturn]] void keeper_main(Pipe commands, Pipe answers, Pipe lifeline, Pipe finished,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& environment,
                              const std::vector<std::string>& removed) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Our caller reads our stdout and stderr to their end: the keeper must not hold them open.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int target : {0, 1, 2}) place_fd(null_fd, target);
  }
  commands.write.reset();
  answers.read.reset();
  lifeline.write.reset();
  finished.read.reset();
  const pid_t keeper = ::getpid();
  const std::string log_path = removed.front() + "/browser.log";
  const pid_t browser = ::fork();
  if (browser == 0)
    exec_browser(args, environment, commands.read.get(), answers.write.get(), log_path, keeper);
  commands.read.reset();
  answers.write.reset();

  // Until we are gone: the pipe reports end of file (POLLHUP) once our last copy closes.
  for (;;) {
    pollfd watch{lifeline.read.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, 500);
    reap_available();
    if (ready > 0) {
      char byte = 0;
      if (::read(lifeline.read.get(), &byte, 1) <= 0) break;
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
  }

  const auto deadline = Clock::now() + kKeeperKillLimit;
  for (;;) {
    if (browser > 0) ::kill(-browser, SIGKILL);
    for (pid_t child : children_of(keeper)) ::kill(child, SIGKILL);
    reap_available();
    if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    if (Clock::now() > deadline) break;
    ::usleep(50 * 1000);
  }
  std::error_code ec;
  for (const auto& folder : removed) std::filesystem::remove_all(folder, ec);
  ::_exit(0);
}

}  // namespace

struct BrowserProcess::State {
  Fd commands;  // we write, the browser reads (its fd 3)
  Fd answers;   // the browser writes (its fd 4), we read
  Fd lifeline;  // closing it tells the keeper to end everything
  Fd finished;  // reaches end of file when the keeper is done
  std::mutex write_mutex;
};

BrowserProcess::BrowserProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
BrowserProcess::BrowserProcess(BrowserProcess&&) noexcept = default;
BrowserProcess& BrowserProcess::operator=(BrowserProcess&& other) noexcept {
  if (this != &other) {
    shutdown();
    state_ = std::move(other.state_);
  }
  return *this;
}
BrowserProcess::~BrowserProcess() { shutdown(); }

Result<BrowserProcess> BrowserProcess::launch(const std::string& browser_path, Window window,
                                              const ProfileLock* saved, const std::string& first_page) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  auto temporary = make_browser_temporary(base);
  if (!temporary) return fail(temporary.error());
  std::vector<std::string> removed{*temporary};
  std::string profile;
  if (saved != nullptr) {
    profile = saved->profile();
  } else {
    std::string profile_template = (base / "extractor-profile-XXXXXX").string();
    if (::mkdtemp(profile_template.data()) == nullptr) {
      const std::string cause = errno_text();
      std::filesystem::remove_all(*temporary, ec);
      return fail("creating a browser profile in " + profile_template + ": " + cause);
    }
    profile = profile_template;
    removed.push_back(profile);
  }
  auto remove_all = [&] {
    for (const auto& folder : removed) std::filesystem::remove_all(folder, ec);
  };
  const auto args = browser_arguments(browser_path, profile, window,
                                      saved != nullptr ? KeyStore::Desktop : KeyStore::Basic, first_page);
  const auto environment = browser_environment(*temporary);

  auto commands = make_pipe();
  auto answers = make_pipe();
  auto lifeline = make_pipe();
  auto finished = make_pipe();
  for (const auto* pipe : {&commands, &answers, &lifeline, &finished}) {
    if (!*pipe) {
      remove_all();
      return fail("starting the browser " + browser_path + ": " + pipe->error());
    }
  }

  // The keeper inherits the profile's lock with every other descriptor we hold, and holds
  // it until the browser has ended.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    remove_all();
    return fail("starting the browser " + browser_path + ": " + errno_text());
  }
  if (intermediate == 0) {
    if (::fork() == 0) {
      keeper_main(std::move(*commands), std::move(*answers), std::move(*lifeline), std::move(*finished), args,
                  environment, removed);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }

  auto state = std::make_unique<State>();
  ::fcntl(commands->write.get(), F_SETFL, ::fcntl(commands->write.get(), F_GETFL) | O_NONBLOCK);
  state->commands = std::move(commands->write);
  state->answers = std::move(answers->read);
  state->lifeline = std::move(lifeline->write);
  state->finished = std::move(finished->read);
  return BrowserProcess(std::move(state));
}

Result<std::size_t> BrowserProcess::read(std::span<char> buffer, std::chrono::milliseconds timeout) {
  if (!state_ || state_->answers.get() < 0) return fail("reading from the browser: the pipe is closed");
  pollfd watch{state_->answers.get(), POLLIN, 0};
  const int ready = ::poll(&watch, 1, static_cast<int>(timeout.count()));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return std::size_t{0};
  if (ready < 0) return fail("reading from the browser: " + errno_text());
  for (;;) {
    const ssize_t got = ::read(state_->answers.get(), buffer.data(), buffer.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return fail("reading from the browser: the browser closed its pipe");
    if (errno != EINTR) return fail("reading from the browser: " + errno_text());
  }
}

Result<void> BrowserProcess::write(std::string_view data) {
  if (!state_) return fail("writing to the browser: the pipe is closed");
  std::lock_guard lock(state_->write_mutex);
  if (state_->commands.get() < 0) return fail("writing to the browser: the pipe is closed");
  // The pipe end is non-blocking: a browser that stops reading costs us a bounded wait.
  const auto deadline = Clock::now() + kWriteLimit;
  while (!data.empty()) {
    const ssize_t put = ::write(state_->commands.get(), data.data(), data.size());
    if (put >= 0) {
      data.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) return fail("the browser has closed the connection");
    if (errno != EAGAIN) return fail("writing to the browser: " + errno_text());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watch{state_->commands.get(), POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) == 0) {
      return fail("writing to the browser: the browser has stopped reading");
    }
  }
  return {};
}

void BrowserProcess::shutdown() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->write_mutex);
    state_->commands.reset();
  }
  state_->lifeline.reset();
  if (state_->finished.get() >= 0) {
    const auto deadline = Clock::now() + kShutdownLimit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd watch{state_->finished.get(), POLLIN, 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char byte = 0;
      if (::read(state_->finished.get(), &byte, 1) <= 0) break;
    }
  }
  state_->finished.reset();
  state_->answers.reset();
  state_.reset();
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : profile_(std::move(other.profile_)), fd_(std::exchange(other.fd_, -1)) {}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    profile_ = std::move(other.profile_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// flock() locks belong to the open file, so a forked keeper that keeps the descriptor keeps
// the lock, and the lock ends with the last process that holds it, however that ends.
Result<int> open_lock(const std::string& profile) {
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return fail("creating the browser profile " + profile + ": " + ec.message());
  std::filesystem::permissions(profile, std::filesystem::perms::owner_all, ec);
  const std::string path = profile + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("opening " + path + ": " + errno_text());
  return fd;
}

}  // namespace

Result<std::optional<ProfileLock>> ProfileLock::try_take(const std::string& profile) {
  auto fd = open_lock(profile);
  if (!fd) return fail(fd.error());
  Fd owner(*fd);
  while (::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<ProfileLock>();
    if (errno != EINTR) return fail("locking the browser profile " + profile + ": " + errno_text());
  }
  return std::optional<ProfileLock>(ProfileLock(profile, owner.release()));
}

Result<ProfileLock> ProfileLock::take(const std::string& profile) {
  auto fd = open_lock(profile);
  if (!fd) return fail(fd.error());
  Fd owner(*fd);
  while (::flock(owner.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail("locking the browser profile " + profile + ": " + errno_text());
  }
  return ProfileLock(profile, owner.release());
}

Result<void> check_browser(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return fail("browser not found at " + path);
  }
  if (::access(path.c_str(), X_OK) != 0)
    return fail("cannot start the browser at " + path + ": permission denied");
  return {};
}

}  // namespace gd::extractor
