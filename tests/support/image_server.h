// Runs tests/probe/probe_server.py over a folder of pictures on free ports of 127.0.0.1 for
// the object's lifetime: the real HTTP server the measuring and originals tests share.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gd::test {

class ImageServer {
 public:
  explicit ImageServer(const std::string& image_dir, int count = 1);
  ~ImageServer();
  ImageServer(const ImageServer&) = delete;
  ImageServer& operator=(const ImageServer&) = delete;

  // "http://127.0.0.1:PORT" of server `port`, then `path`.
  std::string url(const std::string& path, std::size_t port = 0) const;

  // The server's /stats: the most requests served at once and the Range headers per path.
  nlohmann::json stats() const;

 private:
  pid_t pid_ = -1;
  std::vector<std::string> bases_;
};

}  // namespace gd::test
