// The evidence workbook of one issue type: a Description sheet, the issues on "Evidence N" sheets
// (nine fixed columns and one column per evidence field, sorted byte-wise), and values too long
// for a cell in numbered parts on "Full values N" sheets. The issues are read three times in
// pages of 500 by key (the last id read), so memory holds one page and the field names, and the
// workbook is streamed into the caller's sink. The second pass checks the issue count against
// the group's, so a scan rewritten meanwhile fails instead of giving a partial workbook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/report_options.hpp"
#include "commands/reports/document.hpp"
#include "formats/sink.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kTooManyEvidenceFields = "Too many evidence fields for Excel";
inline constexpr std::string_view kEvidenceScanChanged =
    "Scan changed during evidence export; retry after crawl completion";
// Data rows per sheet that, with the header row, fill a sheet's 1,048,576 rows.
inline constexpr std::uint64_t kSheetDataRows = 1048575;
inline constexpr std::size_t kEvidencePageSize = 500;

// "WHERE i.scan_id = ?", the severity condition, then the URL conditions on "u." (one bound value).
[[nodiscard]] std::string issue_filter_clause(const codecs::ReportExportFilters& filters);

// The number of UTF-16 code units of a UTF-8 text.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// Streams the workbook of `group` into `sink` (empty, outliving the call).
[[nodiscard]] Result<void> stream_evidence_workbook(storage::Executor& db, std::string_view scan_id,
                                                    const codecs::ReportExportFilters& filters,
                                                    const EvidenceGroup& group, bool russian,
                                                    std::uint64_t rows_per_sheet, formats::SeekableSink& sink);

// The same workbook as bytes in memory.
[[nodiscard]] Result<std::string> build_evidence_workbook(storage::Executor& db, std::string_view scan_id,
                                                          const codecs::ReportExportFilters& filters,
                                                          const EvidenceGroup& group, bool russian,
                                                          std::uint64_t rows_per_sheet = kSheetDataRows);

}  // namespace veldcrawl::commands::reports
