#include "analytics/usage_ping.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "analytics/install_id.h"
#include "common/config.h"
#include "http/client.h"

namespace gd::analytics {

void send_usage_ping(const std::filesystem::path& data_dir, const std::string& endpoint_base) {
  if (endpoint_base.empty()) return;
  const auto install_id = load_or_create_install_id(data_dir);
  if (!install_id) return;

  nlohmann::ordered_json body;
  body["arch"] = GD_BUILD_ARCH;
  body["install_id"] = *install_id;
  body["os"] = GD_BUILD_OS;
  body["version"] = config::kVersion;

  http::Settings settings;
  settings.total_timeout = std::chrono::seconds(5);
  auto client = http::Client::create(std::move(settings));
  if (!client) return;
  http::Request request;
  request.url = endpoint_base + "/api/ping";
  request.method = http::Method::Post;
  request.body = body.dump();
  request.headers = {"Content-Type: application/json"};
  request.accept = http::Accept::Any;
  // The response body is never used: stop at its first byte, so the time limit covers
  // only sending the request and receiving the headers.
  request.on_body = [](std::string_view) { return http::Next::Stop; };
  static_cast<void>(client->send(request));
}

}  // namespace gd::analytics
