/*
 * Speaks the DevTools protocol over the browser pipe, where each JSON message ends with a NUL
 * byte. A reader thread started by the constructor splits the byte stream into messages and hands
 * each to dispatch, which routes it by kind. Answers fill the pending slot that call() made for
 * their id and wake the waiting caller. Events go to the handler registered for their sessionId.
 * State is shared between callers and the reader under one mutex, and closed is set once the
 * reader stops, which fails every waiting and later call.
 */
#include "devtools.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace gd::extractor {
namespace {

using nlohmann::json;

// A message above this is dropped unread, so one hostile page cannot exhaust our memory; our
// own page scripts keep their answers far below it.
constexpr std::size_t kMaxMessage = 24u << 20;
// Buffers that grew for a large message are given back above this.
constexpr std::size_t kKeptCapacity = 1u << 20;
// Each read waits at most this long, so the loop sees stopping within about 200 ms and the
// destructor's join stays short.
constexpr auto kReadSlice = std::chrono::milliseconds(200);

// Rounds up to whole seconds: 1500 ms gives "2 s" and 1 ms gives "1 s".
std::string seconds_text(std::chrono::milliseconds timeout) {
  return std::to_string((timeout.count() + 999) / 1000) + " s";
}

}  // namespace

struct DevTools::State {
  explicit State(BrowserProcess& process) : browser(process) {}

  BrowserProcess& browser;
  std::mutex mutex;
  std::condition_variable answered;
  int next_id = 0;
  // An id maps to nullopt until its answer arrives; only call() adds entries, so answers to send()
  // find no slot.
  std::map<int, std::optional<json>> pending;
  // The empty key holds events without a sessionId, which are browser-level events.
  std::map<std::string, std::shared_ptr<EventHandler>> handlers;
  bool closed = false;
  std::atomic<bool> stopping{false};
  std::thread reader;

  void dispatch(const std::string& text);
  void read_loop();
  Result<void> post(int id, const std::string& method, json params, const std::string& session);
};

void DevTools::State::dispatch(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  // Any message with an integer id counts as an answer. One whose slot was already erased, after a
  // timeout or from send(), is dropped.
  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    std::lock_guard lock(mutex);
    if (auto slot = pending.find(id->get<int>()); slot != pending.end()) {
      slot->second = std::move(message);
      answered.notify_all();
    }
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  const auto session = message.find("sessionId");
  const std::string key = session != message.end() && session->is_string() ? session->get<std::string>() : "";
  // The handler is copied out under the lock and run after it is released. A handler can therefore
  // call listen() or forget(), and the shared_ptr keeps it alive even if forget() removes it
  // meanwhile.
  std::shared_ptr<EventHandler> handler;
  {
    std::lock_guard lock(mutex);
    if (auto found = handlers.find(key); found != handlers.end()) handler = found->second;
  }
  if (!handler) return;
  static const json kNoParams = json::object();
  const auto params = message.find("params");
  (*handler)(method->get<std::string>(), params != message.end() ? *params : kNoParams);
}

void DevTools::State::read_loop() {
  std::string buffer;
  std::array<char, 64 * 1024> chunk{};
  bool skipping = false;
  while (!stopping.load()) {
    auto got = browser.read(chunk, kReadSlice);
    if (!got) break;
    std::string_view data(chunk.data(), *got);
    // A message can span several reads or share one read with others, so pieces gather in buffer
    // up to each NUL.
    while (!data.empty()) {
      const auto end = data.find('\0');
      const auto piece = data.substr(0, end);
      if (!skipping) buffer.append(piece);
      // Once a message passes 24 MiB, the rest of it up to its NUL is skipped instead of stored.
      if (buffer.size() > kMaxMessage) {
        std::fprintf(stderr, "extractor: dropped a DevTools message larger than %zu bytes\n", kMaxMessage);
        buffer.clear();
        skipping = true;
      }
      if (end == std::string_view::npos) break;
      data.remove_prefix(end + 1);
      if (!skipping) {
        try {
          dispatch(buffer);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "extractor: ignored a DevTools message: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "extractor: ignored a DevTools message\n");
        }
      }
      // A NUL ends the message, so the next one is read afresh even after an oversized one.
      skipping = false;
      buffer.clear();
      if (buffer.capacity() > kKeptCapacity) buffer.shrink_to_fit();
    }
  }
  // The loop ends on a read failure such as the browser closing its pipe, or on stopping. Either
  // way, waiters wake and see closed.
  std::lock_guard lock(mutex);
  closed = true;
  answered.notify_all();
}

Result<void> DevTools::State::post(int id, const std::string& method, json params,
                                   const std::string& session) {
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  // With replace, invalid UTF-8 in strings is substituted instead of throwing.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  return browser.write(text);
}

DevTools::DevTools(BrowserProcess& browser) : state_(std::make_shared<State>(browser)) {
  // The thread holds its own copy of the shared State.
  state_->reader = std::thread([state = state_] { state->read_loop(); });
}

DevTools::~DevTools() {
  state_->stopping.store(true);
  if (state_->reader.joinable()) state_->reader.join();
}

Result<json> DevTools::call(const std::string& method, json params, const std::string& session,
                            std::chrono::milliseconds timeout) {
  int id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return fail(method + ": the browser has closed the connection");
    // The slot is made before posting, so an answer that arrives before the wait begins still
    // finds it.
    id = ++state_->next_id;
    state_->pending.emplace(id, std::nullopt);
  }
  const auto sent = state_->post(id, method, std::move(params), session);
  std::unique_lock lock(state_->mutex);
  if (!sent) {
    state_->pending.erase(id);
    return fail(method + ": " + sent.error());
  }
  // The wait ends when the answer lands, when the reader closes or when timeout passes. An answer
  // that came in before closing still wins.
  state_->answered.wait_for(lock, timeout, [&] { return state_->closed || state_->pending[id].has_value(); });
  std::optional<json> answer = std::move(state_->pending[id]);
  state_->pending.erase(id);
  lock.unlock();
  if (!answer) {
    if (state_->closed) return fail(method + ": the browser has closed the connection");
    return fail(method + ": no answer from the browser within " + seconds_text(timeout));
  }
  if (const auto error = answer->find("error"); error != answer->end()) {
    const auto text = error->is_object() ? error->find("message") : error->end();
    return fail(method + ": " +
                (text != error->end() && text->is_string() ? text->get<std::string>() : error->dump()));
  }
  auto result = answer->find("result");
  // An answer with neither error nor result yields an empty object.
  if (result == answer->end()) return json::object();
  return std::move(*result);
}

void DevTools::send(const std::string& method, json params, const std::string& session) {
  int id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    id = ++state_->next_id;
  }
  // A lost fire-and-forget command shows up as the page's own timeout; nothing to report here.
  (void)state_->post(id, method, std::move(params), session);
}

void DevTools::listen(const std::string& session, EventHandler handler) {
  std::lock_guard lock(state_->mutex);
  // Replaces any earlier handler for the same session.
  state_->handlers[session] = std::make_shared<EventHandler>(std::move(handler));
}

void DevTools::forget(const std::string& session) {
  std::lock_guard lock(state_->mutex);
  state_->handlers.erase(session);
}

bool DevTools::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace gd::extractor
