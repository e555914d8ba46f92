/*
 * Makes libcurl handles that all carry the same client policy. Every factory first runs a one-time
 * global init for the process. apply_settings then sets the scheme limits, redirect cap, time
 * limit and user agent on an easy handle.
 */
#include "http/curl.h"

#include <mutex>

namespace gd::http {

void ensure_global_init() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until curl_global_init has returned, so no
  // handle is created before global init finishes.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_settings(CURL* handle, const ClientSettings& settings) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.max_redirects);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (settings.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent->c_str());
}

Easy make_easy(const ClientSettings& settings) {
  ensure_global_init();
  Easy handle(curl_easy_init());
  if (handle) apply_settings(handle.get(), settings);
  return handle;
}

Multi make_multi() {
  ensure_global_init();
  return Multi(curl_multi_init());
}

}  // namespace gd::http
