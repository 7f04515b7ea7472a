// The scan comparison and trend of the scan summary: the previous comparable scan of a project,
// the issue signatures by which the issues of two scans are matched, a scan's health score, and
// the two records the summary carries (codecs::ScanComparison and codecs::ScanTrend).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "analyzer/health_score.hpp"
#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

struct PreviousScan {
  std::string id{};
  std::optional<std::string> finished_at{};
};

// The newest scan of the project other than `scan_id` that is completed, cancelled or failed and
// not a selected recrawl; equal creation times go to the greater id.
[[nodiscard]] Result<std::optional<PreviousScan>> find_previous_comparable_scan(storage::Executor& db,
                                                                                std::string_view project_id,
                                                                                std::string_view scan_id);

// Every distinct "issue_type::normalized URL" of the scan's issues, "__scan__" in place of the URL
// for an issue without a page of its own scan; the issues of the pages whose normalized URL is in
// `left_out` give theirs only for a fetch-level type (analyzer::is_fetch_level_issue_type).
[[nodiscard]] Result<std::unordered_set<std::string>> load_issue_signatures(
    storage::Executor& db, std::string_view scan_id, const std::unordered_set<std::string>& left_out = {});

// The normalized URLs of the scan's pages that were not read. A comparison leaves what the parser
// found of such a URL out whichever of its two scans did not read it (it is unknown there), and
// compares what its fetch gave.
[[nodiscard]] Result<std::unordered_set<std::string>> load_unread_urls(storage::Executor& db,
                                                                       std::string_view scan_id);

// The normalized URLs unread in either of the two scans: what their comparison leaves out.
[[nodiscard]] Result<std::unordered_set<std::string>> load_left_out_urls(storage::Executor& db,
                                                                         std::string_view scan_id,
                                                                         std::string_view previous_scan_id);

// The scan's health score (analyzer/health_score.hpp): over its read HTML pages, the issues of its
// unread pages left out; none when no HTML page was read.
[[nodiscard]] Result<std::optional<std::int64_t>> compute_scan_health(storage::Executor& db,
                                                                      std::string_view scan_id);
using analyzer::health_score_of;

// The number of the scan's issue rows of a type that is not fetch-level attached to a page whose
// normalized URL is in `urls`: what a change of the issue total leaves out of those URLs.
[[nodiscard]] Result<std::int64_t> count_parsed_issues_of_urls(storage::Executor& db, std::string_view scan_id,
                                                               const std::unordered_set<std::string>& urls);

// The number of the scan's issues rows.
[[nodiscard]] Result<std::int64_t> count_scan_issues(storage::Executor& db, std::string_view scan_id);

// The page changes between two scans: one join over their rows with equal normalized URLs. Every
// pair counts and has its status code compared, and its indexability status where neither side's is
// unknown; title and canonical only where both pages were read.
[[nodiscard]] Result<codecs::UrlChanges> count_url_changes(storage::Executor& db, std::string_view scan_id,
                                                           std::string_view previous_scan_id);

// New, resolved and persisting signatures and the page changes against the previous comparable
// scan, the parsed facts and findings of the URLs unread in either scan left out and those URLs
// counted; none when there is none.
[[nodiscard]] Result<std::optional<codecs::ScanComparison>> build_scan_comparison(storage::Executor& db,
                                                                                  std::string_view project_id,
                                                                                  std::string_view scan_id);
// Health scores and issue totals of the scan and the previous comparable scan, each scan's own;
// the change of the score over the pages both scans read (the URLs unread in either taken away
// from both, counted), that of the total without the parsed findings of those URLs; none without
// a previous scan.
[[nodiscard]] Result<std::optional<codecs::ScanTrend>> build_scan_trend(storage::Executor& db,
                                                                        std::string_view project_id,
                                                                        std::string_view scan_id);

// The comparison's counts from two signature sets.
[[nodiscard]] codecs::ScanComparison compare_signature_sets(const std::unordered_set<std::string>& current,
                                                            const std::unordered_set<std::string>& previous);

}  // namespace veldcrawl::commands::results
