// Reads many columns of one row without a check after each: a column that cannot be read gives
// its empty value, and the first such failure is kept for status().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/db.hpp"

namespace veldcrawl::storage {

class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}

  std::int64_t integer(std::string_view column) {
    auto value = row_.i64(column);
    return keep(value) ? *value : 0;
  }
  // True only when the stored integer is exactly 1.
  bool flag(std::string_view column) { return integer(column) == 1; }
  std::string text(std::string_view column) {
    auto value = row_.text(column);
    return keep(value) ? std::move(value).value() : std::string();
  }
  std::optional<std::int64_t> optional_integer(std::string_view column) {
    auto value = row_.opt_i64(column);
    return keep(value) ? *value : std::nullopt;
  }
  std::optional<std::string> optional_text(std::string_view column) {
    auto value = row_.opt_text(column);
    return keep(value) ? std::move(value).value() : std::nullopt;
  }
  // The first column's failure, or success.
  [[nodiscard]] Result<void> status() const { return error_ ? Result<void>(fail(*error_)) : base::ok(); }

 private:
  template <typename T>
  bool keep(const Result<T>& value) {
    if (value.ok()) return true;
    if (!error_) error_ = value.error();
    return false;
  }

  const Row& row_;
  std::optional<std::string> error_{};
};

}  // namespace veldcrawl::storage
