// Reads the columns of one result row by name and keeps the first failure, so that a record of
// many members is read without a check after each one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/db.hpp"

namespace veldcrawl::commands::resources {

class RowFields {
 public:
  explicit RowFields(const storage::Row& row) : row_(row) {}

  std::string text(std::string_view column) { return take(row_.text(column)); }
  std::optional<std::string> opt_text(std::string_view column) { return take(row_.opt_text(column)); }
  std::int64_t i64(std::string_view column) { return take(row_.i64(column)); }
  std::optional<std::int64_t> opt_i64(std::string_view column) { return take(row_.opt_i64(column)); }
  // A count that SQL gives as NULL over no rows, read as 0.
  std::int64_t count(std::string_view column) { return opt_i64(column).value_or(0); }

  // The first failure, or success.
  [[nodiscard]] Result<void> status() const { return error_ ? Result<void>(fail(*error_)) : base::ok(); }

 private:
  template <typename T>
  T take(Result<T> value) {
    if (value.ok()) return std::move(value).value();
    if (!error_) error_ = value.error();
    return T{};
  }

  const storage::Row& row_;
  std::optional<std::string> error_{};
};

// `prefix` + the error text, for the steps whose failures name the step.
[[nodiscard]] inline Error prefixed(std::string_view prefix, std::string_view message) {
  return fail(std::string(prefix) + std::string(message));
}

}  // namespace veldcrawl::commands::resources
