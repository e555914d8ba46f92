#include "common/runtime.h"

namespace gd {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() {
  tasks_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  asio::post(tasks_, [this, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {  // One catch-all per task: its failure must not end the process.
    }
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  });
}

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

}  // namespace gd
