#include "commands/results/comparison.hpp"

#include <unordered_map>

#include "analyzer/catalogue.hpp"
#include "storage/page_reading.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::commands::results {

using storage::Value;

Result<std::optional<PreviousScan>> find_previous_comparable_scan(storage::Executor& db,
                                                                  std::string_view project_id,
                                                                  std::string_view scan_id) {
  auto row = db.fetch_optional(
      "SELECT id, finished_at FROM scans WHERE project_id = ? AND id != ? "
      "AND status IN ('completed', 'cancelled', 'failed') "
      "AND COALESCE(scan_kind, 'full') != 'selected_recrawl' ORDER BY created_at DESC, id DESC LIMIT 1",
      {Value(project_id), Value(scan_id)});
  if (!row) return row.take_error();
  if (!*row) return std::optional<PreviousScan>();
  auto id = (*row)->text("id");
  if (!id) return id.take_error();
  auto finished_at = (*row)->opt_text("finished_at");
  if (!finished_at) return finished_at.take_error();
  return std::optional<PreviousScan>(PreviousScan{std::move(id).value(), std::move(finished_at).value()});
}

Result<std::unordered_set<std::string>> load_issue_signatures(storage::Executor& db, std::string_view scan_id,
                                                              const std::unordered_set<std::string>& left_out) {
  // The pages' addresses once, then the issues' types and pages from the type index alone: the
  // same pairs as a join of every issue to its page, without a page lookup per issue.
  const Value params[] = {Value(scan_id)};
  std::unordered_map<std::string, std::string> addresses;
  auto pages = db.for_each_row("SELECT id, normalized_url FROM urls WHERE scan_id = ?", params,
                               [&](const storage::Row& row) -> Result<void> {
                                 auto id = row.text("id");
                                 if (!id) return id.take_error();
                                 auto address = row.text("normalized_url");
                                 if (!address) return address.take_error();
                                 addresses.emplace(std::move(id).value(), std::move(address).value());
                                 return base::ok();
                               });
  if (!pages) return pages.take_error();
  std::unordered_set<std::string> signatures;
  std::string signature;
  auto issues = db.for_each_row("SELECT issue_type, url_id FROM issues WHERE scan_id = ?", params,
                                [&](const storage::Row& row) -> Result<void> {
                                  auto type = row.text("issue_type");
                                  if (!type) return type.take_error();
                                  auto url_id = row.opt_text("url_id");
                                  if (!url_id) return url_id.take_error();
                                  const auto page = *url_id ? addresses.find(**url_id) : addresses.end();
                                  // Of a URL left out, only what its fetch gave is compared.
                                  if (page != addresses.end() && left_out.contains(page->second) &&
                                      !analyzer::is_fetch_level_issue_type(*type))
                                    return base::ok();
                                  signature = std::move(type).value();
                                  signature += "::";
                                  signature += page != addresses.end() ? std::string_view(page->second)
                                                                       : std::string_view("__scan__");
                                  signatures.insert(signature);
                                  return base::ok();
                                });
  if (!issues) return issues.take_error();
  return signatures;
}

Result<std::unordered_set<std::string>> load_unread_urls(storage::Executor& db, std::string_view scan_id) {
  const Value params[] = {Value(scan_id)};
  std::unordered_set<std::string> urls;
  auto read = db.for_each_row("SELECT normalized_url FROM urls WHERE scan_id = ? AND " VELDCRAWL_PAGE_UNREAD,
                              params, [&](const storage::Row& row) -> Result<void> {
                                auto url = row.text("normalized_url");
                                if (!url) return url.take_error();
                                urls.insert(std::move(url).value());
                                return base::ok();
                              });
  if (!read) return read.take_error();
  return urls;
}

Result<std::unordered_set<std::string>> load_left_out_urls(storage::Executor& db, std::string_view scan_id,
                                                           std::string_view previous_scan_id) {
  auto left_out = load_unread_urls(db, scan_id);
  if (!left_out) return left_out.take_error();
  auto previous_unread = load_unread_urls(db, previous_scan_id);
  if (!previous_unread) return previous_unread.take_error();
  left_out->merge(*previous_unread);
  return left_out;
}

