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

// The newest scan of the project other than `scan_id` that is completed, cancelled or failed, was
// analysed (a scan that failed before its analysis has no findings to compare) and is not a
// selected recrawl; equal creation times go to the greater id.
[[nodiscard]] Result<std::optional<PreviousScan>> find_previous_comparable_scan(storage::Executor& db,
                                                                                std::string_view project_id,
                                                                                std::string_view scan_id);

// How much of its site a scan saw, as its row tells: whether it completed (a scan that did not, a
// cancelled, failed, paused or running one, may not have reached every page, nor audited its
// resources), whether an analysis judged it at all (every completed scan, and any other whose
// analysis stored its issues), and the last page row that analysis read (none: every row).
struct ScanSeen {
  bool completed = false;
  bool analysed = false;
  std::optional<std::int64_t> analysed_page_rowid{};
  friend bool operator==(const ScanSeen&, const ScanSeen&) = default;
};
[[nodiscard]] Result<ScanSeen> read_scan_seen(storage::Executor& db, std::string_view scan_id);

// What a comparison of two scans leaves out, so that a finding is new or resolved only where the
// other scan could have seen it:
// - `fetch_only`: the normalized URLs whose page either scan fetched without reading it (its parse
//   failed, its body did not arrive whole) or could not fetch at all (no answer, a time-out):
//   only what their fetch gave is compared (the status, the fetch-level findings);
// - `unseen`: the normalized URLs one scan did not see: absent from a scan that did not complete
//   (it never reached them), or stored after a scan's last analysis (no finding of theirs is
//   known there): none of their findings is compared;
// - `incomplete`: one of the scans did not complete, so the findings that depend on the rest of
//   the crawl or on its resource audit (analyzer::is_crawl_wide_issue_type) are left out of both.
struct ComparedUrls {
  std::unordered_set<std::string> fetch_only{};
  std::unordered_set<std::string> unseen{};
  bool incomplete = false;

  // Whether a finding of `issue_type` on the page of `url` (none: a scan-level finding) takes part.
  [[nodiscard]] bool compares(std::string_view issue_type, const std::string* url) const;
};
[[nodiscard]] Result<ComparedUrls> load_compared_urls(storage::Executor& db, std::string_view scan_id,
                                                      const ScanSeen& seen, std::string_view previous_scan_id,
                                                      const ScanSeen& previous_seen);

// Every distinct "issue_type::normalized URL" of the scan's issues, "__scan__" in place of the URL
// for an issue without a page of its own scan, of the issues `compared` lets take part.
[[nodiscard]] Result<std::unordered_set<std::string>> load_issue_signatures(
    storage::Executor& db, std::string_view scan_id, const ComparedUrls& compared = {});

// The scan's health score (analyzer/health_score.hpp): over its read HTML pages, the issues of its
// unread pages left out; none when no HTML page was read.
[[nodiscard]] Result<std::optional<std::int64_t>> compute_scan_health(storage::Executor& db,
                                                                      std::string_view scan_id);
using analyzer::health_score_of;

// The number of the scan's issue rows that `compared` leaves out: what a change of the issue total
// leaves out.
[[nodiscard]] Result<std::int64_t> count_left_out_issue_rows(storage::Executor& db, std::string_view scan_id,
                                                             const ComparedUrls& compared);

// The number of the scan's issues rows.
[[nodiscard]] Result<std::int64_t> count_scan_issues(storage::Executor& db, std::string_view scan_id);

// The page changes between two scans: one join over their rows with equal normalized URLs. Every
// pair counts and has its status code compared, and its indexability status where neither side's is
// unknown and both were fetched; title and canonical only where both pages were fetched and read.
[[nodiscard]] Result<codecs::UrlChanges> count_url_changes(storage::Executor& db, std::string_view scan_id,
                                                           std::string_view previous_scan_id);

// New, resolved and persisting signatures and the page changes against the previous comparable
// scan, what the two scans did not both see left out (ComparedUrls) and counted; none when there is
// no previous comparable scan or the scan was not analysed.
[[nodiscard]] Result<std::optional<codecs::ScanComparison>> build_scan_comparison(storage::Executor& db,
                                                                                  std::string_view project_id,
                                                                                  std::string_view scan_id);
// Health scores and issue totals of the scan and the previous comparable scan, each scan's own;
// the change of the score over what both scans saw (the URLs left out taken away from both, with
// the findings that depend on the whole crawl when one did not complete), that of the total
// without the issues left out; none without a previous scan or when the scan was not analysed.
[[nodiscard]] Result<std::optional<codecs::ScanTrend>> build_scan_trend(storage::Executor& db,
                                                                        std::string_view project_id,
                                                                        std::string_view scan_id);

// The comparison's counts from two signature sets.
[[nodiscard]] codecs::ScanComparison compare_signature_sets(const std::unordered_set<std::string>& current,
                                                            const std::unordered_set<std::string>& previous);

}  // namespace veldcrawl::commands::results
