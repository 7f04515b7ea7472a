// The scan comparison and trend of the scan summary: the previous comparable scan of a project,
// the issue signatures by which the issues of two scans are matched, a scan's health score, and
// the two records the summary carries (codecs::ScanComparison and codecs::ScanTrend).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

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
// for an issue without a page of its own scan.
[[nodiscard]] Result<std::unordered_set<std::string>> load_issue_signatures(storage::Executor& db,
                                                                            std::string_view scan_id);

// 100 less 8 times the severity weights of all the scan's issues (critical 12, warning 4, any other
// 1) per HTML page, rounded half away from zero, within 0..100; none without HTML pages.
[[nodiscard]] Result<std::optional<std::int64_t>> compute_scan_health(storage::Executor& db,
                                                                      std::string_view scan_id);
// The score from the weight sum and the number of HTML pages (none for no page).
[[nodiscard]] std::optional<std::int64_t> health_score_of(std::int64_t weight, std::int64_t html_pages);

// The number of the scan's issues rows.
[[nodiscard]] Result<std::int64_t> count_scan_issues(storage::Executor& db, std::string_view scan_id);

// The page changes between two scans: one join over their rows with equal normalized URLs.
[[nodiscard]] Result<codecs::UrlChanges> count_url_changes(storage::Executor& db, std::string_view scan_id,
                                                           std::string_view previous_scan_id);

// New, resolved and persisting signatures and the page changes against the previous comparable
// scan; none when there is none.
[[nodiscard]] Result<std::optional<codecs::ScanComparison>> build_scan_comparison(storage::Executor& db,
                                                                                  std::string_view project_id,
                                                                                  std::string_view scan_id);
// Health scores and issue totals of the scan and the previous comparable scan; none without one.
[[nodiscard]] Result<std::optional<codecs::ScanTrend>> build_scan_trend(storage::Executor& db,
                                                                        std::string_view project_id,
                                                                        std::string_view scan_id);

// The comparison's counts from two signature sets.
[[nodiscard]] codecs::ScanComparison compare_signature_sets(const std::unordered_set<std::string>& current,
                                                            const std::unordered_set<std::string>& previous);

}  // namespace veldcrawl::commands::results