Result<std::optional<std::int64_t>> compute_scan_health(storage::Executor& db, std::string_view scan_id) {
  return analyzer::compute_stored_health_score(db, scan_id);
}

Result<std::int64_t> count_scan_issues(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_one("SELECT COUNT(*) AS n FROM issues WHERE scan_id = ?", {Value(scan_id)});
  if (!row) return row.take_error();
  return row->i64("n");
}

Result<std::int64_t> count_parsed_issues_of_urls(storage::Executor& db, std::string_view scan_id,
                                                 const std::unordered_set<std::string>& urls) {
  if (urls.empty()) return std::int64_t{0};
  const Value params[] = {Value(scan_id)};
  std::int64_t count = 0;
  auto read = db.for_each_row(
      "SELECT i.issue_type, u.normalized_url FROM issues i JOIN urls u ON u.id = i.url_id AND u.scan_id = "
      "i.scan_id WHERE i.scan_id = ?",
      params, [&](const storage::Row& row) -> Result<void> {
        auto url = row.text("normalized_url");
        if (!url) return url.take_error();
        if (!urls.contains(*url)) return base::ok();
        auto type = row.text("issue_type");
        if (!type) return type.take_error();
        if (!analyzer::is_fetch_level_issue_type(*type)) count += 1;
        return base::ok();
      });
  if (!read) return read.take_error();
  return count;
}

namespace {

// The page changes of the pairs of rows c and p with equal normalized URLs. What the fetch gave
// (the status code; the indexability where the fetch decided it on either side) is compared on
// every pair; what the parser found (title, canonical) only where both pages were read.
constexpr std::string_view kUrlChangesQuery =
    "SELECT COUNT(*) AS matched, COALESCE(SUM(s OR t OR k OR x), 0) AS changed, "
    "COALESCE(SUM(s), 0) AS status_changes, COALESCE(SUM(t), 0) AS title_changes, "
    "COALESCE(SUM(k), 0) AS canonical_changes, COALESCE(SUM(x), 0) AS indexability_changes FROM ("
    "SELECT c.status_code IS NOT p.status_code AS s, "
    "(" VELDCRAWL_PAGE_READ_OF("c") " AND " VELDCRAWL_PAGE_READ_OF("p") " AND c.title IS NOT p.title) AS t, "
    "(" VELDCRAWL_PAGE_READ_OF("c") " AND " VELDCRAWL_PAGE_READ_OF("p") " AND c.canonical IS NOT p.canonical) AS k, "
    "(" VELDCRAWL_INDEXABILITY_KNOWN_OF("c") " AND " VELDCRAWL_INDEXABILITY_KNOWN_OF("p")
    " AND c.indexability_status IS NOT p.indexability_status) AS x "
    "FROM urls c JOIN urls p ON p.scan_id = ? AND p.normalized_url = c.normalized_url WHERE c.scan_id = ?)";

}  // namespace

Result<codecs::UrlChanges> count_url_changes(storage::Executor& db, std::string_view scan_id,
                                             std::string_view previous_scan_id) {
  auto row = db.fetch_one(kUrlChangesQuery, {Value(previous_scan_id), Value(scan_id)});
  if (!row) return row.take_error();
  storage::RowReader read(*row);
  codecs::UrlChanges changes;
  changes.matched_urls = read.integer("matched");
  changes.changed_urls = read.integer("changed");
  changes.status_code_changes = read.integer("status_changes");
  changes.title_changes = read.integer("title_changes");
  changes.canonical_changes = read.integer("canonical_changes");
  changes.indexability_status_changes = read.integer("indexability_changes");
  if (auto status = read.status(); !status) return status.take_error();
  return changes;
}

codecs::ScanComparison compare_signature_sets(const std::unordered_set<std::string>& current,
                                              const std::unordered_set<std::string>& previous) {
  codecs::ScanComparison comparison;
  for (const std::string& signature : current) {
    if (previous.contains(signature)) ++comparison.persisting_issues;
  }
  const auto current_size = static_cast<std::int64_t>(current.size());
  const auto previous_size = static_cast<std::int64_t>(previous.size());
  comparison.new_issues = current_size - comparison.persisting_issues;
  comparison.resolved_issues = previous_size - comparison.persisting_issues;
  comparison.total_delta = current_size - previous_size;
  return comparison;
}

