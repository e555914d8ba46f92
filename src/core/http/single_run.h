// One run at a time over a batch of requests, for the probe and the originals search: a run
// that starts, or cancel(), stops the one running by moving the generation on and waking its
// batch, whose loop then sees itself cancelled and ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "http/client.h"

namespace gd::http {

class SingleRun {
 public:
  class Attachment;

  // Held for a run's whole length; the next run's begin() waits until it is gone.
  class Turn {
   public:
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // True once a newer run or cancel() has stopped this one.
    bool cancelled() const { return owner_.generation_.load() != ticket_; }

    // Lets cancel() wake `batch` until the attachment goes; keep it below the batch so it
    // is gone first, however the run ends.
    [[nodiscard]] Attachment attach(Batch& batch) const;

   private:
    friend class SingleRun;
    Turn(SingleRun& owner, std::uint64_t ticket);

    SingleRun& owner_;
    std::uint64_t ticket_;
    std::unique_lock<std::mutex> serial_;
  };

  class Attachment {
   public:
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment();

   private:
    friend class Turn;
    explicit Attachment(SingleRun& owner) : owner_(owner) {}
    SingleRun& owner_;
  };

  // Stops the running run, waits for it to end, and starts the next.
  Turn begin();

  // Stops the running run, if any; returns at once.
  void cancel();

 private:
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;  // guards running_
  Batch* running_ = nullptr;
  std::mutex serial_;  // held by the run that runs
};

}  // namespace gd::http
