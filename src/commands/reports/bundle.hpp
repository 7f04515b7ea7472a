// The report bundle: one ZIP archive streamed into a file its caller opened, holding the client
// report as "report.html" and "report.pdf", the appendix workbook "appendix.xlsx", the four scan
// tables under "csv/" and one evidence workbook per issue type, each entry deflated (level 6,
// dated 1980-01-01) as it is made. The four tables are read once, each into a temporary file in a
// private folder below Cache, and read back for both the appendix and the CSV entries; each
// evidence workbook is made in a temporary file too. The folder goes on every way out, so the
// bundle's memory stays bounded whatever the size of the scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "commands/reports/document.hpp"
#include "commands/reports/evidence.hpp"
#include "formats/sink.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

// The issue types of the scan under `filters` that get an evidence workbook, in priority order
// (the highest per-issue score, then the type), numbered from 1, titled in the report language
// and named "Appendix N — <title>.xlsx" ("Приложение N — ..." in Russian).
[[nodiscard]] Result<std::vector<EvidenceGroup>> collect_evidence_groups(storage::Executor& db,
                                                                         std::string_view scan_id,
                                                                         const codecs::ReportExportFilters& filters,
                                                                         bool russian);

// A title cleaned for an entry name: control characters and < > : " / \ | ? * dropped, cut
// before the character that would pass 160 UTF-8 bytes, blanks trimmed, final full stops removed.
[[nodiscard]] std::string clean_evidence_title(std::string_view title);

struct BundleOptions {
  // Data rows per appendix and evidence sheet; the header row makes a sheet's full height.
  std::uint64_t rows_per_sheet = kSheetDataRows;
};

// Writes the bundle of `request`'s outputs for the scan into `out` (empty; the caller opened it
// and publishes it) and returns its row count: the four tables' rows when the outputs hold "xlsx"
// or "csv", plus every evidence group's occurrence count. `pdf_engine` is needed only for "pdf".
// The first failure's text (the PDF print's, a table's, an evidence workbook's or the writer's).
[[nodiscard]] Result<std::int64_t> build_report_bundle(storage::Executor& db, const codecs::ExportRequest& request,
                                                       std::string_view scan_id, const ReportDocument& document,
                                                       const std::optional<std::filesystem::path>& pdf_engine,
                                                       formats::SeekableSink& out, const BundleOptions& options = {});

}  // namespace veldcrawl::commands::reports
