// The appendix of a client report: the dataset CSVs rewritten for the report's language (Russian
// headers, the report's own issue texts), the Summary sheet from the report document, and the
// bundle's ZIP entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/result.hpp"
#include "commands/reports/document.hpp"
#include "formats/csv.hpp"
#include "formats/xlsx.hpp"
#include "formats/zip.hpp"

namespace veldcrawl::commands::reports {

// The dataset CSV for the report: header translated when `russian`, issue rows given the texts of
// the matching entry of `document` (when given), or else their type's title and section text in the
// report's language (report_issue_text), with the severity and priority words translated; written
// in the dialect with one byte-order mark.
// Text with no rows comes back unchanged. Guarded cells keep their guard.
[[nodiscard]] std::string build_dataset_sheet(std::string_view csv, bool russian,
                                              const ReportDocument* document);

// build_dataset_sheet one row at a time, for tables too large to hold: the header row first (its
// labels translated, the issue columns found), then each data row.
class DatasetSheetLocalizer {
 public:
  DatasetSheetLocalizer(bool russian, const ReportDocument* document) : russian_(russian), document_(document) {}
  void header(std::vector<std::string>& cells);
  void row(std::vector<std::string>& cells) const;

 private:
  bool russian_;
  const ReportDocument* document_;
  std::optional<std::size_t> type_, title_, description_, recommendation_, severity_, priority_;
};

// The names of one table's appendix sheets: `name` for the first `rows_per_sheet` data rows, then
// name + " 2", " 3", ... for each further run of rows (each sheet repeats the header row, so a
// sheet holds at most rows_per_sheet + 1 rows).
[[nodiscard]] std::vector<std::string> appendix_sheet_names(std::string_view name, std::int64_t data_rows,
                                                            std::uint64_t rows_per_sheet);
// A table's rows (header first) cut into those sheets.
[[nodiscard]] std::vector<formats::XlsxSheet> split_appendix_sheet(std::string_view name, formats::CsvRows rows,
                                                                   std::uint64_t rows_per_sheet);

// The Summary sheet's rows: five, then one per key indicator.
[[nodiscard]] formats::CsvRows build_summary_sheet(const ReportDocument& document);

// The rows of an appendix sheet from a dataset CSV, with the formula guard taken off (a workbook
// cell of inline text is never a formula).
[[nodiscard]] formats::CsvRows appendix_sheet_rows(std::string_view csv);

// Starts the entry `name` and writes `bytes` into it; the entry stays open.
Result<void> write_zip_entry(formats::ZipWriter& zip, std::string_view name, std::string_view bytes,
                             const formats::ZipEntryOptions& options = {});

}  // namespace veldcrawl::commands::reports
