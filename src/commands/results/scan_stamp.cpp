#include "commands/results/scan_stamp.hpp"

namespace veldcrawl::commands::results {
namespace {

Result<std::string> issue_id_at(storage::Executor& db, std::int64_t row) {
  auto found = db.fetch_optional("SELECT id FROM issues WHERE rowid = ?", {storage::Value(row)});
  if (!found) return found.take_error();
  if (!*found) return std::string();
  return (*found)->text("id");
}

}  // namespace

Result<ScanRowsStamp> read_scan_rows_stamp(storage::Executor& db, std::string_view scan_id,
                                           bool page_update_times) {
  ScanRowsStamp stamp;
  // The rewrite count is one primary-key lookup.
  static const std::string page_rewrites =
      ", COALESCE((SELECT rewrites FROM scan_page_rewrites WHERE scan_id = ?1), 0) AS rewrites";
  static const std::string with_update_times =
      "SELECT COUNT(*) AS n, COALESCE(MAX(rowid), 0) AS last_row, MAX(updated_at) AS last_update" + page_rewrites +
      " FROM urls WHERE scan_id = ?1";
  static const std::string without_update_times =
      "SELECT COUNT(*) AS n, COALESCE(MAX(rowid), 0) AS last_row, NULL AS last_update" + page_rewrites +
      " FROM urls WHERE scan_id = ?1";
  auto urls = db.fetch_one(page_update_times ? with_update_times : without_update_times, {storage::Value(scan_id)});
  if (!urls) return urls.take_error();
  auto url_count = urls->i64("n");
  auto url_last_row = urls->i64("last_row");
  auto url_last_update = urls->opt_text("last_update");
  auto url_rewrites = urls->i64("rewrites");
  if (!url_count) return url_count.take_error();
  if (!url_last_row) return url_last_row.take_error();
  if (!url_last_update) return url_last_update.take_error();
  if (!url_rewrites) return url_rewrites.take_error();
  stamp.url_count = *url_count;
  stamp.url_last_row = *url_last_row;
  stamp.url_last_update = std::move(url_last_update).value();
  stamp.url_rewrites = *url_rewrites;

  // The first and last row numbers are single index seeks; counting the rows would read every
  // index entry of the scan.
  auto issues = db.fetch_one(
      "SELECT COALESCE((SELECT MIN(rowid) FROM issues WHERE scan_id = ?1), 0) AS first_row, "
      "COALESCE((SELECT MAX(rowid) FROM issues WHERE scan_id = ?1), 0) AS last_row, "
      "COALESCE((SELECT rewrites FROM scan_issue_rewrites WHERE scan_id = ?1), 0) AS rewrites",
      {storage::Value(scan_id)});
  if (!issues) return issues.take_error();
  auto first_row = issues->i64("first_row");
  auto last_row = issues->i64("last_row");
  auto rewrites = issues->i64("rewrites");
  if (!first_row) return first_row.take_error();
  if (!last_row) return last_row.take_error();
  if (!rewrites) return rewrites.take_error();
  stamp.issue_rewrites = *rewrites;
  stamp.issue_first_row = *first_row;
  stamp.issue_last_row = *last_row;
  if (stamp.issue_last_row > 0) {
    auto first_id = issue_id_at(db, stamp.issue_first_row);
    if (!first_id) return first_id.take_error();
    auto last_id = issue_id_at(db, stamp.issue_last_row);
    if (!last_id) return last_id.take_error();
    stamp.issue_first_id = std::move(first_id).value();
    stamp.issue_last_id = std::move(last_id).value();
  }
  return stamp;
}

ScanRowsStamp page_rows_part(ScanRowsStamp stamp) {
  stamp.issue_first_row = 0;
  stamp.issue_last_row = 0;
  stamp.issue_first_id.clear();
  stamp.issue_last_id.clear();
  stamp.issue_rewrites = 0;
  return stamp;
}

}  // namespace veldcrawl::commands::results
