// Runs tests/probe/probe_server.py over a folder of pictures on free ports of 127.0.0.1 for
// the object's lifetime: the real HTTP server the measuring and originals tests share.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/local_server.h"

namespace gd::test {

class ImageServer : public gd::testing::LocalServer {
 public:
  explicit ImageServer(const std::string& image_dir, int count = 1);

  // The server's /stats: the most requests served at once and the Range headers per path.
  nlohmann::json stats() const;
};

}  // namespace gd::test
