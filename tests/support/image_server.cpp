/*
 * Starts the probe server script with an image folder and a count as its two arguments, and reads
 * the server's /stats page back as JSON through the project's own HTTP client.
 */
#include "support/image_server.h"

#include <stdexcept>

#include "http/client.h"

namespace gd::test {

ImageServer::ImageServer(const std::string& image_dir, int count)
    : LocalServer(std::string(GLIMMERDOCK_SOURCE_DIR) + "/tests/probe/probe_server.py",
                  {image_dir, std::to_string(count)}) {}

// A new client is made for each call. A client that cannot be built, or a request that does not
// succeed, is thrown as runtime_error carrying its text. A body that is not JSON throws from
// parse.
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
