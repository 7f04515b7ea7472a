// Reads a query's result one row at a time, for results too large to hold as Rows (a scan's
// whole edge list). Columns are read by position, with the same type checks as Row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

struct sqlite3_stmt;

namespace veldcrawl::storage {

// The current row of a running statement; valid only during the callback it is passed to.
class RowCursor {
 public:
  explicit RowCursor(sqlite3_stmt* statement) : statement_(statement) {}

  Result<std::int64_t> i64(int column) const;
  Result<std::optional<std::int64_t>> opt_i64(int column) const;
  Result<std::string> text(int column) const;
  // The text without a copy, valid until the cursor moves to the next row.
  Result<std::string_view> text_view(int column) const;
  // The bytes of a BLOB (or of a TEXT) without a copy, valid until the cursor moves.
  Result<std::string_view> blob_view(int column) const;
  // The value as text for display: none for NULL (and for a BLOB, which has no text), a number in
  // SQLite's text form; valid until the cursor moves.
  [[nodiscard]] std::optional<std::string_view> display_text(int column) const;
  // A REAL (or an INTEGER, widened).
  Result<double> f64(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// Runs one statement on one connection of `db` and calls `on_row` for every row in the order
// SQLite returns them; the first failure (of the statement or of `on_row`) ends the run and is
// returned. SQLite's failures read as database_error gives them.
Result<void> for_each_row(Executor& db, std::string_view sql, Params params,
                          FunctionRef<Result<void>(const RowCursor&)> on_row);

}  // namespace veldcrawl::storage
