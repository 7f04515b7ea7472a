/*
 * Compares a scan with an earlier-chosen comparable scan of the same project and produces two
 * records: a comparison of findings and pages, and a trend of health scores and issue totals. Both
 * builders start from comparison_basis, which picks the other scan, reads how far each scan got
 * and sorts page addresses into those compared fully, by their fetch alone or not at all. That
 * ComparedUrls value is then applied to both scans alike, so a finding is not called new or
 * resolved merely because one scan could not have seen it. A database failure ends the work and is
 * returned, while an empty optional means there is nothing to compare.
 */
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
  // A NULL scan_kind is read as 'full'. Without the COALESCE, NULL != 'selected_recrawl' would
  // give NULL in SQL and the row would be dropped from the candidates.
  auto row = db.fetch_optional(
      "SELECT id, finished_at FROM scans WHERE project_id = ? AND id != ? "
      "AND status IN ('completed', 'cancelled', 'failed') AND " VELDCRAWL_SCAN_ANALYSED
      " "
      "AND COALESCE(scan_kind, 'full') != 'selected_recrawl' ORDER BY created_at DESC, id DESC LIMIT 1",
      {Value(project_id), Value(scan_id)});
  if (!row) return row.take_error();
  // No matching row is a success with an empty optional, so callers must test the result for
  // failure first and then the optional for a scan.
  if (!*row) return std::optional<PreviousScan>();
  auto id = (*row)->text("id");
  if (!id) return id.take_error();
  auto finished_at = (*row)->opt_text("finished_at");
  if (!finished_at) return finished_at.take_error();
  return std::optional<PreviousScan>(PreviousScan{std::move(id).value(), std::move(finished_at).value()});
}

Result<ScanSeen> read_scan_seen(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_optional("SELECT status = 'completed' AS completed, " VELDCRAWL_SCAN_ANALYSED
                               " AS analysed, analysed_page_rowid FROM scans WHERE id = ?",
                               {Value(scan_id)});
  if (!row) return row.take_error();
  // An unknown scan id gives the defaults, neither completed nor analysed, rather than an error;
  // comparison_basis then takes it as a scan with nothing to compare.
  if (!*row) return ScanSeen{};
  storage::RowReader read(**row);
  ScanSeen seen{read.flag("completed"), read.flag("analysed"), read.optional_integer("analysed_page_rowid")};
  // The reader's status is checked once after the three reads, and the values may be used only
  // when it holds no failure.
  if (auto status = read.status(); !status) return status.take_error();
  return seen;
}

// The order of the tests carries the rule. Crawl-wide types go first because they are left out of
// an incomplete pair even for a scan-level finding, which has no address and passes everything
// after that. An address in unseen loses all its findings, one in fetch_only keeps just the
// fetch-level types, and one in neither set keeps them all.
bool ComparedUrls::compares(std::string_view issue_type, const std::string* url) const {
  if (incomplete && analyzer::is_crawl_wide_issue_type(issue_type)) return false;
  if (url == nullptr) return true;
  if (unseen.contains(*url)) return false;
  return !fetch_only.contains(*url) || analyzer::is_fetch_level_issue_type(issue_type);
}

namespace {

// One page row of a scan as a comparison sees it.
struct ComparedPage {
  bool fetch_only = false;  // not read, or not fetched
  bool unjudged = false;    // stored after the scan's last analysis
};

Result<std::unordered_map<std::string, ComparedPage>> load_compared_pages(storage::Executor& db,
                                                                          std::string_view scan_id,
                                                                          const ScanSeen& seen) {
  // The query names its parameters ?1 and ?2 because the row id is used twice but bound once; the
  // order of this array must match those numbers.
  const Value params[] = {Value(scan_id), Value(seen.analysed_page_rowid)};
  std::unordered_map<std::string, ComparedPage> pages;
  // A page is unjudged when its rowid lies past the last one the analysis read: with 500 stored,
  // row 500 is judged and row 501 is not. When no rowid is stored, the IS NOT NULL test makes the
  // flag 0 for each row, where a bare rowid > NULL would give NULL instead of a flag.
  auto walked = db.for_each_row(
      "SELECT normalized_url, " VELDCRAWL_PAGE_UNREAD " OR " VELDCRAWL_PAGE_NOT_FETCHED
      " AS fetch_only, (?2 IS NOT NULL AND rowid > ?2) AS unjudged FROM urls WHERE scan_id = ?1",
      params, [&](const storage::Row& row) -> Result<void> {
        storage::RowReader read(row);
        std::string url = read.text("normalized_url");
        ComparedPage page{read.flag("fetch_only"), read.flag("unjudged")};
        if (auto status = read.status(); !status) return status.take_error();
        // emplace keeps the entry already there, so if an address came twice in one scan, the
        // first row read would decide its flags.
        pages.emplace(std::move(url), page);
        return base::ok();
      });
  if (!walked) return walked.take_error();
  return pages;
}

}  // namespace

