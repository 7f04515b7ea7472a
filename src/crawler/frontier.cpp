/*
 * Keeps a scan's queue of URLs in the crawl_frontier table and decides which URLs may enter it.
 * Candidates go through check_admission, and the accepted ones are inserted as 'queued'; one the
 * table already holds is tallied as a duplicate and may gain a sitemap source. A claim moves
 * queued rows to 'in_progress' and hands them out as FrontierEntry values; from there a row
 * becomes 'done' or is requeued. The functions that take an Executor open no transaction of their
 * own, so their statements succeed or fail together only when the caller's executor provides one.
 */
#include "crawler/frontier.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "base/optional_text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "crawler/resources.hpp"

namespace veldcrawl::crawler {
namespace {

constexpr std::string_view kInsertHead =
    "INSERT OR IGNORE INTO crawl_frontier ( id, scan_id, url, normalized_url, depth, sitemap_source, state, "
    "created_at, updated_at ) VALUES ";
// The eight placeholders must match, in number and order, the eight values that
// insert_frontier_entries binds for each row; the state is a literal and takes no value.
constexpr std::string_view kInsertRow = "(?, ?, ?, ?, ?, ?, 'queued', ?, ?)";

// The multi-row insert of `rows` rows; the few sizes used (powers of two) stay in the statement
// cache.
const std::string& insert_statement(std::size_t rows) {
  // Built once, on the first call: seven texts, for 1, 2, 4 and so on up to 64 rows, so that the
  // text at index i inserts 2^i rows.
  static const std::vector<std::string> statements = [] {
    std::vector<std::string> texts;
    for (std::size_t size = 1; size <= 64; size *= 2) {
      std::string text(kInsertHead);
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) text += ", ";
        text += kInsertRow;
      }
      text += " RETURNING normalized_url";
      texts.push_back(std::move(text));
    }
    return texts;
  }();
  // Finds the largest size not above `rows`: 4 rows give index 2, whose text takes exactly 4. A
  // count that is no power of two would get a shorter statement than its parameters need (6 also
  // gives index 2), so callers must pass one of the built sizes.
  std::size_t index = 0;
  while ((std::size_t{1} << (index + 1)) <= rows && index + 1 < statements.size()) ++index;
  return statements[index];
}

}  // namespace

// Counts the rows in every state, not just the queued ones. COUNT without GROUP BY gives one row
// even when nothing matches, so a scan without entries yields 0.
Result<std::int64_t> count_frontier_entries(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_one("SELECT COUNT(*) AS total FROM crawl_frontier WHERE scan_id = ?", {scan_id});
  if (!row) return row.take_error();
  return row->i64("total");
}

// Gives true when the row was added and false when OR IGNORE dropped it as a conflict, which is
// how enqueue_url recognises a duplicate. A missing sitemap source has to be stored as NULL,
// because mark_sitemap_listed fills in only rows whose source is NULL.
Result<bool> insert_frontier_entry(storage::Executor& db, std::string_view scan_id, std::string_view url,
                                   std::string_view normalized_url, std::int64_t depth,
                                   std::optional<std::string_view> sitemap_source) {
  const std::string stamp = base::now_rfc3339();
  auto changed = db.execute(
      "INSERT OR IGNORE INTO crawl_frontier ( id, scan_id, url, normalized_url, depth, sitemap_source, "
      "state, "
      "created_at, updated_at ) VALUES (?, ?, ?, ?, ?, ?, 'queued', ?, ?)",
      {base::new_uuid_v4(), scan_id, url, normalized_url, depth,
       sitemap_source ? storage::Value(*sitemap_source) : storage::Value(), stamp, stamp});
  if (!changed) return changed.take_error();
  return *changed > 0;
}

// The number of changed rows is not looked at, so a URL without a frontier row still gives
// success.
Result<void> mark_frontier_done(storage::Executor& db, std::string_view scan_id,
                                std::string_view normalized_url) {
  auto changed = db.execute(
      "UPDATE crawl_frontier SET state = 'done', updated_at = ? WHERE scan_id = ? AND normalized_url = ?",
      {base::now_rfc3339(), scan_id, normalized_url});
  if (!changed) return changed.take_error();
  return base::ok();
}

// Puts claimed but unfinished rows back in the queue. Their depth, created_at and rowid stay as
// they were, so they regain their old place in the claim order, ahead of rows of the same depth
// queued later.
Result<void> requeue_in_progress_entries(storage::Executor& db, std::string_view scan_id) {
  auto changed = db.execute(
      "UPDATE crawl_frontier SET state = 'queued', updated_at = ? WHERE scan_id = ? AND state = "
      "'in_progress'",
      {base::now_rfc3339(), scan_id});
  if (!changed) return changed.take_error();
  return base::ok();
}

