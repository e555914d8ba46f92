// A DevTools protocol client over the browser's pipe: NUL-separated JSON messages, commands
// answered by id, events delivered per session. One reader thread; calls from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/browser_process.h"

namespace gd::extractor {

// Runs on the reader thread: must be quick and must not wait for an answer.
using EventHandler = std::function<void(const std::string& method, const nlohmann::json& params)>;

class DevTools {
 public:
  explicit DevTools(BrowserProcess& browser);
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;
  ~DevTools();

  // Sends a command and waits for its answer's "result". Fails on a protocol error, when the
  // browser has gone, or after `timeout`. An empty session addresses the browser itself.
  Result<nlohmann::json> call(const std::string& method, nlohmann::json params, const std::string& session,
                              std::chrono::milliseconds timeout);
  // Sends a command without waiting for its answer.
  void send(const std::string& method, nlohmann::json params, const std::string& session);

  // Events of `session` go to `handler` until forget() for that session.
  void listen(const std::string& session, EventHandler handler);
  void forget(const std::string& session);

  bool closed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace gd::extractor
