// The URL overview export's rows: the explorer's filtered table, every matching HTML page in the
// table's order (no paging), turned into cells of the chosen export columns as each row is
// stepped, and the encoders that need nothing but the cells.
//
// Cells are raw texts; only the CSV encoder guards them against formula evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/url_list_query.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

enum class UrlExportFormat { csv, xlsx, xls };

// None means csv; otherwise the text trimmed and ASCII-lower-cased must be "csv", "xlsx" or "xls",
// else "Unsupported URL overview export format: " and that text.
[[nodiscard]] Result<UrlExportFormat> parse_url_export_format(const std::optional<std::string>& format);
// "csv", "xlsx" or "xls".
[[nodiscard]] std::string_view url_export_extension(UrlExportFormat format);

// Called once with the header row, then once per page with its cells, in the table's order.
using UrlExportRowVisitor = storage::FunctionRef<Result<void>(std::span<const std::string>)>;

// The export's rows as they are stepped: the URL table's whole filter (every member, with its id
// tie-break after the sort column), the resolved columns' headers first. Returns the number of
// pages; the first failure of the statement or of the visitor ends the run.
[[nodiscard]] Result<std::int64_t> for_each_url_export_row(storage::DatabasePool& pool,
                                                           const codecs::UrlListQuery& query,
                                                           const std::optional<std::vector<std::string>>& columns,
                                                           UrlExportRowVisitor visit);

// The whole table, header row first, and its number of data rows; for callers that want the rows
// themselves (the report exports' URL sheets).
struct UrlExportTable {
  std::vector<std::vector<std::string>> rows;
  std::int64_t row_count = 0;
};
[[nodiscard]] Result<UrlExportTable> url_export_rows(storage::DatabasePool& pool, const codecs::UrlListQuery& query,
                                                     const std::optional<std::vector<std::string>>& columns);

// The HTML table saved as "xls": one UTF-8 document without line breaks, every cell a <td> with
// &, <, >, " and ' escaped (the ampersand first). Written in three steps so rows can stream.
[[nodiscard]] std::string_view url_export_html_head();
void append_url_export_html_row(std::string& out, std::span<const std::string> cells);
[[nodiscard]] std::string_view url_export_html_tail();
// The whole document of a table.
[[nodiscard]] std::string write_url_export_html_table(std::span<const std::vector<std::string>> rows);

}  // namespace veldcrawl::commands::results