// Gives one flag for each input row, at the same index: true only where this call added the row.
// An error in a later chunk returns at once although earlier chunks have already run, so undoing
// those is up to the caller's transaction.
Result<std::vector<bool>> insert_frontier_entries(storage::Executor& db, std::string_view scan_id,
                                                  std::span<const FrontierInsert> rows) {
  std::vector<bool> inserted(rows.size(), false);
  // A URL repeated in the list goes into the statement once; its later places are duplicates.
  std::vector<std::size_t> unique;
  unique.reserve(rows.size());
  {
    // The set holds views into `rows`, which stay valid because the rows are not changed during
    // the call.
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (seen.insert(rows[i].normalized_url).second) unique.push_back(i);
    }
  }
  const std::string stamp = base::now_rfc3339();
  std::vector<storage::Value> params;
  std::size_t next = 0;
  while (next < unique.size()) {
    // Takes the largest power of two that still fits, up to 64, so the chunk matches a prepared
    // size exactly: 100 unique URLs go in as 64, 32 and 4.
    std::size_t chunk = 1;
    while (chunk * 2 <= unique.size() - next && chunk < 64) chunk *= 2;
    params.clear();
    params.reserve(chunk * 8);
    for (std::size_t k = 0; k < chunk; ++k) {
      const FrontierInsert& row = rows[unique[next + k]];
      params.emplace_back(base::new_uuid_v4());
      params.emplace_back(scan_id);
      // The normalized URL fills both the url and the normalized_url column; claim_frontier_batch
      // later reads the url column.
      params.emplace_back(row.normalized_url);
      params.emplace_back(row.normalized_url);
      params.emplace_back(row.depth);
      params.emplace_back(row.sitemap_source);
      params.emplace_back(stamp);
      params.emplace_back(stamp);
    }
    auto returned = db.fetch_all(insert_statement(chunk), params);
    if (!returned) return returned.take_error();
    // With OR IGNORE, RETURNING reports only the rows really inserted, so a URL absent from this
    // set was already in the table. Matching is by text because SQLite does not promise the order
    // of returned rows.
    std::unordered_set<std::string> added;
    for (const auto& row : *returned) {
      auto url = row.text("normalized_url");
      if (!url) return url.take_error();
      added.insert(std::move(*url));
    }
    for (std::size_t k = 0; k < chunk; ++k) {
      const std::size_t index = unique[next + k];
      inserted[index] = added.contains(rows[index].normalized_url);
    }
    next += chunk;
  }
  return inserted;
}

// Gives the normalized URL text when the candidate may be queued, or nothing after tallying
// exactly one reason. The checks run in a fixed order and the first that fails names the reason: a
// URL that is both out of scope and excluded by a pattern counts only as out of scope.
std::optional<std::string> check_admission(const AdmissionRules& rules, SkipReasonTally& tally,
                                           const Candidate& candidate) {
  const CrawlRunContext& context = rules.context;
  const auto normalized = normalize_url(candidate.url, context.parameter_settings());
  if (!normalized) {
    // There is no normalized text to report at this point, so the reason is recorded with an empty
    // URL.
    record_skip_reason(tally, "non_http_scheme", "");
    return std::nullopt;
  }
  std::string text = normalized->href();
  const auto refuse = [&](std::string_view reason) -> std::optional<std::string> {
    record_skip_reason(tally, reason, text);
    return std::nullopt;
  };
  if (!is_in_crawl_scope(*normalized, rules.start_host, rules.scope))
    return refuse(candidate.out_of_scope_reason);
  if (context.crawl_from_sitemap_only && !candidate.sitemap_source)
    return refuse("not_in_sitemap_crawl_mode");
  if (url_matches_any_pattern(*normalized, context.exclude_patterns)) return refuse("excluded_by_pattern");
  // An empty include list lets every URL through; otherwise at least one pattern must match.
  // Exclusion is tested earlier, so it wins over a matching include.
  if (!context.include_patterns.empty() && !url_matches_any_pattern(*normalized, context.include_patterns)) {
    return refuse("not_included_by_pattern");
  }
  // The limit itself is still allowed: with a crawl_depth of 2, depth 2 is admitted and depth 3
  // refused.
  if (candidate.depth > context.crawl_depth) return refuse("depth_limit");
  if (classify_url_extension(normalized->pathname())) return refuse("asset_url_skipped");
  if (context.respect_robots_txt && rules.robots.disallows(*normalized)) {
    return refuse("robots_disallowed");
  }
  return text;
}

// Records the sitemap on both the frontier row and the stored urls row, whichever exist; matching
// no row is not an error. The first source recorded is kept, and the conditions leave rows that
// are already marked untouched.
Result<void> mark_sitemap_listed(storage::Executor& db, std::string_view scan_id,
                                 std::string_view normalized_url, std::string_view sitemap_source) {
  auto queued = db.execute(
      "UPDATE crawl_frontier SET sitemap_source = ?, updated_at = ? WHERE scan_id = ? AND normalized_url = ? "
      "AND sitemap_source IS NULL",
      {sitemap_source, base::now_rfc3339(), scan_id, normalized_url});
  if (!queued) return queued.take_error();
  auto stored = db.execute(
      "UPDATE urls SET found_in_sitemap = 1, sitemap_source = COALESCE(sitemap_source, ?) WHERE scan_id = ? "
      "AND normalized_url = ? AND (found_in_sitemap != 1 OR sitemap_source IS NULL)",
      {sitemap_source, scan_id, normalized_url});
  if (!stored) return stored.take_error();
  return base::ok();
}

