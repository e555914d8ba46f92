// A Python stand-in server run by a test, and a port where nothing listens. The server is
// started with its script and arguments and prints its port on its first output line; the
// destructor stops it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace gd::testing {

class LocalServer {
 public:
  // Throws when the server cannot start or prints no port.
  LocalServer(const std::string& script, const std::vector<std::string>& arguments);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void stop();

  pid_t pid_ = 0;
  FILE* output_ = nullptr;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (free a moment ago).
int closed_port();

}  // namespace gd::testing
