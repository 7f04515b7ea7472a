// The appendix of a client report: the dataset CSVs rewritten for the report's language (Russian
// headers, the report's own issue texts), the Summary sheet from the report document, and the
// bundle's ZIP entries.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/reports/document.hpp"
#include "formats/csv.hpp"
#include "formats/zip.hpp"

namespace veldcrawl::commands::reports {

// The dataset CSV for the report: header translated when `russian`, issue rows given the texts of
// the matching entry of `document` (when given); written in the dialect with one byte-order mark.
// Text with no rows comes back unchanged. Guarded cells keep their guard.
[[nodiscard]] std::string build_dataset_sheet(std::string_view csv, bool russian,
                                              const ReportDocument* document);

// The Summary sheet's rows: five, then one per key indicator.
[[nodiscard]] formats::CsvRows build_summary_sheet(const ReportDocument& document);

// The rows of an appendix sheet from a dataset CSV, with the formula guard taken off (a workbook
// cell of inline text is never a formula).
[[nodiscard]] formats::CsvRows appendix_sheet_rows(std::string_view csv);

// Starts the entry `name` and writes `bytes` into it; the entry stays open.
Result<void> write_zip_entry(formats::ZipWriter& zip, std::string_view name, std::string_view bytes,
                             const formats::ZipEntryOptions& options = {});

}  // namespace veldcrawl::commands::reports