namespace {

// A refused duplicate: counted, and marked when a sitemap lists it.
Result<void> note_duplicate(storage::Executor& db, std::string_view scan_id, SkipReasonTally& tally,
                            std::string_view normalized_url,
                            const std::optional<std::string>& sitemap_source) {
  record_skip_reason(tally, "duplicate", normalized_url);
  if (!sitemap_source) return base::ok();
  return mark_sitemap_listed(db, scan_id, normalized_url, *sitemap_source);
}

}  // namespace

// False covers both a candidate refused by the rules and a duplicate; the tally tells them apart.
Result<bool> enqueue_url(storage::Executor& db, const AdmissionRules& rules, SkipReasonTally& tally,
                         const Candidate& candidate) {
  auto text = check_admission(rules, tally, candidate);
  if (!text) return false;
  auto inserted = insert_frontier_entry(db, rules.context.scan_id, *text, *text, candidate.depth,
                                        base::optional_view(candidate.sitemap_source));
  if (!inserted) return inserted.take_error();
  if (!*inserted) {
    auto noted = note_duplicate(db, rules.context.scan_id, tally, *text, candidate.sitemap_source);
    if (!noted) return noted.take_error();
  }
  return *inserted;
}

// Does the work of enqueue_url for a list with far fewer statements, and gives the number of rows
// added. If /a comes first without a sitemap and again with one, the first place inserts the row,
// the second is tallied as a duplicate and its source is written to that row, and the result is 1.
Result<std::int64_t> enqueue_urls(storage::Executor& db, const AdmissionRules& rules, SkipReasonTally& tally,
                                  std::span<const Candidate> candidates) {
  std::vector<FrontierInsert> rows;
  rows.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    auto text = check_admission(rules, tally, candidate);
    if (!text) continue;
    rows.push_back({std::move(*text), candidate.depth, candidate.sitemap_source});
  }
  auto inserted = insert_frontier_entries(db, rules.context.scan_id, rows);
  if (!inserted) return inserted.take_error();
  std::int64_t added = 0;
  // `rows` and the flags share their indexes; refused candidates never entered `rows`, so they are
  // not tallied a second time here.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if ((*inserted)[i]) {
      ++added;
    } else if (auto noted = note_duplicate(db, rules.context.scan_id, tally, rows[i].normalized_url,
                                           rows[i].sitemap_source);
               !noted) {
      return noted.take_error();
    }
  }
  return added;
}

// Runs the claim in its own transaction. Entries are handed out only after the commit succeeds, so
// no caller fetches a URL whose 'in_progress' mark was not saved.
Result<std::vector<FrontierEntry>> claim_frontier_batch(storage::DatabasePool& pool, std::string_view scan_id,
                                                        std::int64_t limit) {
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  auto claimed = claim_frontier_batch(*transaction, scan_id, limit);
  if (!claimed) return claimed;
  if (auto committed = transaction->commit(); !committed) return committed.take_error();
  return claimed;
}

// Claims within the caller's transaction. The rows are marked before their URLs are parsed, so one
// unreadable row fails the whole batch with the marks already written; the caller must not commit
// after an error, or those rows stay 'in_progress' without being fetched.
Result<std::vector<FrontierEntry>> claim_frontier_batch(storage::Executor& group, std::string_view scan_id,
                                                        std::int64_t limit) {
  const std::string stamp = base::now_rfc3339();
  // Rows queued together share their stamp (a URL list is queued in one statement); among them the
  // row queued first goes first (a new rowid is above every rowid the table holds), so that a list
  // is fetched in its order. The claim index ends in the rowid, so the order costs no sort.
  auto rows = group.fetch_all(
      "SELECT id, url, depth, sitemap_source FROM crawl_frontier WHERE scan_id = ? AND state = 'queued' "
      "ORDER BY depth ASC, created_at ASC, rowid ASC LIMIT ?",
      {scan_id, limit});
  if (!rows) return rows.take_error();
  for (const auto& row : *rows) {
    auto id = row.text("id");
    if (!id) return id.take_error();
    auto changed = group.execute(
        "UPDATE crawl_frontier SET state = 'in_progress', updated_at = ? WHERE id = ?", {stamp, *id});
    if (!changed) return changed.take_error();
  }

  std::vector<FrontierEntry> entries;
  entries.reserve(rows->size());
  for (const auto& row : *rows) {
    auto url_text = row.text("url");
    if (!url_text) return url_text.take_error();
    auto depth = row.i64("depth");
    if (!depth) return depth.take_error();
    auto source = row.opt_text("sitemap_source");
    if (!source) return source.take_error();
    auto url = base::Url::parse(*url_text, nullptr);
    if (!url) return url.take_error();
    entries.push_back(FrontierEntry{std::move(*url), *depth, std::move(*source)});
  }
  return entries;
}

}  // namespace veldcrawl::crawler
