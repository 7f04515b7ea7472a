#include "commands/results/scan_summary.hpp"

#include <gtest/gtest.h>

#include <array>

#include "codecs/json_reader.hpp"
#include "commands/results/comparison.hpp"
#include "results_test_support.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;
using storage::testing::expect_ok;
using testing::IssueRow;
using testing::PageRow;

class ScanSummaryTest : public testing::ResultsDatabase {
 protected:
  ScanSummary summary() {
    auto built = expect_ok(build_scan_summary(db(), "p1"));
    EXPECT_TRUE(built.has_value());
    return built.value_or(ScanSummary{});
  }
};

TEST_F(ScanSummaryTest, NoFullScanGivesNone) {
  EXPECT_FALSE(expect_ok(build_scan_summary(db(), "p1")).has_value());
  add_scan({.id = "r", .status = "completed", .scan_kind = std::string("selected_recrawl")});
  EXPECT_FALSE(expect_ok(build_scan_summary(db(), "p1")).has_value());
}

TEST_F(ScanSummaryTest, DistributionsCountHtmlPagesOnlyAndIssuesCountAll) {
  add_scan({.id = "s1", .status = "running"});
  add_url({.scan_id = "s1", .url = "https://site.localhost/a"});
  add_url({.scan_id = "s1", .url = "https://site.localhost/b"});
  const std::string missing =
      add_url({.scan_id = "s1", .url = "https://site.localhost/c", .status_code = 404});
  add_url({.scan_id = "s1", .url = "https://site.localhost/d", .status_code = std::nullopt});
  const std::string pdf = add_url({.scan_id = "s1",
                                   .url = "https://site.localhost/g.pdf",
                                   .content_type = std::string("application/pdf")});
  add_issue({.scan_id = "s1", .url_id = pdf, .severity = "critical"});
  for (int k = 0; k < 3; ++k) add_issue({.scan_id = "s1", .url_id = missing, .issue_type = "http_4xx_page"});
  const ScanSummary s = summary();
  const ScanSummaryParts& p = s.parts;
  ASSERT_EQ(p.status_distribution.size(), 3u);
  EXPECT_EQ(p.status_distribution[0].status, "200");
  EXPECT_EQ(p.status_distribution[0].count, 2);
  EXPECT_EQ(p.status_distribution[1].status, "404");
  EXPECT_EQ(p.status_distribution[2].status, "ERR");
  EXPECT_EQ(p.status_groups.success, 2);
  EXPECT_EQ(p.status_groups.client_error, 1);
  EXPECT_EQ(p.status_groups.error, 1);
  EXPECT_EQ(p.status_groups.redirect + p.status_groups.server_error, 0);
  EXPECT_EQ(p.status_groups.total, 4);
  EXPECT_EQ(p.issue_counts.critical, 1);
  EXPECT_EQ(p.issue_counts.total, 4);
  ASSERT_EQ(p.top_issues.size(), 2u);
  EXPECT_EQ(p.top_issues[0].severity, "critical");  // critical first whatever the counts
  EXPECT_EQ(p.top_issues[1].count, 3);
  EXPECT_EQ(p.top_issues[1].affected_url_count, 1);
  // The PDF's issue is in no segment.
  std::int64_t segment_issues = 0;
  for (const auto& segment : p.segments) segment_issues += segment.issue_count;
  EXPECT_EQ(segment_issues, 3);
}

