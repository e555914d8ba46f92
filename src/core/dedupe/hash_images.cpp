#include "dedupe/hash_images.h"

#include <asio/post.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "dedupe/fingerprint.h"
#include "http/client.h"

namespace gd::dedupe {
namespace {

constexpr std::size_t kInProgress = 6;
constexpr std::uint64_t kMaxBody = 25 * 1024 * 1024;

// The address is sent back as the Referer header, so it must be a valid header value.
bool is_header_value(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// Where the blocking-pool jobs leave their fingerprints. Shared with the jobs, so a job
// that finishes after the call has left (by an exception) still has a batch to wake.
struct Finished {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::optional<std::string>>> results;
  std::optional<http::Batch> batch;
};

}  // namespace

Result<std::vector<std::optional<std::string>>> hash_images(const std::vector<std::string>& urls,
                                                            asio::thread_pool& blocking,
                                                            const EmitEvent& emit) {
  try {
    std::vector<std::optional<std::string>> answers(urls.size());
    if (urls.empty()) return answers;

    auto finished = std::make_shared<Finished>();
    http::Settings settings;
    settings.user_agent = std::string(http::kFingerprintUserAgent);
    auto batch = http::Batch::create(std::move(settings));
    if (!batch) return fail("Cannot create the HTTP client for image fingerprints");
    finished->batch.emplace(std::move(batch).value());
    http::Batch& transfers = *finished->batch;
    // Jobs append without allocating, so a job cannot fail after its fingerprint is known.
    finished->results.reserve(urls.size());

    const std::size_t total = urls.size();
    std::size_t next = 0;
    std::size_t in_progress = 0;
    std::size_t done = 0;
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

    bool progressed = true;
    while (done < total) {
      while (in_progress < kInProgress && next < total) {
        const std::size_t index = next++;
        ++in_progress;
        const std::string& address = urls[index];
        if (text::starts_with_ascii_ci(address, "data:") || !is_header_value(address)) {
          finish(index, std::nullopt);
          progressed = true;
          continue;
        }
        http::Request request;
        request.url = address;
        request.referer = address;
        request.accept = http::Accept::AllButErrors4xx5xx;
        request.max_body = kMaxBody;
        transfers.start(index, std::move(request));
      }

      // Without progress the wait lasts until a socket event, libcurl's own timer or a job's wake().
      auto ended = transfers.wait(std::chrono::milliseconds(progressed ? 0 : 1000));
      progressed = false;
      for (auto& [index, outcome] : ended) {
        if (!outcome.ok()) {
          finish(index, std::nullopt);
          progressed = true;
          continue;
        }
        asio::post(blocking, [finished, index = index, body = std::move(outcome.body)]() mutable {
          std::optional<std::string> answer =
              fingerprint({reinterpret_cast<const unsigned char*>(body.data()), body.size()});
          std::string().swap(body);
          {
            std::lock_guard lock(finished->mutex);
            finished->results.emplace_back(index, std::move(answer));
          }
          finished->batch->wake();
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
    }
    return answers;
  } catch (const std::exception& e) {
    return fail(std::string("Fingerprinting images failed: ") + e.what());
  }
}

}  // namespace gd::dedupe
