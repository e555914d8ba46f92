/*
 * Retries one image fetch under an http::RetryBudget, logging each decision and sleeping on a
 * process-wide wait that begin_closing can cut short. Once closing is set it stays set, so every
 * later wait_for returns at once.
 */
#include "download/polite.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace gd::download::detail {
namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
std::atomic<bool> g_closing{false};

}  // namespace

Waited wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(g_mutex);
  const bool closed = g_wake.wait_for(lock, duration, [] { return g_closing.load(); });
  return closed ? Waited::Closing : Waited::Fully;
}

void begin_closing() {
  {
    std::lock_guard lock(g_mutex);
    // Set under the mutex so that a waiter cannot check the predicate, miss the change and then
    // sleep through the notify.
    g_closing = true;
  }
  g_wake.notify_all();
}

bool closing() { return g_closing; }

Result<void, FetchError> fetch_politely(DownloadClient& client, std::string_view url, ContentTypeCheck check,
                                        BodySink& sink, const LogLine& log) {
  using Action = http::RetryDecision::Action;
  http::RetryBudget budget;
  for (;;) {
    // Each try goes through ImageRequest::begin, which restarts the sink, so a retry writes from
    // the start.
    auto fetched = client.fetch_image(url, check, sink);
    if (fetched) return fetched;
    const FetchError& error = fetched.error();
    const auto decision =
        budget.after(http::TryResult{error.retry, static_cast<int>(error.status), error.retry_after},
                     std::chrono::system_clock::now());
    const std::string reason = "the server asked to slow down (" + std::to_string(error.status) + ")";
    switch (decision.action) {
      case Action::Stop:
        return fetched;
      case Action::GiveUp:
        log("Not waiting " + std::to_string(decision.wait.count()) + " s: " + reason);
        return fetched;
      case Action::RetryNow:
        log("Trying again: the connection broke off (" + error.detail + ")");
        break;
      case Action::RetryAfter:
        log("Waiting " + std::to_string(decision.wait.count()) + " s: " + reason);
        // Closing during the wait ends the fetch with the last try's error rather than another
        // try.
        if (wait_for(decision.wait) == Waited::Closing) return fetched;
        break;
    }
  }
}

}  // namespace gd::download::detail
