// The back end's task runtime: one Asio pool for tasks (commands and background runs)
// and one for blocking CPU work (image decoding and hashing). Tracks outstanding tasks so
// that the headless runner can wait for every run it started. Each pool starts its threads on
// first use, so an application that only shows its window starts none.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace gd {

class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs fn as a task. Any exception it throws is swallowed: a task never takes the
  // process down.
  void spawn(std::function<void()> fn);

  // The pool for blocking CPU work; post to it with asio::post or run_blocking below.
  asio::thread_pool& blocking_pool();

  // Blocks until every task spawned so far (and those they spawned) has ended.
  void wait_idle();

 private:
  // A pool created on first use, once, whichever thread asks first.
  class LazyPool {
   public:
    explicit LazyPool(std::size_t threads) : threads_(threads) {}
    asio::thread_pool& get();
    void join();

   private:
    std::size_t threads_;
    std::once_flag started_;
    std::optional<asio::thread_pool> pool_;
  };

  LazyPool tasks_;
  LazyPool blocking_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t outstanding_ = 0;
};

}  // namespace gd