// The running scan, once its first live analysis has stored its issues, is compared with the
// completed one: over the pages it reached so far. The pages it has not reached (p12 to p16) are
// left out, not resolved.
TEST_F(ScanSummaryTest, TheRunningScanIsComparedWithTheCompletedOne) {
  add_scan({.id = "old",
            .status = "completed",
            .created_at = "2026-01-01T00:00:00+00:00",
            .finished_at = std::string("2026-01-01T01:00:00+00:00")});
  add_scan({.id = "new", .status = "running", .created_at = "2026-02-01T00:00:00+00:00"});
  // 12 signatures now against 9 before, 4 shared.
  for (int k = 0; k < 12; ++k) {
    const std::string url = "https://site.localhost/p" + std::to_string(k);
    const std::string page = add_url({.scan_id = "new", .url = url});
    add_issue({.scan_id = "new", .url_id = page});
  }
  for (int k = 8; k < 17; ++k) {
    const std::string url = "https://site.localhost/p" + std::to_string(k);
    const std::string page = add_url({.scan_id = "old", .url = url});
    add_issue({.scan_id = "old", .url_id = page});
  }
  // Before its first analysis it has nothing to compare.
  EXPECT_FALSE(summary().analysed);
  EXPECT_FALSE(summary().parts.comparison.has_value());
  EXPECT_FALSE(summary().parts.trend.has_value());
  expect_ok(
      db().execute_script("UPDATE scans SET analysed_at = '2026-02-01T00:10:00+00:00' WHERE id = 'new'"));

  const ScanSummary s = summary();
  EXPECT_EQ(s.id, "new");
  EXPECT_TRUE(s.analysed);
  ASSERT_TRUE(s.parts.comparison.has_value());
  EXPECT_EQ(s.parts.comparison->previous_scan_id, "old");
  EXPECT_EQ(s.parts.comparison->new_issues, 8);
  EXPECT_EQ(s.parts.comparison->resolved_issues, 0);
  EXPECT_EQ(s.parts.comparison->persisting_issues, 4);
  EXPECT_EQ(s.parts.comparison->total_delta, 8);
  EXPECT_EQ(s.parts.comparison->unseen_urls_left_out, 5);
  EXPECT_TRUE(s.parts.comparison->scan_incomplete);
  EXPECT_EQ(s.parts.comparison->url_changes.matched_urls, 4);
  // The shortcut gives what the plain statements give.
  const auto plain = expect_ok(build_scan_comparison(db(), "p1", "new"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->new_issues, 8);
  EXPECT_EQ(plain->resolved_issues, 0);
  EXPECT_EQ(plain->persisting_issues, 4);
  EXPECT_EQ(plain->unseen_urls_left_out, 5);
  ASSERT_TRUE(s.parts.trend.has_value());
  EXPECT_EQ(s.parts.trend->issue_total_delta, 8);
  EXPECT_EQ(s.parts.trend->current_health_score, expect_ok(compute_scan_health(db(), "new")));
}

// An analysis rewrites a finding in place when only its severity or title changed: the row keeps
// its number and id, and the summary kept in the process for a running scan must not outlive it.
TEST_F(ScanSummaryTest, AFindingRewrittenInPlaceShowsInTheNextSummary) {
  add_scan({.id = "s1", .status = "running"});
  const std::string page = add_url({.scan_id = "s1", .url = "https://site.localhost/blog/a"});
  const std::string issue = add_issue({.scan_id = "s1", .url_id = page, .severity = "warning"});
  add_issue({.scan_id = "s1", .url_id = page, .issue_type = "missing_h1", .severity = "warning"});
  EXPECT_EQ(summary().parts.issue_counts.warning, 2);
  expect_ok(db().execute("UPDATE issues SET severity = 'critical', title = 'Title missing' WHERE id = ?",
                         {Value(issue)}));
  const ScanSummary s = summary();
  EXPECT_EQ(s.parts.issue_counts.warning, 1);
  EXPECT_EQ(s.parts.issue_counts.critical, 1);
  ASSERT_FALSE(s.parts.top_issues.empty());
  EXPECT_EQ(s.parts.top_issues[0].title, "Title missing");
  ASSERT_EQ(s.parts.segments.size(), 1u);
  EXPECT_EQ(s.parts.segments[0].critical_count, 1);
}

TEST_F(ScanSummaryTest, TwoIssuesOfOneTypeOnOnePageAreOneSignature) {
  add_scan({.id = "old", .status = "completed", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "new", .status = "completed", .created_at = "2026-02-01T00:00:00+00:00"});
  const std::string now = add_url({.scan_id = "new", .url = "https://site.localhost/a"});
  const std::string before = add_url({.scan_id = "old", .url = "https://site.localhost/a"});
  add_issue({.scan_id = "new", .url_id = now});
  add_issue({.scan_id = "new", .url_id = now});
  add_issue({.scan_id = "old", .url_id = before});
  const ScanSummary s = summary();
  EXPECT_EQ(s.parts.comparison->total_delta, 0);
  EXPECT_EQ(s.parts.comparison->persisting_issues, 1);
  EXPECT_EQ(s.parts.trend->issue_total_delta, 1);
}

TEST_F(ScanSummaryTest, HealthCountsHtmlPagesButEveryIssue) {
  add_scan({.id = "old", .status = "completed", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "new", .status = "completed", .created_at = "2026-02-01T00:00:00+00:00"});
  std::string first;
  for (int k = 0; k < 10; ++k) {
    const bool pdf = k >= 8;
    const std::string id =
        add_url({.scan_id = "new",
                 .url = "https://site.localhost/p" + std::to_string(k) + (pdf ? ".pdf" : ""),
                 .content_type = pdf ? std::string("application/pdf") : std::string("text/html")});
    if (k == 0) first = id;
  }
  add_issue({.scan_id = "new", .url_id = first, .severity = "critical"});
  add_issue({.scan_id = "new", .url_id = first, .issue_type = "missing_h1", .severity = "warning"});
  EXPECT_EQ(summary().parts.trend->current_health_score, 84);  // 16 / 8 x 8
  EXPECT_EQ(health_score_of(16, 10), 87);
  EXPECT_EQ(health_score_of(1, 16), 99);
  EXPECT_EQ(health_score_of(108, 1), 0);
  EXPECT_EQ(health_score_of(5, 0), std::nullopt);
}

TEST_F(ScanSummaryTest, KeptPartsFollowANewPageAndANewAnalysis) {
  add_scan({.id = "s1", .status = "running"});
  const std::string page = add_url({.scan_id = "s1", .url = "https://site.localhost/blog/a"});
  EXPECT_EQ(summary().parts.status_groups.total, 1);
  add_url({.scan_id = "s1", .url = "https://site.localhost/blog/b"});
  EXPECT_EQ(summary().parts.status_groups.total, 2);
  // An analysis replaces the issues with new rows, even of the same count.
  const std::string issue = add_issue({.scan_id = "s1", .url_id = page});
  EXPECT_EQ(summary().parts.issue_counts.warning, 1);
  expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(issue)}));
  add_issue({.scan_id = "s1", .url_id = page, .severity = "critical"});
  EXPECT_EQ(summary().parts.issue_counts.critical, 1);
  EXPECT_EQ(summary().parts.issue_counts.warning, 0);
  // A page changed in place is seen through its update time.
  expect_ok(
      db().execute("UPDATE urls SET status_code = 500, updated_at = '2026-03-01T00:00:00+00:00' WHERE id = ?",
                   {Value(page)}));
  EXPECT_EQ(summary().parts.status_groups.server_error, 1);
}

