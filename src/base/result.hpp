// Result<T>: a value or the error text, the one way errors cross a module boundary.
//
// Expected failures (a 404, a robots.txt refusal, a busy database, bad input) are values of this
// type; exceptions are reserved for aborting a whole job and never cross a module boundary.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace veldcrawl::base {

// The error side of a Result: one human-readable message.
struct Error {
  std::string message;
};

// Builds the error side of any Result: `return fail("Project not found");`.
[[nodiscard]] inline Error fail(std::string message) {
  return Error{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  // Implicit from a value and from an Error so that `return value;` and `return fail(...)` both read well.
  template <typename U = T>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_same_v<std::remove_cvref_t<U>, Error>)&&(!std::is_same_v<std::remove_cvref_t<U>, Result>)
          Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  // True when the Result holds a value.
  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only valid when ok().
  [[nodiscard]] T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error text; only valid when !ok().
  [[nodiscard]] const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).message;
  }
  // Moves the error out, to pass it on as the error of another Result.
  [[nodiscard]] Error take_error() {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  // The value, or `fallback` when this holds an error.
  [[nodiscard]] T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success, or the error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const std::string& error() const {
    assert(failed_);
    return error_;
  }
  [[nodiscard]] Error take_error() {
    assert(failed_);
    return Error{std::move(error_)};
  }

 private:
  std::string error_;
  bool failed_ = false;
};

// A successful Result<void>.
[[nodiscard]] inline Result<void> ok() {
  return {};
}

}  // namespace veldcrawl::base

namespace veldcrawl {
// The vocabulary types are used everywhere; every folder may name them without the prefix.
using base::Error;
using base::fail;
using base::Result;
}  // namespace veldcrawl