// Loads the pages of both scans into memory, then classifies the addresses from each side in turn.
// An address held by both scans gets the same verdict in both passes and one held by a single scan
// is visited once, so fetch_only and unseen never share an address.
Result<ComparedUrls> load_compared_urls(storage::Executor& db, std::string_view scan_id, const ScanSeen& seen,
                                        std::string_view previous_scan_id, const ScanSeen& previous_seen) {
  auto current = load_compared_pages(db, scan_id, seen);
  if (!current) return current.take_error();
  auto previous = load_compared_pages(db, previous_scan_id, previous_seen);
  if (!previous) return previous.take_error();
  ComparedUrls compared;
  // One unfinished scan is enough to set this, since a crawl-wide finding needs the whole crawl on
  // both sides to be comparable.
  compared.incomplete = !seen.completed || !previous_seen.completed;
  // A page one side holds: unseen when the other side did not complete and lacks it, or when
  // either side stored it after its analysis; else compared by its fetch alone when either side
  // fetched it without reading it.
  const auto classify = [&](const std::unordered_map<std::string, ComparedPage>& mine,
                            const std::unordered_map<std::string, ComparedPage>& theirs,
                            bool theirs_completed) {
    for (const auto& [url, page] : mine) {
      const auto other = theirs.find(url);
      // The condition asks a different question in each case: for an address the other scan lacks,
      // whether that scan was cut short; for one it holds, whether its analysis missed the row. A
      // page lacking in a completed scan is truly absent there, so if it was read here it enters
      // neither set and its findings count as new or resolved.
      if (other == theirs.end() ? !theirs_completed : other->second.unjudged) {
        compared.unseen.insert(url);
      } else if (page.unjudged) {
        compared.unseen.insert(url);
      } else if (page.fetch_only || (other != theirs.end() && other->second.fetch_only)) {
        // Reached only when neither side made the address unseen, so the stricter exclusion wins
        // over the fetch-only one.
        compared.fetch_only.insert(url);
      }
    }
  };
  // Both passes are needed because each walks only the addresses of its first map; a single pass
  // would miss pages held by the other scan alone. The flag passed must belong to the scan given
  // as the second map.
  classify(*current, *previous, previous_seen.completed);
  classify(*previous, *current, seen.completed);
  return compared;
}

// Builds the set of distinct findings by which two scans are matched. Page ids are turned into
// normalized addresses because the address is what both scans have in common. Several rows of one
// type on one page fold into a single signature, so the size of the set can be below
// count_scan_issues.
Result<std::unordered_set<std::string>> load_issue_signatures(storage::Executor& db, std::string_view scan_id,
                                                              const ComparedUrls& compared) {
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
                                  // A NULL url_id and an id that is not among this scan's pages
                                  // both end as a null address, which makes the finding a
                                  // scan-level one.
                                  const auto page = *url_id ? addresses.find(**url_id) : addresses.end();
                                  const std::string* url = page != addresses.end() ? &page->second : nullptr;
                                  // This test has to stay before the type is moved into the
                                  // signature, as it still reads the type's text.
                                  if (!compared.compares(*type, url)) return base::ok();
                                  signature = std::move(type).value();
                                  signature += "::";
                                  signature +=
                                      url != nullptr ? std::string_view(*url) : std::string_view("__scan__");
                                  signatures.insert(signature);
                                  return base::ok();
                                });
  if (!issues) return issues.take_error();
  return signatures;
}

