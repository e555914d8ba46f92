#include "support/image_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "http/client.h"

extern char** environ;

namespace gd::test {

ImageServer::ImageServer(const std::string& image_dir, int count) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string script = std::string(GLIMMERDOCK_SOURCE_DIR) + "/tests/probe/probe_server.py";
  std::vector<std::string> args{"/usr/bin/python3", script, image_dir, std::to_string(count)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string line;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  std::istringstream ports(line);
  for (int port = 0; ports >> port;) bases_.push_back("http://127.0.0.1:" + std::to_string(port));
  if (bases_.empty()) throw std::runtime_error("the server printed no port");
}

ImageServer::~ImageServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ImageServer::url(const std::string& path, std::size_t port) const {
  return bases_.at(port) + path;
}

nlohmann::json ImageServer::stats() const {
  auto client = http::Client::create({});
  if (!client) throw std::runtime_error(client.error());
  http::Request request;
  request.url = url("/stats");
  const http::Outcome outcome = client->send(request);
  if (!outcome.ok()) throw std::runtime_error(outcome.detail);
  return nlohmann::json::parse(outcome.body);
}

}  // namespace gd::test
