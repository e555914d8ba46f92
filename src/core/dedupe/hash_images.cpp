#include "dedupe/hash_images.h"

#include <asio/post.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "dedupe/fingerprint.h"
#include "http/curl.h"

namespace gd::dedupe {
namespace {

constexpr std::size_t kInProgress = 6;
constexpr std::size_t kMaxBody = 25 * 1024 * 1024;
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Glimmerdock)";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct Transfer {
  std::size_t index = 0;
  Url url;  // must outlive the easy handle that points at it
  http::Easy easy;
  std::vector<unsigned char> body;
};

// Aborts the transfer as soon as the body passes the cap, so memory stays bounded by it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > kMaxBody - transfer->body.size()) return 0;
  if (transfer->body.empty()) {
    curl_off_t expected = -1;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0 && static_cast<std::size_t>(expected) <= kMaxBody) {
      transfer->body.reserve(static_cast<std::size_t>(expected));
    }
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  return length;
}

// The address is sent back as the Referer header, so it must be a valid header value.
bool is_header_value(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// Null when the address cannot be requested at all (no scheme, not a URL, not a header value).
std::unique_ptr<Transfer> prepare(const std::string& address, std::size_t index,
                                  const http::ClientSettings& settings) {
  if (text::starts_with_ascii_ci(address, "data:") || !is_header_value(address)) return nullptr;
  auto transfer = std::make_unique<Transfer>();
  transfer->index = index;
  transfer->url.reset(curl_url());
  if (!transfer->url || curl_url_set(transfer->url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  transfer->easy = http::make_easy(settings);
  CURL* easy = transfer->easy.get();
  if (easy == nullptr) return nullptr;
  curl_easy_setopt(easy, CURLOPT_CURLU, transfer->url.get());
  curl_easy_setopt(easy, CURLOPT_REFERER, address.c_str());
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  return transfer;
}

// Where the blocking-pool jobs leave their fingerprints. Shared with the jobs, so a job
// that finishes after the call has left (by an exception) still has a multi handle to wake.
struct Finished {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::optional<std::string>>> results;
  http::Multi multi;
};

}  // namespace

Result<std::vector<std::optional<std::string>>> hash_images(const std::vector<std::string>& urls,
                                                            asio::thread_pool& blocking,
                                                            const EmitEvent& emit) {
  try {
    std::vector<std::optional<std::string>> answers(urls.size());
    if (urls.empty()) return answers;

    auto finished = std::make_shared<Finished>();
    finished->multi = http::make_multi();
    if (!finished->multi) return fail("Cannot create the HTTP client for image fingerprints");
    // Jobs append without allocating, so a job cannot fail after its fingerprint is known.
    finished->results.reserve(urls.size());
    CURLM* multi = finished->multi.get();
    const http::ClientSettings settings{kUserAgent, std::chrono::milliseconds(15000), 10};

    const std::size_t total = urls.size();
    std::size_t next = 0;
    std::size_t in_progress = 0;
    std::size_t done = 0;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::vector<std::pair<std::size_t, std::optional<std::string>>> ready;

    const auto finish = [&](std::size_t index, std::optional<std::string> answer) {
      answers[index] = std::move(answer);
      --in_progress;
      ++done;
      try {
        emit(events::kHashProgress, nlohmann::ordered_json{{"done", static_cast<std::uint32_t>(done)},
                                                           {"total", static_cast<std::uint32_t>(total)}});
      } catch (...) {  // events are fire and forget
      }
    };

    while (done < total) {
      bool progressed = false;
      while (in_progress < kInProgress && next < total) {
        const std::size_t index = next++;
        ++in_progress;
        auto transfer = prepare(urls[index], index, settings);
        if (!transfer || curl_multi_add_handle(multi, transfer->easy.get()) != CURLM_OK) {
          finish(index, std::nullopt);
          progressed = true;
          continue;
        }
        CURL* easy = transfer->easy.get();
        transfers.emplace(easy, std::move(transfer));
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const CURLcode code = message->data.result;
        const auto it = transfers.find(message->easy_handle);
        if (it == transfers.end()) continue;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        transfers.erase(it);
        curl_multi_remove_handle(multi, transfer->easy.get());
        long status = 0;
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || (status >= 400 && status <= 599)) {
          finish(transfer->index, std::nullopt);
          progressed = true;
          continue;
        }
        asio::post(blocking, [finished, index = transfer->index, body = std::move(transfer->body)]() mutable {
          std::optional<std::string> answer = fingerprint(body);
          std::vector<unsigned char>().swap(body);
          {
            std::lock_guard lock(finished->mutex);
            finished->results.emplace_back(index, std::move(answer));
          }
          curl_multi_wakeup(finished->multi.get());
        });
      }

      {
        std::lock_guard lock(finished->mutex);
        for (auto& result : finished->results) ready.push_back(std::move(result));
        finished->results.clear();
      }
      for (auto& [index, answer] : ready) finish(index, std::move(answer));
      progressed = progressed || !ready.empty();
      ready.clear();

      // A wake-up from a job, a socket event or curl's own timer ends the wait early.
      if (!progressed && done < total) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    return answers;
  } catch (const std::exception& e) {
    return fail(std::string("Fingerprinting images failed: ") + e.what());
  }
}

}  // namespace gd::dedupe