Result<std::optional<std::int64_t>> compute_scan_health(storage::Executor& db, std::string_view scan_id) {
  return analyzer::compute_stored_health_score(db, scan_id);
}

// Counts stored rows, so repeated findings of one type on one page count each time, unlike in the
// signature sets.
Result<std::int64_t> count_scan_issues(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_one("SELECT COUNT(*) AS n FROM issues WHERE scan_id = ?", {Value(scan_id)});
  if (!row) return row.take_error();
  return row->i64("n");
}

Result<std::int64_t> count_left_out_issue_rows(storage::Executor& db, std::string_view scan_id,
                                               const ComparedUrls& compared) {
  // With both sets empty and both scans complete, ComparedUrls::compares is true for every
  // finding, so the answer is 0 without reading the issues.
  if (compared.fetch_only.empty() && compared.unseen.empty() && !compared.incomplete) return std::int64_t{0};
  const Value params[] = {Value(scan_id)};
  std::int64_t count = 0;
  // The LEFT JOIN keeps issues without a page, and the scan test sits in the ON clause so that a
  // page of another scan gives a NULL address instead of losing the row. This resolves pages as
  // load_issue_signatures does, which keeps the two filters in agreement.
  auto read = db.for_each_row(
      "SELECT i.issue_type, u.normalized_url FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id "
      "= "
      "i.scan_id WHERE i.scan_id = ?",
      params, [&](const storage::Row& row) -> Result<void> {
        auto url = row.opt_text("normalized_url");
        if (!url) return url.take_error();
        auto type = row.text("issue_type");
        if (!type) return type.take_error();
        if (!compared.compares(*type, *url ? &**url : nullptr)) count += 1;
        return base::ok();
      });
  if (!read) return read.take_error();
  return count;
}

namespace {

// The page changes of the pairs of rows c and p with equal normalized URLs. What the fetch gave
// (the status code; the indexability where the fetch decided it on either side) is compared on
// every pair; what the parser found (title, canonical) only where both pages were fetched and read.
#define VELDCRAWL_BOTH_READ                                       \
  "(" VELDCRAWL_PAGE_READ_OF("c") " AND " VELDCRAWL_PAGE_READ_OF( \
      "p") " AND NOT " VELDCRAWL_PAGE_NOT_FETCHED_OF("c") " AND NOT " VELDCRAWL_PAGE_NOT_FETCHED_OF("p") ")"
// IS NOT compares NULL as a value: NULL against 'A' is a change and NULL against NULL is none,
// where != would give NULL. A pair with several changes adds one to changed but one to each kind:
// of three pairs, one differing in status and title and one in title alone give matched 3, changed
// 2, status 1, title 2. The COALESCE calls turn the NULL sum over no pairs into 0.
constexpr std::string_view kUrlChangesQuery =
    "SELECT COUNT(*) AS matched, COALESCE(SUM(s OR t OR k OR x), 0) AS changed, "
    "COALESCE(SUM(s), 0) AS status_changes, COALESCE(SUM(t), 0) AS title_changes, "
    "COALESCE(SUM(k), 0) AS canonical_changes, COALESCE(SUM(x), 0) AS indexability_changes FROM ("
    "SELECT c.status_code IS NOT p.status_code AS s, "
    "(" VELDCRAWL_BOTH_READ " AND c.title IS NOT p.title) AS t, "
    "(" VELDCRAWL_BOTH_READ " AND c.canonical IS NOT p.canonical) AS k, "
    "(" VELDCRAWL_INDEXABILITY_KNOWN_OF("c") " AND " VELDCRAWL_INDEXABILITY_KNOWN_OF("p") " AND NOT "
    VELDCRAWL_PAGE_NOT_FETCHED_OF("c") " AND NOT " VELDCRAWL_PAGE_NOT_FETCHED_OF("p")
    " AND c.indexability_status IS NOT p.indexability_status) AS x "
    "FROM urls c JOIN urls p ON p.scan_id = ? AND p.normalized_url = c.normalized_url WHERE c.scan_id = ?)";
#undef VELDCRAWL_BOTH_READ

}  // namespace

