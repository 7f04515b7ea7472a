// The crawl's persistent queue (`crawl_frontier`: one row per scan and normalized URL) and the
// admission rule that decides whether a discovered URL enters it. Every refusal is counted under
// its skip reason in the run's tally.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "crawler/fetch.hpp"
#include "crawler/robots_book.hpp"
#include "crawler/run_context.hpp"
#include "crawler/url_policy.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

[[nodiscard]] Result<std::int64_t> count_frontier_entries(storage::Executor& db, std::string_view scan_id);
// Inserts a queued row unless the scan has one for `normalized_url`; true when a row was added.
[[nodiscard]] Result<bool> insert_frontier_entry(storage::Executor& db, std::string_view scan_id,
                                                 std::string_view url, std::string_view normalized_url,
                                                 std::int64_t depth,
                                                 std::optional<std::string_view> sitemap_source);
[[nodiscard]] Result<void> mark_frontier_done(storage::Executor& db, std::string_view scan_id,
                                              std::string_view normalized_url);
[[nodiscard]] Result<void> requeue_in_progress_entries(storage::Executor& db, std::string_view scan_id);

// One row to insert: the normalized text is stored as both URL texts.
struct FrontierInsert {
  std::string normalized_url{};
  std::int64_t depth = 0;
  std::optional<std::string> sitemap_source{};
};
// Inserts the rows with as few statements as possible (multi-row INSERT OR IGNORE ... RETURNING);
// gives per row whether it was added. A URL repeated in the list is added once, at its first place.
[[nodiscard]] Result<std::vector<bool>> insert_frontier_entries(storage::Executor& db,
                                                                std::string_view scan_id,
                                                                std::span<const FrontierInsert> rows);

// What admission reads besides the candidate.
struct AdmissionRules {
  const CrawlRunContext& context;
  std::string_view start_host;
  CrawlScope scope = CrawlScope::host_with_www;
  const RobotsBook& robots;
};

// One URL offered to the frontier.
struct Candidate {
  base::Url url;
  std::int64_t depth = 0;
  std::optional<std::string> sitemap_source{};
  // The skip reason counted when the URL lies outside the crawl scope.
  std::string_view out_of_scope_reason = "external_host";
};

// The admission checks short of the insert, in their order (scheme, scope, sitemap-only mode,
// exclude and include patterns, depth, assets, robots.txt): the normalized text when the URL
// passes, none after recording the reason of the refusal.
[[nodiscard]] std::optional<std::string> check_admission(const AdmissionRules& rules, SkipReasonTally& tally,
                                                         const Candidate& candidate);

// A sitemap lists a URL the scan already holds: its queued row takes the sitemap as its source and
// its page row, when the URL was stored already, counts as found in the sitemap; a source either
// of them has stays.
[[nodiscard]] Result<void> mark_sitemap_listed(storage::Executor& db, std::string_view scan_id,
                                               std::string_view normalized_url,
                                               std::string_view sitemap_source);

// Admits one candidate: true when a new row was inserted; a row already there counts "duplicate"
// and, for a candidate from a sitemap, is marked as listed there.
[[nodiscard]] Result<bool> enqueue_url(storage::Executor& db, const AdmissionRules& rules,
                                       SkipReasonTally& tally, const Candidate& candidate);

// Admits candidates in order, as enqueue_url would one by one, in one statement per chunk; gives
// how many rows were added.
[[nodiscard]] Result<std::int64_t> enqueue_urls(storage::Executor& db, const AdmissionRules& rules,
                                                SkipReasonTally& tally,
                                                std::span<const Candidate> candidates);

// Claims up to `limit` queued rows (depth, then the order they were queued in) as in progress, in one
// transaction on the pool; fails with the URL parser's text for a stored URL that does not parse.
[[nodiscard]] Result<std::vector<FrontierEntry>> claim_frontier_batch(storage::DatabasePool& pool,
                                                                      std::string_view scan_id,
                                                                      std::int64_t limit);
// The same inside the caller's open transaction (the crawl's write group).
[[nodiscard]] Result<std::vector<FrontierEntry>> claim_frontier_batch(storage::Executor& group,
                                                                      std::string_view scan_id,
                                                                      std::int64_t limit);

}  // namespace veldcrawl::crawler
