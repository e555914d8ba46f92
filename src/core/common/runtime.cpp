#include "common/runtime.h"

namespace gd {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

asio::thread_pool& Runtime::LazyPool::get() {
  std::call_once(started_, [this] { pool_.emplace(threads_); });
  return *pool_;
}

void Runtime::LazyPool::join() {
  // Marks the pool started so that no thread creates it while the runtime ends.
  std::call_once(started_, [] {});
  if (pool_) pool_->join();
}

Runtime::~Runtime() {
  tasks_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  asio::post(tasks_.get(), [this, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {  // One catch-all per task: its failure must not end the process.
    }
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  });
}

asio::thread_pool& Runtime::blocking_pool() { return blocking_.get(); }

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

}  // namespace gd