Result<codecs::UrlChanges> count_url_changes(storage::Executor& db, std::string_view scan_id,
                                             std::string_view previous_scan_id) {
  // The previous scan is bound first because the join condition on p precedes the WHERE on c in
  // the query, the reverse of this function's argument order.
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

// Only the overlap is counted; the rest follows by subtraction. With current {a, b, c} and
// previous {b, c, d, e}, 2 persist, 1 is new, 2 are resolved and the delta is -1, which equals new
// minus resolved.
codecs::ScanComparison compare_signature_sets(const std::unordered_set<std::string>& current,
                                              const std::unordered_set<std::string>& previous) {
  codecs::ScanComparison comparison;
  for (const std::string& signature : current) {
    if (previous.contains(signature)) ++comparison.persisting_issues;
  }
  // The sizes are made signed before subtracting, since the delta is negative when the current set
  // is the smaller one.
  const auto current_size = static_cast<std::int64_t>(current.size());
  const auto previous_size = static_cast<std::int64_t>(previous.size());
  comparison.new_issues = current_size - comparison.persisting_issues;
  comparison.resolved_issues = previous_size - comparison.persisting_issues;
  comparison.total_delta = current_size - previous_size;
  return comparison;
}

namespace {

// The previous comparable scan of an analysed scan, the two scans' reach and what their comparison
// leaves out; none when there is nothing to compare.
struct ComparisonBasis {
  PreviousScan previous;
  ComparedUrls compared;
};

Result<std::optional<ComparisonBasis>> comparison_basis(storage::Executor& db, std::string_view project_id,
                                                        std::string_view scan_id) {
  auto previous = find_previous_comparable_scan(db, project_id, scan_id);
  if (!previous) return previous.take_error();
  if (!*previous) return std::optional<ComparisonBasis>();
  auto seen = read_scan_seen(db, scan_id);
  if (!seen) return seen.take_error();
  // A scan whose analysis never ran has no findings to set beside another scan's.
  if (!seen->analysed) return std::optional<ComparisonBasis>();
  // The previous scan's analysed flag needs no test here, because the query that found it already
  // required an analysis.
  auto previous_seen = read_scan_seen(db, (*previous)->id);
  if (!previous_seen) return previous_seen.take_error();
  auto compared = load_compared_urls(db, scan_id, *seen, (*previous)->id, *previous_seen);
  if (!compared) return compared.take_error();
  // The previous scan is moved out only now, after its id has served the reads above.
  return std::optional<ComparisonBasis>(ComparisonBasis{std::move(**previous), std::move(compared).value()});
}

}  // namespace

Result<std::optional<codecs::ScanComparison>> build_scan_comparison(storage::Executor& db,
                                                                    std::string_view project_id,
                                                                    std::string_view scan_id) {
  auto basis = comparison_basis(db, project_id, scan_id);
  if (!basis) return basis.take_error();
  if (!*basis) return std::optional<codecs::ScanComparison>();
  // Both references point into basis, which must stay alive and unmoved until the record is
  // filled.
  const PreviousScan& previous = (*basis)->previous;
  const ComparedUrls& compared = (*basis)->compared;
  // Both sets are filtered by the same ComparedUrls. Filtering only one would make the findings
  // dropped from it show up as new or resolved.
  auto current_set = load_issue_signatures(db, scan_id, compared);
  if (!current_set) return current_set.take_error();
  auto previous_set = load_issue_signatures(db, previous.id, compared);
  if (!previous_set) return previous_set.take_error();
  codecs::ScanComparison comparison = compare_signature_sets(*current_set, *previous_set);
  // These two counts are of page addresses, not of issues.
  comparison.unread_urls_left_out = static_cast<std::int64_t>(compared.fetch_only.size());
  comparison.unseen_urls_left_out = static_cast<std::int64_t>(compared.unseen.size());
  comparison.scan_incomplete = compared.incomplete;
  // The page changes are counted over all address pairs of the two scans, including those listed
  // as unseen; the query applies its own conditions for each column.
  auto changes = count_url_changes(db, scan_id, previous.id);
  if (!changes) return changes.take_error();
  comparison.url_changes = *changes;
  comparison.previous_scan_id = previous.id;
  comparison.previous_finished_at = previous.finished_at;
  return std::optional<codecs::ScanComparison>(std::move(comparison));
}

Result<std::optional<codecs::ScanTrend>> build_scan_trend(storage::Executor& db, std::string_view project_id,
                                                          std::string_view scan_id) {
  auto basis = comparison_basis(db, project_id, scan_id);
  if (!basis) return basis.take_error();
  if (!*basis) return std::optional<codecs::ScanTrend>();
  const PreviousScan& previous = (*basis)->previous;
  const ComparedUrls& compared = (*basis)->compared;
  codecs::ScanTrend trend;
  // The scores and totals read here are each scan's own, with nothing left out. They are reported
  // as they are, so the deltas below need not equal the difference of the reported figures.
  auto current_score = compute_scan_health(db, scan_id);
  if (!current_score) return current_score.take_error();
  auto previous_score = compute_scan_health(db, previous.id);
  if (!previous_score) return previous_score.take_error();
  auto current_total = count_scan_issues(db, scan_id);
  if (!current_total) return current_total.take_error();
  auto previous_total = count_scan_issues(db, previous.id);
  if (!previous_total) return previous_total.take_error();
  trend.previous_scan_id = previous.id;
  trend.previous_finished_at = previous.finished_at;
  trend.current_health_score = *current_score;
  trend.previous_health_score = *previous_score;
  trend.current_issue_total = *current_total;
  trend.previous_issue_total = *previous_total;
  // The changes leave out what the comparison leaves out: the score's change is over the pages
  // both scans saw and read (without the findings that depend on the whole crawl when one scan
  // did not complete), the total's keeps the fetch-level issues of the pages only fetched.
  trend.unread_urls_left_out = static_cast<std::int64_t>(compared.fetch_only.size());
  trend.unseen_urls_left_out = static_cast<std::int64_t>(compared.unseen.size());
  trend.scan_incomplete = compared.incomplete;
  std::unordered_set<std::string> left_out = compared.fetch_only;
  left_out.insert(compared.unseen.begin(), compared.unseen.end());
  // The incomplete flag is tested as well because both sets can be empty while crawl-wide findings
  // still have to be left out. When nothing is left out, the scores already read are comparable
  // and are not computed again.
  if (left_out.empty() && !compared.incomplete) {
    if (*current_score && *previous_score) trend.health_score_delta = **current_score - **previous_score;
  } else {
    const auto crawl_wide =
        compared.incomplete ? analyzer::CrawlWideIssues::left_out : analyzer::CrawlWideIssues::kept;
    // Both scores are computed again without the same addresses and under the same crawl-wide
    // choice. The delta is set only when both sides still have a score, as a scan may have none.
    auto current_alike = analyzer::compute_stored_health_score_without(db, scan_id, left_out, crawl_wide);
    if (!current_alike) return current_alike.take_error();
    auto previous_alike =
        analyzer::compute_stored_health_score_without(db, previous.id, left_out, crawl_wide);
    if (!previous_alike) return previous_alike.take_error();
    if (*current_alike && *previous_alike) trend.health_score_delta = **current_alike - **previous_alike;
  }
  auto current_left_out = count_left_out_issue_rows(db, scan_id, compared);
  if (!current_left_out) return current_left_out.take_error();
  auto previous_left_out = count_left_out_issue_rows(db, previous.id, compared);
  if (!previous_left_out) return previous_left_out.take_error();
  // Each total is reduced by its own left-out rows before subtracting. With 120 issues of which 20
  // are left out, against 90 of which 5 are, the delta is 100 - 85 = 15, though the reported
  // totals differ by 30.
  trend.issue_total_delta = (*current_total - *current_left_out) - (*previous_total - *previous_left_out);
  return std::optional<codecs::ScanTrend>(std::move(trend));
}

}  // namespace veldcrawl::commands::results
