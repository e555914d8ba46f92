// Result<T, E>: either a value or an error, shaped like std::expected<T, E> (g++ 12 has no
// <expected> in C++20 mode). Module edges return it instead of throwing. The default error is
// a failure text; callers that act on an error's fields name their own error type.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace gd {

// The failure side of a Result: a text that names the operation and its object.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

namespace detail {

// error() of a Result with the default error gives its text, so callers write
// `result.error()` where a text is wanted; any other error type is given whole.
template <class E>
const auto& error_view(const E& error) {
  if constexpr (std::is_same_v<E, Error>)
    return error.message;
  else
    return error;
}

}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error)
      : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const auto& error() const { return detail::error_view(std::get<1>(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  // The error text of a success is empty, as callers that log unconditionally expect.
  const auto& error() const {
    if constexpr (std::is_default_constructible_v<E>) {
      static const E none{};
      if (!error_) return detail::error_view(none);
    }
    return detail::error_view(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace gd
