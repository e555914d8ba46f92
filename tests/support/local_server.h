// A Python stand-in server run by a test, and a port where nothing listens. The server is
// started with its script and arguments and prints its ports (one or more, separated by
// blanks) on its first output line; the destructor stops it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace gd::testing {

class LocalServer {
 public:
  // Throws when the server cannot start or prints no port within 20 seconds.
  LocalServer(const std::string& script, const std::vector<std::string>& arguments);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // The server's `index`th port, in the order it printed them.
  int port(std::size_t index = 0) const { return ports_.at(index); }
  // "http://127.0.0.1:PORT" of that port, then `path`.
  std::string base(std::size_t index = 0) const { return "http://127.0.0.1:" + std::to_string(port(index)); }
  std::string url(const std::string& path, std::size_t index = 0) const { return base(index) + path; }

 private:
  void stop();

  pid_t pid_ = 0;
  // Kept open while the server runs, so that whatever it prints later finds a reader.
  int output_ = -1;
  std::vector<int> ports_;
};

// A port on 127.0.0.1 that nothing listens on (free a moment ago).
int closed_port();

}  // namespace gd::testing
