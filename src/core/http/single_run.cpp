/*
 * Runs one batch at a time. begin() and cancel() move the generation on under mutex_ and wake the
 * attached batch, while attach() and ~Attachment set and clear running_ under that same mutex.
 */
#include "http/single_run.h"

namespace gd::http {

// Locking serial_ here blocks until the previous Turn lets go of it; begin() has already moved the
// generation on and woken the old batch, so that run sees itself cancelled and ends.
SingleRun::Turn::Turn(SingleRun& owner, std::uint64_t ticket)
    : owner_(owner), ticket_(ticket), serial_(owner.serial_) {}

SingleRun::Attachment SingleRun::Turn::attach(Batch& batch) const {
  std::lock_guard lock(owner_.mutex_);
  owner_.running_ = &batch;
  return Attachment(owner_);
}

SingleRun::Attachment::~Attachment() {
  std::lock_guard lock(owner_.mutex_);
  owner_.running_ = nullptr;
}

SingleRun::Turn SingleRun::begin() {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = ++generation_;
    if (running_) running_->wake();
  }
  return Turn(*this, ticket);
}

void SingleRun::cancel() {
  std::lock_guard lock(mutex_);
  ++generation_;
  if (running_) running_->wake();
}

}  // namespace gd::http