// The comparison is kept under both scans' stamps and the page changes under their page parts: a
// new analysis of either scan, which leaves the pages as they are, changes the signature counts.
TEST_F(ScanSummaryTest, KeptComparisonFollowsANewAnalysisOfEitherScan) {
  add_scan({.id = "old",
            .status = "completed",
            .created_at = "2026-01-01T00:00:00+00:00",
            .finished_at = std::string("2026-01-01T01:00:00+00:00")});
  add_scan({.id = "new",
            .status = "running",
            .created_at = "2026-02-01T00:00:00+00:00",
            .analysed_at = std::string("2026-02-01T00:10:00+00:00")});
  const std::string before = add_url({.scan_id = "old", .url = "https://site.localhost/a"});
  const std::string now = add_url({.scan_id = "new", .url = "https://site.localhost/a", .status_code = 404});
  const std::string old_issue = add_issue({.scan_id = "old", .url_id = before});
  const std::string new_issue = add_issue({.scan_id = "new", .url_id = now});
  const auto counts = [&] {
    const ScanSummary s = summary();
    EXPECT_TRUE(s.parts.comparison.has_value());
    if (!s.parts.comparison) return std::array<std::int64_t, 4>{};
    const auto& c = *s.parts.comparison;
    return std::array<std::int64_t, 4>{c.new_issues, c.resolved_issues, c.persisting_issues,
                                       c.url_changes.status_code_changes};
  };
  EXPECT_EQ(counts(), (std::array<std::int64_t, 4>{0, 0, 1, 1}));
  expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(new_issue)}));
  add_issue({.scan_id = "new", .url_id = now, .issue_type = "missing_h1"});
  EXPECT_EQ(counts(), (std::array<std::int64_t, 4>{1, 1, 0, 1}));
  expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(old_issue)}));
  add_issue({.scan_id = "old", .url_id = before, .issue_type = "missing_h1"});
  EXPECT_EQ(counts(), (std::array<std::int64_t, 4>{0, 0, 1, 1}));
  const auto plain = expect_ok(build_scan_comparison(db(), "p1", "new"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->persisting_issues, 1);
}

TEST_F(ScanSummaryTest, TheReplyHasItsTwentyFourKeysInOrder) {
  add_scan({.id = "s1", .status = "running"});
  const codecs::Json reply = expect_ok(codecs::read_json(serialize_scan_summary(summary())));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  const std::vector<std::string> expected = {"id",
                                             "projectId",
                                             "status",
                                             "phase",
                                             "startedAt",
                                             "finishedAt",
                                             "totalDiscovered",
                                             "totalCrawled",
                                             "errorCount",
                                             "currentUrl",
                                             "error",
                                             "resourceProgress",
                                             "unreadPages",
                                             "analysed",
                                             "statusDistribution",
                                             "statusGroupDistribution",
                                             "indexabilityDistribution",
                                             "indexabilityStatusDistribution",
                                             "issueCounts",
                                             "topIssues",
                                             "scanComparison",
                                             "scanTrend",
                                             "segments",
                                             "pageTemplates"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(reply["scanComparison"].is_null());
  EXPECT_EQ(reply["unreadPages"], codecs::Json::array());
}

}  // namespace
}  // namespace veldcrawl::commands::results