Result<std::optional<codecs::ScanComparison>> build_scan_comparison(storage::Executor& db,
                                                                    std::string_view project_id,
                                                                    std::string_view scan_id) {
  auto previous = find_previous_comparable_scan(db, project_id, scan_id);
  if (!previous) return previous.take_error();
  if (!*previous) return std::optional<codecs::ScanComparison>();
  auto left_out = load_left_out_urls(db, scan_id, (*previous)->id);
  if (!left_out) return left_out.take_error();
  auto current_set = load_issue_signatures(db, scan_id, *left_out);
  if (!current_set) return current_set.take_error();
  auto previous_set = load_issue_signatures(db, (*previous)->id, *left_out);
  if (!previous_set) return previous_set.take_error();
  codecs::ScanComparison comparison = compare_signature_sets(*current_set, *previous_set);
  comparison.unread_urls_left_out = static_cast<std::int64_t>(left_out->size());
  auto changes = count_url_changes(db, scan_id, (*previous)->id);
  if (!changes) return changes.take_error();
  comparison.url_changes = *changes;
  comparison.previous_scan_id = (*previous)->id;
  comparison.previous_finished_at = (*previous)->finished_at;
  return std::optional<codecs::ScanComparison>(std::move(comparison));
}

Result<std::optional<codecs::ScanTrend>> build_scan_trend(storage::Executor& db, std::string_view project_id,
                                                          std::string_view scan_id) {
  auto previous = find_previous_comparable_scan(db, project_id, scan_id);
  if (!previous) return previous.take_error();
  if (!*previous) return std::optional<codecs::ScanTrend>();
  codecs::ScanTrend trend;
  auto current_score = compute_scan_health(db, scan_id);
  if (!current_score) return current_score.take_error();
  auto previous_score = compute_scan_health(db, (*previous)->id);
  if (!previous_score) return previous_score.take_error();
  auto current_total = count_scan_issues(db, scan_id);
  if (!current_total) return current_total.take_error();
  auto previous_total = count_scan_issues(db, (*previous)->id);
  if (!previous_total) return previous_total.take_error();
  trend.previous_scan_id = (*previous)->id;
  trend.previous_finished_at = (*previous)->finished_at;
  trend.current_health_score = *current_score;
  trend.previous_health_score = *previous_score;
  trend.current_issue_total = *current_total;
  trend.previous_issue_total = *previous_total;
  // The changes leave out the URLs either scan did not read, as the comparison does: the score's
  // change is over the pages both scans read, the total's keeps the fetch-level issues of the
  // URLs left out and leaves out those the parser's facts gave.
  auto left_out = load_left_out_urls(db, scan_id, (*previous)->id);
  if (!left_out) return left_out.take_error();
  trend.unread_urls_left_out = static_cast<std::int64_t>(left_out->size());
  if (left_out->empty()) {
    if (*current_score && *previous_score) trend.health_score_delta = **current_score - **previous_score;
  } else {
    auto current_alike = analyzer::compute_stored_health_score_without(db, scan_id, *left_out);
    if (!current_alike) return current_alike.take_error();
    auto previous_alike = analyzer::compute_stored_health_score_without(db, (*previous)->id, *left_out);
    if (!previous_alike) return previous_alike.take_error();
    if (*current_alike && *previous_alike) trend.health_score_delta = **current_alike - **previous_alike;
  }
  auto current_left_out = count_parsed_issues_of_urls(db, scan_id, *left_out);
  if (!current_left_out) return current_left_out.take_error();
  auto previous_left_out = count_parsed_issues_of_urls(db, (*previous)->id, *left_out);
  if (!previous_left_out) return previous_left_out.take_error();
  trend.issue_total_delta = (*current_total - *current_left_out) - (*previous_total - *previous_left_out);
  return std::optional<codecs::ScanTrend>(std::move(trend));
}

}  // namespace veldcrawl::commands::results
