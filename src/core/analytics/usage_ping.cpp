#include "analytics/usage_ping.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "analytics/install_id.h"
#include "common/config.h"
#include "http/curl.h"

namespace gd::analytics {
namespace {

// The response body is never used: stop at its first byte, so the time limit covers
// only sending the request and receiving the headers.
std::size_t stop_at_body(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

void send_usage_ping(const std::filesystem::path& data_dir, const std::string& endpoint_base) {
  if (endpoint_base.empty()) return;
  const auto install_id = load_or_create_install_id(data_dir);
  if (!install_id) return;

  nlohmann::ordered_json body;
  body["arch"] = GD_BUILD_ARCH;
  body["install_id"] = *install_id;
  body["os"] = GD_BUILD_OS;
  body["version"] = config::kVersion;
  const std::string text = body.dump();

  http::ClientSettings settings;
  settings.total_timeout = std::chrono::seconds(5);
  const http::Easy easy = http::make_easy(settings);
  if (!easy) return;
  const http::Slist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers) return;
  const std::string url = endpoint_base + "/api/ping";
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &stop_at_body);
  curl_easy_perform(easy.get());
}

}  // namespace gd::analytics
