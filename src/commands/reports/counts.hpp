// Export row counts: how many rows each dataset of a scan holds under the report filters, one
// COUNT(*) each with the scan id as its only bound value and the filters as fixed fragments; the
// counts of a project's newest full scan (the filter preview) and the preview of a whole export
// request (its scan, counts, selected fields, appendix size, warnings and validation message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "codecs/report_options.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

// URL rows of the scan under the status-group and indexability filters.
[[nodiscard]] Result<std::int64_t> count_urls_for_export(storage::Executor& db, std::string_view scan_id,
                                                         const codecs::ReportExportFilters& filters);
// Issue rows under all three filters, the URL filters on each issue's page (none for scan issues).
[[nodiscard]] Result<std::int64_t> count_filtered_issues(storage::Executor& db, std::string_view scan_id,
                                                         const codecs::ReportExportFilters& filters);
// Resource rows whose source page passes the URL filters.
[[nodiscard]] Result<std::int64_t> count_resources_for_export(storage::Executor& db, std::string_view scan_id,
                                                              const codecs::ReportExportFilters& filters);
// Redirect-chain rows whose source page passes the URL filters.
[[nodiscard]] Result<std::int64_t> count_redirects_for_export(storage::Executor& db, std::string_view scan_id,
                                                              const codecs::ReportExportFilters& filters);
// The issue rows of the report's focus: as count_filtered_issues, critical only when no severity
// filter applies.
[[nodiscard]] Result<std::int64_t> count_issues_for_export(storage::Executor& db, std::string_view scan_id,
                                                           const codecs::ReportExportFilters& filters);

struct ExportCounts {
  std::string scan_id;
  std::string scan_status;
  std::int64_t urls = 0;
  std::int64_t issues = 0;
  std::int64_t resources = 0;
  std::int64_t redirects = 0;
  std::int64_t html_focus_urls = 0;
};

// The five counts of the project's newest full scan, in order; the first failure ends it.
[[nodiscard]] Result<ExportCounts> count_export_rows(storage::Executor& db, std::string_view project_id,
                                                     const codecs::ReportExportFilters& filters);
// {"scanId","scanStatus","urlsCount","issuesCount","resourcesCount","redirectsCount","htmlFocusUrlCount"}.
[[nodiscard]] std::string serialize_export_counts(const ExportCounts& counts);

inline constexpr std::int64_t kLargeAppendixIssues = 10000;
inline constexpr std::string_view kLargeAppendixWarning =
    "Большой набор: создание приложений может занять больше времени";

struct ExportPreview {
  std::string scan_id;
  std::string scan_status;
  std::int64_t urls = 0;
  std::int64_t issues = 0;
  std::int64_t resources = 0;
  std::int64_t redirects = 0;
  std::int64_t selected_field_count = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::vector<std::string> outputs;
  std::int64_t appendix_row_count = 0;
};

// Checks the request (a failed check is carried in `errors`, not returned), chooses its scan and
// counts its four datasets. Fails only with the scan lookup's or a count's text.
[[nodiscard]] Result<ExportPreview> preview_export(storage::Executor& db,
                                                   const codecs::ExportRequest& request);
[[nodiscard]] std::string serialize_export_preview(const ExportPreview& preview);

}  // namespace veldcrawl::commands::reports
