// The scan of a report or export: the project's newest scan that is not a selected-URL recrawl,
// or the given scan when it is such a scan of the project. The status plays no part; of scans
// created at the same moment the greatest id is taken, so every report of a project picks one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kNoReportScan = "No scan found for this project";
// What an export of issues answers for a scan whose analysis never ran (it failed before it):
// its issues are unknown, not none. The export constructor's own words are Russian.
inline constexpr std::string_view kScanNotAnalysed =
    "The scan was not analysed: its crawl ended before the analysis, so its issues are unknown. Resume the "
    "crawl "
    "to analyse it.";
inline constexpr std::string_view kScanNotAnalysedRu =
    "Сканирование не проанализировано: обход прервался до анализа, поэтому его проблемы неизвестны. "
    "Возобновите "
    "обход, чтобы проанализировать его.";

// The chosen scan with its project's name and start URL.
struct ReportScan {
  std::string id;
  std::string status;
  std::int64_t total_discovered = 0;
  std::int64_t total_crawled = 0;
  std::int64_t error_count = 0;
  std::string project_name;
  std::string start_url;
  // Whether an analysis judged the scan (every completed scan, and any other whose analysis stored
  // its issues): without one its issue counts say nothing and it has no health score.
  bool analysed = true;
};

// "No scan found for this project" when nothing qualifies; a database failure's text unchanged.
[[nodiscard]] Result<ReportScan> load_report_scan(storage::Executor& db, std::string_view project_id,
                                                  std::optional<std::string_view> scan_id);

}  // namespace veldcrawl::commands::reports
