// Owners for libcurl handles and the settings every client of the back end shares:
// http and https only (redirects included), a redirect cap and a whole-request time limit.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace gd::http {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct ClientSettings {
  // Absent: libcurl sends no User-Agent header at all.
  std::optional<std::string> user_agent;
  // Counted from sending the request until the body has been read completely.
  std::chrono::milliseconds total_timeout{15000};
  long max_redirects = 10;
};

// Initialises libcurl once per process (thread-safe); every factory below calls it.
void ensure_global_init();

// A new easy handle with the shared settings applied: only http and https, for the
// first request and for every redirect, so nothing local (file:) is ever read; no
// signals (handles are used from worker threads). Null only when libcurl is out of memory.
Easy make_easy(const ClientSettings& settings);

// Applies the shared settings to an existing handle, e.g. after curl_easy_reset.
void apply_settings(CURL* handle, const ClientSettings& settings);

Multi make_multi();

}  // namespace gd::http
