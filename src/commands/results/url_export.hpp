// The URL overview export: the explorer's filtered table, every matching HTML page in the table's
// order (no paging), turned into cells of the chosen export columns and encoded as CSV, XLSX or an
// HTML table as each row is stepped, into an export file published only once it is whole.
//
// Cells are raw texts; the CSV and HTML-table encoders guard them against formula evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "codecs/url_list_query.hpp"
#include "codecs/url_overview_export_options.hpp"
#include "commands/results/url_filters.hpp"
#include "formats/sink.hpp"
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
[[nodiscard]] Result<std::int64_t> for_each_url_export_row(
    storage::DatabasePool& pool, const codecs::UrlListQuery& query,
    const std::optional<std::vector<std::string>>& columns, UrlExportRowVisitor visit);
// The same rows for a filter the caller built (its WHERE text made of fixed fragments only, its
// values in placeholder order), ordered by its sort column with the id tie-break.
[[nodiscard]] Result<std::int64_t> for_each_url_export_row(
    storage::DatabasePool& pool, const UrlListFilter& filter,
    const std::optional<std::vector<std::string>>& columns, UrlExportRowVisitor visit);

// The whole table, header row first, and its number of data rows; for callers that want the rows
// themselves (the report exports' URL sheets).
struct UrlExportTable {
  std::vector<std::vector<std::string>> rows;
  std::int64_t row_count = 0;
};
[[nodiscard]] Result<UrlExportTable> url_export_rows(storage::DatabasePool& pool,
                                                     const codecs::UrlListQuery& query,
                                                     const std::optional<std::vector<std::string>>& columns);

// The HTML table saved as "xls": one UTF-8 document without line breaks, every cell a <td>
// guarded against formulas as a CSV cell is (guard_csv_text) and then with &, <, >, " and '
// escaped (the ampersand first). Written in three steps so rows can stream.
[[nodiscard]] std::string_view url_export_html_head();
void append_url_export_html_row(std::string& out, std::span<const std::string> cells);
[[nodiscard]] std::string_view url_export_html_tail();
// The whole document of a table.
[[nodiscard]] std::string write_url_export_html_table(std::span<const std::vector<std::string>> rows);

// The CSV of a table: the byte-order mark, then each row's cells guarded against formulas
// (guard_csv_text), escaped and joined by ",", each row ended by LF.
[[nodiscard]] std::string write_url_export_csv(std::span<const std::vector<std::string>> rows);

// Steps the export's rows into `sink`, encoded in `format`; returns the number of pages.
[[nodiscard]] Result<std::int64_t> write_url_export(storage::DatabasePool& pool,
                                                    const codecs::UrlListQuery& query,
                                                    const std::optional<std::vector<std::string>>& columns,
                                                    UrlExportFormat format, formats::SeekableSink& sink);

// The body of both export commands: the format checked before anything else, the rows streamed
// into a pending file of the exports folder, which is then published as
// "url-overview-YYYYMMDD-HHMMSS.ext" (or "-1", "-2" ... before the extension when taken) and
// described with `resources` ["urls"]. A failure leaves no file.
[[nodiscard]] Result<codecs::ExportResult> export_url_overview(
    storage::DatabasePool& pool, const codecs::UrlListQuery& query,
    const codecs::UrlOverviewExportOptions& options);

}  // namespace veldcrawl::commands::results
