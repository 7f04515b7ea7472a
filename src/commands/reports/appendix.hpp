// The appendix of a client report: the dataset CSVs rewritten for the report's language (Russian
// headers, the report's own issue texts), the Summary sheet from the report document, and the
// bundle's ZIP entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/csv.hpp"
#include "formats/zip.hpp"

namespace veldcrawl::commands::reports {

// The parts of the client-report model that the appendix reads.
struct ReportKeyIndicator {
  std::string label;
  std::string note;
  std::int64_t value = 0;
};

struct ReportIssueEntry {
  std::string issue_type;
  std::string severity;
  std::string title;
  std::string description;
  std::string recommendation;
  std::string priority;
};

struct ReportDocument {
  std::string language;  // Russian only when exactly "ru"
  std::string project_name;
  std::string url;
  std::string scan_id;
  std::int64_t health_score = 0;
  std::vector<ReportKeyIndicator> key_indicators;
  std::vector<ReportIssueEntry> issues;
};

// True when the document's language code is exactly "ru".
[[nodiscard]] bool is_russian_report(const ReportDocument& document);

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
