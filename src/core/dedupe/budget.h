// The memory that picture decoding may hold at once, shared by every decoding thread of the
// process, so that several hostile pictures decoding side by side cannot add up past a bound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace gd::dedupe::detail {

// With six bodies of at most 25 MiB in flight and the rest of the back end, this keeps the
// whole process under 600 MB.
inline constexpr std::uint64_t kDecodeBudget = 384ull * 1024 * 1024;

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Bytes held until destroyed.
  class Reservation {
   public:
    Reservation(MemoryBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation& operator=(Reservation&& other) noexcept {
      std::swap(budget_, other.budget_);
      std::swap(bytes_, other.bytes_);
      return *this;
    }
    ~Reservation();

   private:
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` are free and holds them; none, at once, when they exceed the whole
  // capacity. A decoder reserves once, before its first large allocation, so waiting cannot
  // deadlock.
  std::optional<Reservation> reserve(std::uint64_t bytes);

  std::uint64_t in_use() const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
};

// The one budget of the process.
MemoryBudget& decode_budget();

}  // namespace gd::dedupe::detail
