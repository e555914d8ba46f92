#include "contract/reply.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace gd::contract {
namespace {

// Shared by every copy of one ReplyFn; its destruction is the moment the last copy went.
class Once {
 public:
  Once(std::string name, ReplyFn deliver) : name_(std::move(name)), deliver_(std::move(deliver)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  ~Once() {
    if (auto deliver = take()) {
      try {
        deliver(fail(no_reply_text(name_)));
      } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw, and there is no one left
                       // to tell
      }
    }
  }

  void reply(Reply result) {
    if (auto deliver = take()) deliver(std::move(result));
  }

 private:
  ReplyFn take() {
    std::lock_guard lock(mutex_);
    return std::exchange(deliver_, nullptr);
  }

  std::string name_;
  std::mutex mutex_;
  ReplyFn deliver_;
};

}  // namespace

Reply run_guarded(std::string_view name, const std::function<Reply()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return fail(std::string(name) + " failed: " + error.what());
  } catch (...) {
    return fail(std::string(name) + " failed");
  }
}

ReplyFn reply_once(std::string name, ReplyFn deliver) {
  auto once = std::make_shared<Once>(std::move(name), std::move(deliver));
  return [once](Reply result) { once->reply(std::move(result)); };
}

std::string no_reply_text(std::string_view name) {
  return std::string(name) + " failed: ended without a reply";
}

}  // namespace gd::contract
