/*
 * Spawns a Python script with its standard output piped back to the test. The first line the
 * script prints is read as a blank-separated list of ports. The process is signalled and reaped on
 * destruction, or at once when the start fails. The constructor returns only after at least one
 * port was read, so port() and url() work as soon as the object exists. stop() can run twice
 * because it zeroes pid_ and resets output_ after acting. closed_port() lets the kernel pick a
 * free loopback port, then closes the socket so nothing listens there.
 */
#include "support/local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>

// posix_spawn takes the environment explicitly, so the child gets the test process's own
// variables.
extern char** environ;

namespace gd::testing {
namespace {

// The first line `fd` carries, or none when it ends or stays silent until the deadline.
std::optional<std::string> first_line(int fd, std::chrono::seconds patience) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so each poll waits only for what is left of the whole patience,
  // however many bytes have already arrived.
  const auto deadline = Clock::now() + patience;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll is retried with the recomputed remaining time, not taken for
    // silence.
    if (ready < 0 && errno == EINTR) continue;
    char byte = 0;
    // A timeout, a poll error, end of file (read returns 0) and a read error all give no line.
    // Bytes of an unfinished line are dropped with it.
    if (ready <= 0 || read(fd, &byte, 1) != 1) return std::nullopt;
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

}  // namespace

LocalServer::LocalServer(const std::string& script, const std::vector<std::string>& arguments) {
  // Close-on-exec, so that programs a test starts later hold no end of this pipe.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null and writes its stdout into the pipe; its stderr stays the test's
  // own.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Debian's interpreter, not whatever shim comes first on PATH: the tests start many servers.
  std::vector<std::string> words{"/usr/bin/python3", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // argv[0] repeats the interpreter path, and the script path comes second, followed by the
  // caller's arguments.
  const int spawned = posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once so that only the child holds one. Otherwise first_line
  // would never see end of file if the server exited before printing.
  close(out[1]);
  output_ = out[0];
  if (spawned != 0) {
    // With pid_ zeroed, stop() only closes the pipe and signals no process.
    pid_ = 0;
    stop();
    throw std::runtime_error("cannot start python3");
  }
  const auto line = first_line(output_, std::chrono::seconds(20));
  std::istringstream ports(line.value_or(""));
  // Reads integers until the first non-number: "41231 41232" gives {41231, 41232}. A timeout or
  // end of file reads as an empty string, which gives no ports.
  for (int port = 0; ports >> port;) ports_.push_back(port);
  if (ports_.empty()) {
    stop();
    throw std::runtime_error("the server printed no port");
  }
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // waitpid blocks until the script has ended from the signal, so no zombie outlives the object.
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads its number back.
// Once the socket is closed, nothing listens on that port.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace gd::testing
