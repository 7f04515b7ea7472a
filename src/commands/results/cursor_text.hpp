// Optional text columns through a row cursor, which reads texts only: each column is selected as
// its NULL flag and its text ("c IS NULL, COALESCE(c, '')") and read back as one optional text.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "storage/row_stream.hpp"

namespace veldcrawl::commands::results {

// ", c IS NULL, COALESCE(c, '')" for each column.
[[nodiscard]] inline std::string optional_text_columns(std::initializer_list<std::string_view> columns) {
  std::string sql;
  for (std::string_view column : columns) {
    sql += ", " + std::string(column) + " IS NULL, COALESCE(" + std::string(column) + ", '')";
  }
  return sql;
}

// The optional text whose NULL flag is column `column` and whose text is the next one.
[[nodiscard]] inline Result<std::optional<std::string>> optional_text_at(const storage::RowCursor& row,
                                                                         int column) {
  auto missing = row.i64(column);
  if (!missing) return missing.take_error();
  if (*missing == 1) return std::optional<std::string>();
  auto text = row.text(column + 1);
  if (!text) return text.take_error();
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace veldcrawl::commands::results
