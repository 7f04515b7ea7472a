#include "analyzer/health_score.hpp"

#include <algorithm>
#include <cmath>

#include "analyzer/catalogue.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

using storage::Value;

constexpr std::string_view kScoredPagesQuery =
    "SELECT COUNT(*) AS n FROM urls WHERE scan_id = ? AND " VELDCRAWL_PAGE_READ
    " AND is_html_page(content_type, normalized_url, url)";
constexpr std::string_view kReadRowsQuery =
    "SELECT COUNT(*) AS n FROM urls WHERE scan_id = ? AND " VELDCRAWL_PAGE_READ;
// The partial index of the pages with a skip reason serves this.
constexpr std::string_view kUnreadPageIdsQuery =
    "SELECT id FROM urls WHERE scan_id = ? AND " VELDCRAWL_PAGE_UNREAD;
// An issue without a page of its own scan finds no row and weighs in.
constexpr std::string_view kWeighedIssuesQuery =
    "SELECT COALESCE(SUM(CASE i.severity WHEN 'critical' THEN 12 WHEN 'warning' THEN 4 ELSE 1 END), 0) AS w "
    "FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id "
    "WHERE i.scan_id = ? AND NOT " VELDCRAWL_PAGE_UNREAD_OF("u");
// The same rows one by one, with the page each weighs on.
constexpr std::string_view kScoredPageUrlsQuery =
    "SELECT normalized_url FROM urls WHERE scan_id = ? AND " VELDCRAWL_PAGE_READ
    " AND is_html_page(content_type, normalized_url, url)";
constexpr std::string_view kWeighedIssuePagesQuery =
    "SELECT i.severity, i.issue_type, u.normalized_url FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND "
    "u.scan_id = "
    "i.scan_id WHERE i.scan_id = ? AND NOT " VELDCRAWL_PAGE_UNREAD_OF("u");

}  // namespace

std::int64_t severity_weight(Severity severity) {
  switch (severity) {
    case Severity::critical:
      return 12;
    case Severity::warning:
      return 4;
    case Severity::notice:
      break;
  }
  return 1;
}

std::int64_t severity_weight(std::string_view severity) {
  return severity == "critical" ? 12 : severity == "warning" ? 4 : 1;
}

std::optional<std::int64_t> health_score_of(std::int64_t weight, std::int64_t scored_pages) {
  if (scored_pages <= 0) return std::nullopt;
  // std::round rounds halves away from zero.
  const double penalty = std::round(static_cast<double>(weight) / static_cast<double>(scored_pages) * 8.0);
  return static_cast<std::int64_t>(std::clamp(100.0 - penalty, 0.0, 100.0));
}

Result<std::int64_t> count_scored_pages(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_one(kScoredPagesQuery, {Value(scan_id)});
  if (!row) return row.take_error();
  return row->i64("n");
}

Result<std::int64_t> count_read_rows(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_one(kReadRowsQuery, {Value(scan_id)});
  if (!row) return row.take_error();
  return row->i64("n");
}

Result<std::unordered_set<std::string>> read_unread_page_ids(storage::Executor& db,
                                                             std::string_view scan_id) {
  std::unordered_set<std::string> ids;
  const Value params[] = {Value(scan_id)};
  auto read = db.for_each_row(kUnreadPageIdsQuery, params, [&](const storage::Row& row) -> Result<void> {
    auto id = row.text("id");
    if (!id) return id.take_error();
    ids.insert(std::move(id).value());
    return base::ok();
  });
  if (!read) return read.take_error();
  return ids;
}

Result<std::optional<std::int64_t>> compute_stored_health_score(storage::Executor& db,
                                                                std::string_view scan_id) {
  auto pages = count_scored_pages(db, scan_id);
  if (!pages) return pages.take_error();
  if (*pages <= 0) return std::optional<std::int64_t>();
  auto row = db.fetch_one(kWeighedIssuesQuery, {Value(scan_id)});
  if (!row) return row.take_error();
  auto weight = row->i64("w");
  if (!weight) return weight.take_error();
  return health_score_of(*weight, *pages);
}

Result<std::optional<std::int64_t>> compute_stored_health_score_without(
    storage::Executor& db, std::string_view scan_id, const std::unordered_set<std::string>& left_out,
    CrawlWideIssues crawl_wide) {
  if (left_out.empty() && crawl_wide == CrawlWideIssues::kept)
    return compute_stored_health_score(db, scan_id);
  const Value params[] = {Value(scan_id)};
  std::int64_t pages = 0;
  auto counted = db.for_each_row(kScoredPageUrlsQuery, params, [&](const storage::Row& row) -> Result<void> {
    auto url = row.text("normalized_url");
    if (!url) return url.take_error();
    if (!left_out.contains(*url)) pages += 1;
    return base::ok();
  });
  if (!counted) return counted.take_error();
  if (pages <= 0) return std::optional<std::int64_t>();
  std::int64_t weight = 0;
  auto weighed = db.for_each_row(kWeighedIssuePagesQuery, params, [&](const storage::Row& row) -> Result<void> {
    auto severity = row.text("severity");
    if (!severity) return severity.take_error();
    auto url = row.opt_text("normalized_url");
    if (!url) return url.take_error();
    auto type = row.text("issue_type");
    if (!type) return type.take_error();
    if (crawl_wide == CrawlWideIssues::left_out && is_crawl_wide_issue_type(*type)) return base::ok();
    if (!*url || !left_out.contains(**url)) weight += severity_weight(std::string_view(*severity));
    return base::ok();
  });
  if (!weighed) return weighed.take_error();
  return health_score_of(weight, pages);
}

}  // namespace veldcrawl::analyzer
