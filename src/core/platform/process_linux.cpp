#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/platform/file.h"
#include "platform/process.h"
#include "platform/sys_linux.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace gd::platform {

sys::Calls& sys::calls() {
  static Calls table{::posix_spawn, ::read, ::poll, ::waitpid};
  return table;
}

namespace {

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

using file::UniqueFd;

class SpawnActions {
 public:
  SpawnActions() {
    error_ = posix_spawn_file_actions_init(&actions_);
    initialised_ = error_ == 0;
  }
  ~SpawnActions() {
    if (initialised_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Standard input reads as empty: the headless runner's standard input carries its commands,
  // and the child must not take them.
  void redirect(int out_fd, int err_fd) {
    if (error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
    if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
  }
  int error() const { return error_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool initialised_ = false;
  int error_ = 0;
};

class SpawnAttributes {
 public:
  // The child leads a process group of its own, so that a kill reaches the browser it starts
  // too; it starts with no blocked signal and default handlers, whatever the back end
  // ignores (SIGPIPE, typically).
  SpawnAttributes() {
    error_ = posix_spawnattr_init(&attributes_);
    initialised_ = error_ == 0;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error_ == 0) {
      error_ = posix_spawnattr_setflags(
          &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error_ == 0) error_ = posix_spawnattr_setpgroup(&attributes_, 0);
    if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
  }
  ~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool initialised_ = false;
  int error_ = 0;
};

// Cuts one stream into lines, keeping at most `limit` bytes of each.
class LineSplitter {
 public:
  LineSplitter(Stream stream, std::size_t limit) : stream_(stream), limit_(limit) {}

  void feed(std::string_view chunk, std::deque<ProcessEvent>& out) {
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      keep(chunk.substr(0, newline));
      if (newline == std::string_view::npos) return;
      if (!truncated_ && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      emit(out);
      chunk.remove_prefix(newline + 1);
    }
  }

  // The stream has ended: a last line without a line break still counts.
  void finish(std::deque<ProcessEvent>& out) {
    if (!partial_.empty() || truncated_) emit(out);
  }

 private:
  void keep(std::string_view piece) {
    const auto room = limit_ - partial_.size();
    if (piece.size() > room) truncated_ = true;
    partial_.append(piece.substr(0, room));
  }

  void emit(std::deque<ProcessEvent>& out) {
    out.emplace_back(OutputLine{stream_, std::move(partial_)});
    partial_ = std::string();
    truncated_ = false;
  }

  Stream stream_;
  std::size_t limit_;
  std::string partial_;
  bool truncated_ = false;
};

// poll fails here only for want of kernel memory; waiting a little and trying again is all
// there is to do.
int poll_retrying(pollfd* fds, nfds_t count) {
  for (;;) {
    const int ready = sys::calls().poll(fds, count, -1);
    if (ready >= 0) return ready;
    if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class LinuxProcess final : public Process {
 public:
  LinuxProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err, LineLimits limits)
      : pid_(pid),
        pidfd_(std::move(pidfd)),
        pipes_{Pipe{std::move(out), LineSplitter(Stream::Stdout, limits.stdout_bytes)},
               Pipe{std::move(err), LineSplitter(Stream::Stderr, limits.stderr_bytes)}} {}

  ~LinuxProcess() override { kill_and_wait(); }
  LinuxProcess(const LinuxProcess&) = delete;
  LinuxProcess& operator=(const LinuxProcess&) = delete;

  std::optional<ProcessEvent> next() override {
    while (pending_.empty()) {
      if (exit_queued_) return std::nullopt;
      if (reaped()) {
        queue_exit();
        continue;
      }
      std::array<pollfd, 3> fds{};
      std::array<Pipe*, 2> polled{};
      nfds_t count = 0;
      for (auto& pipe : pipes_) {
        if (!pipe.fd.valid()) continue;
        polled[count] = &pipe;
        fds[count++] = pollfd{pipe.fd.get(), POLLIN, 0};
      }
      const nfds_t pipe_count = count;
      fds[count++] = pollfd{pidfd_.get(), POLLIN, 0};
      poll_retrying(fds.data(), count);
      for (nfds_t i = 0; i < pipe_count; ++i) {
        if (fds[i].revents != 0) read_once(*polled[i]);
      }
      if (fds[pipe_count].revents != 0) reap();
    }
    auto event = std::move(pending_.front());
    pending_.pop_front();
    return event;
  }

  void kill() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;  // the pid may already belong to another process
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case the child left its process group
  }

  void kill_and_wait() override {
    kill();
    while (!reap()) {
      pollfd exited{pidfd_.get(), POLLIN, 0};
      poll_retrying(&exited, 1);
    }
  }

 private:
  struct Pipe {
    UniqueFd fd;
    LineSplitter lines;
  };
  enum class ReadOutcome { Data, Empty, Closed };

  bool reaped() {
    std::lock_guard lock(mutex_);
    return reaped_;
  }

  // Collects the child's exit status if it has ended; true once it is reaped.
  bool reap() {
    std::lock_guard lock(mutex_);
    if (reaped_) return true;
    int status = 0;
    pid_t result = 0;
    do {
      result = sys::calls().waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    reaped_ = true;
    // A failed wait (ECHILD: the application set SIGCHLD to be ignored, so the kernel reaped
    // it) leaves the code unknown.
    if (result == pid_ && WIFEXITED(status)) code_ = WEXITSTATUS(status);
    return true;
  }

  ReadOutcome read_once(Pipe& pipe) {
    ssize_t count = 0;
    do {
      count = sys::calls().read(pipe.fd.get(), buffer_.data(), buffer_.size());
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
      pipe.lines.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(count)), pending_);
      return ReadOutcome::Data;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::Empty;
    // End of the stream, or a read error, which ends it just the same.
    pipe.lines.finish(pending_);
    pipe.fd.reset();
    return ReadOutcome::Closed;
  }

  // Everything the child wrote before it ended is in the pipes now. A process it started may
  // hold the pipes open and keep writing, so reading stops when they are empty, and after at
  // most 1 MiB (the largest pipe buffer Linux allows), never at their end.
  void queue_exit() {
    constexpr std::size_t kDrainLimit = std::size_t{1} << 20;
    for (auto& pipe : pipes_) {
      std::size_t drained = 0;
      while (pipe.fd.valid() && drained < kDrainLimit && read_once(pipe) == ReadOutcome::Data) {
        drained += buffer_.size();
      }
      if (pipe.fd.valid()) {
        pipe.lines.finish(pending_);
        pipe.fd.reset();
      }
    }
    std::lock_guard lock(mutex_);
    pending_.emplace_back(Exited{code_});
    exit_queued_ = true;
  }

  const pid_t pid_;
  const UniqueFd pidfd_;
  std::array<Pipe, 2> pipes_;
  std::array<char, 64 * 1024> buffer_{};
  std::deque<ProcessEvent> pending_;
  bool exit_queued_ = false;

  std::mutex mutex_;  // the reader, kill() and kill_and_wait() meet here
  bool reaped_ = false;
  std::optional<int> code_;
};

// glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call goes through syscall().
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

Result<std::shared_ptr<Process>> start_process(const std::string& program,
                                               const std::vector<std::string>& args, LineLimits limits) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0)
    return fail("cannot create a pipe for " + program + ": " + os_error(errno));
  UniqueFd out_read(out[0]);
  UniqueFd out_write(out[1]);
  if (::pipe2(err.data(), O_CLOEXEC) != 0)
    return fail("cannot create a pipe for " + program + ": " + os_error(errno));
  UniqueFd err_read(err[0]);
  UniqueFd err_write(err[1]);
  // The reader drains the pipes after the child has ended without waiting for their end.
  if (!set_nonblocking(out_read.get()) || !set_nonblocking(err_read.get())) {
    return fail("cannot configure the pipes for " + program + ": " + os_error(errno));
  }

  SpawnActions actions;
  actions.redirect(out_write.get(), err_write.get());
  if (actions.error() != 0)
    return fail("cannot prepare to start " + program + ": " + os_error(actions.error()));
  SpawnAttributes attributes;
  if (attributes.error() != 0) {
    return fail("cannot prepare to start " + program + ": " + os_error(attributes.error()));
  }

  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.push_back(program);
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      sys::calls().spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawned != 0) return fail("cannot start " + program + ": " + os_error(spawned));
  out_write.reset();
  err_write.reset();

  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.valid()) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("cannot watch " + program + ": " + os_error(error));
  }
  return std::shared_ptr<Process>(std::make_shared<LinuxProcess>(pid, std::move(pidfd), std::move(out_read),
                                                                 std::move(err_read), limits));
}

}  // namespace gd::platform
