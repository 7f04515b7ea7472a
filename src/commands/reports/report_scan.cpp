#include "commands/reports/report_scan.hpp"

#include "storage/page_reading.hpp"

namespace veldcrawl::commands::reports {

Result<ReportScan> load_report_scan(storage::Executor& db, std::string_view project_id,
                                    std::optional<std::string_view> scan_id) {
  const storage::Value wanted = scan_id ? storage::Value(*scan_id) : storage::Value();
  auto row = db.fetch_optional(
      "SELECT s.id, s.status, s.total_discovered, s.total_crawled, s.error_count, p.name, p.start_url, "
      VELDCRAWL_SCAN_ANALYSED_OF("s") " AS analysed "
      "FROM scans s JOIN projects p ON p.id = s.project_id "
      "WHERE s.project_id = ? AND COALESCE(s.scan_kind, 'full') <> 'selected_recrawl' AND (? IS NULL OR s.id "
      "= ?) "
      "ORDER BY s.created_at DESC, s.id DESC LIMIT 1",
      {storage::Value(project_id), wanted, wanted});
  if (!row.ok()) return row.take_error();
  if (!*row) return fail(std::string(kNoReportScan));
  const storage::Row& r = **row;
  ReportScan scan;
  auto read = [&]() -> Result<void> {
    for (auto [column, out] : {std::pair{"id", &scan.id}, std::pair{"status", &scan.status},
                               std::pair{"name", &scan.project_name}, std::pair{"start_url", &scan.start_url}}) {
      auto text = r.text(column);
      if (!text.ok()) return text.take_error();
      *out = std::move(text).value();
    }
    for (auto [column, out] :
         {std::pair{"total_discovered", &scan.total_discovered},
          std::pair{"total_crawled", &scan.total_crawled}, std::pair{"error_count", &scan.error_count}}) {
      auto number = r.i64(column);
      if (!number.ok()) return number.take_error();
      *out = *number;
    }
    auto analysed = r.i64("analysed");
    if (!analysed.ok()) return analysed.take_error();
    scan.analysed = *analysed == 1;
    return base::ok();
  };
  if (auto done = read(); !done.ok()) return done.take_error();
  return scan;
}

}  // namespace veldcrawl::commands::reports
