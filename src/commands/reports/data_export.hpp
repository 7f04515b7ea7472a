// The data tables of an export run and their three files: one dataset of a scan ("urls",
// "issues", "resources", "redirects") cut to the requested columns and written as the CSV dialect,
// the data workbook or the JSON data export document.
//
// The tables stream: rows go from the dataset's query through the column selection into the
// file's encoder one at a time, so a table of any size is never held. The buffered forms below
// (rows in memory in, bytes out) write the same files for the same rows, and serve small callers
// and the tests that hold the streamed files against them.
//
// Cells arrive raw; the CSV encoder alone guards them against formula evaluation, each once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/report_options.hpp"
#include "commands/reports/report_scan.hpp"
#include "formats/csv.hpp"
#include "formats/sink.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kExportSchemaMarker = "veldcrawl-export-v1";
inline constexpr std::string_view kEmptyExportTable = "Пустой набор экспорта";

// One dataset's rows: the header first, then one row per record.
struct DatasetTable {
  std::string dataset;
  formats::CsvRows rows;
};

// --- column selection ------------------------------------------------------------------------

// The header position of each key (the first cell equal byte for byte); the first key missing
// fails with "Колонка <key> отсутствует в наборе".
[[nodiscard]] Result<std::vector<std::size_t>> select_export_columns(std::span<const std::string> header,
                                                                     std::span<const std::string> keys);
// No keys: the rows as they are. Keys without any row: "Пустой набор экспорта". Otherwise every
// row rebuilt with one cell per key, in key order ("" where a row is short).
[[nodiscard]] Result<formats::CsvRows> validate_export_dataset_columns(formats::CsvRows rows,
                                                                       std::span<const std::string> keys);

// --- the buffered forms ----------------------------------------------------------------------

// Byte-order mark, then each row's cells guarded (guard_csv_text), escaped and joined by ",",
// each row ended by LF.
[[nodiscard]] std::string build_csv_from_rows(std::span<const std::vector<std::string>> rows);
// One object per row after the header, members named by the header cells in byte order, every
// value a string ("" where the row is short); a name given twice keeps the later column.
[[nodiscard]] codecs::Json rows_to_json_objects(std::span<const std::vector<std::string>> rows);
// {"indexability": ..., "issueSeverity": ..., "urlStatusGroup": ...}, each a string or null.
[[nodiscard]] codecs::Json serialize_report_export_filters(const codecs::ReportExportFilters& filters);
// The JSON string "veldcrawl-export-v1".
[[nodiscard]] codecs::Json export_schema_marker();
// The document: data (tables by id, in byte order), filters, generatedAt, project, scan, schema;
// indented by two spaces, no final line break.
[[nodiscard]] std::string build_json_export_document(std::span<const DatasetTable> tables,
                                                     const codecs::ReportExportFilters& filters,
                                                     const ReportScan& scan, std::string_view generated_at);
// One sheet per table named by its dataset; a table longer than `max_rows` rows (header included)
// goes on "<dataset> 2", "<dataset> 3" ... each starting with the header again.
[[nodiscard]] Result<std::string> build_data_workbook(std::span<const DatasetTable> tables,
                                                      std::uint64_t max_rows);

// --- the streamed run ------------------------------------------------------------------------

// Receives a table: its dataset and header once, then each row.
class TableSink {
 public:
  virtual ~TableSink() = default;
  virtual Result<void> begin(std::string_view dataset, std::span<const std::string> header) = 0;
  virtual Result<void> row(std::span<const std::string> cells) = 0;
  virtual Result<void> end() = 0;
};

// Streams one dataset of `scan` through the request's column selection into `sink`; returns its
// row count (URL rows for "urls", data rows for the rest). Every dataset keeps the rows the report
// filters keep, the rows the export counts count; "urls" holds every URL row of the scan (not only
// its HTML pages) by address and, for any format but JSON, carries the labels of the request's
// locale; without chosen columns it has the URL export's default columns.
[[nodiscard]] Result<std::int64_t> write_dataset_table(storage::DatabasePool& pool,
                                                       const codecs::ExportRequest& request,
                                                       const ReportScan& scan, codecs::ExportDataset dataset,
                                                       TableSink& sink);

// The whole data file of a "csv", "xlsx" or "json" request with one dataset, written into `out`;
// returns the row count. `generated_at` is the document's time (JSON only); a workbook sheet holds
// at most `max_rows` rows.
struct DataExportOptions {
  std::string generated_at;
  std::uint64_t max_rows = 0;
};
[[nodiscard]] Result<std::int64_t> write_data_export(storage::DatabasePool& pool,
                                                     const codecs::ExportRequest& request,
                                                     const ReportScan& scan, formats::SeekableSink& out,
                                                     const DataExportOptions& options);

}  // namespace veldcrawl::commands::reports
