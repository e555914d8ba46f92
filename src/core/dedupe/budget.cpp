/*
 * Counts reserved decoding bytes under one mutex, and reserve blocks on the condition variable
 * until enough has been released.
 */
#include "dedupe/budget.h"

namespace gd::dedupe::detail {

MemoryBudget::Reservation::~Reservation() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(std::uint64_t bytes) {
  // This is checked before locking, because a request larger than the whole capacity could never
  // be met and would wait forever.
  if (bytes > capacity_) return std::nullopt;
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return capacity_ - used_ >= bytes; });
  used_ += bytes;
  return std::optional<Reservation>(std::in_place, *this, bytes);
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void MemoryBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  // Every waiter is woken, because each needs a different amount and any of them may fit now.
  freed_.notify_all();
}

MemoryBudget& decode_budget() {
  static MemoryBudget budget(kDecodeBudget);
  return budget;
}

}  // namespace gd::dedupe::detail
