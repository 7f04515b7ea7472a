// What one of two compared scans did not see takes no part in their comparison: the pages a scan
// that did not complete never reached, the pages stored after a scan's last analysis, the pages it
// could not fetch (compared by their fetch alone), the findings that depend on the whole crawl when
// one scan did not complete, and a scan whose analysis never ran, which is compared with nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/results/comparison.hpp"
#include "commands/results/scan_summary.hpp"
#include "results_test_support.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;
using storage::testing::expect_ok;

class UnseenInComparison : public testing::ResultsDatabase {
 protected:
  // The summary's comparison and trend and the plain builders', checked equal member by member.
  // Scan ids are the test's own: what the summary keeps in the process is keyed by them.
  std::pair<codecs::ScanComparison, codecs::ScanTrend> compared(const std::string& scan) {
    const auto summary = expect_ok(build_scan_summary(db(), "p1"));
    EXPECT_TRUE(summary.has_value());
    const auto comparison = expect_ok(build_scan_comparison(db(), "p1", scan));
    const auto trend = expect_ok(build_scan_trend(db(), "p1", scan));
    EXPECT_TRUE(summary && summary->parts.comparison && comparison && summary->parts.trend && trend);
    if (!summary || !summary->parts.comparison || !comparison || !summary->parts.trend || !trend) return {};
    const auto json = [](const codecs::ScanComparison& c, const codecs::ScanTrend& t) {
      std::string out;
      codecs::JsonObject object(out);
      codecs::write_scan_comparison_field(object, c);
      codecs::write_scan_trend_field(object, t);
      object.close();
      return out;
    };
    EXPECT_EQ(json(*summary->parts.comparison, *summary->parts.trend), json(*comparison, *trend))
        << "the summary's and the builders'";
    return {*comparison, *trend};
  }
  // A page of `scan` with a title and one finding of `type`.
  std::string page_with(const std::string& scan, const std::string& path,
                        const std::string& type = "missing_h1", std::optional<std::int64_t> status = 200) {
    const std::string id = add_url(
        {.scan_id = scan, .url = "https://site.localhost" + path, .status_code = status, .title = path});
    add_issue({.scan_id = scan, .url_id = id, .issue_type = type});
    return id;
  }
  std::int64_t rowid_of(const std::string& page_id) {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT rowid AS n FROM urls WHERE id = ?", {Value(page_id)})).i64("n"));
  }
};

// A full scan, then a scan cancelled after two of its four pages: /c and /d were not reached, so
// their findings are neither resolved by the cancelled scan nor new in the full scan after it.
TEST_F(UnseenInComparison, PagesAScanThatDidNotCompleteNeverReachedAreLeftOut) {
  add_scan({.id = "u-full", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "u-cancelled",
            .status = "cancelled",
            .created_at = "2026-02-01T00:00:00+00:00",
            .analysed_at = std::string("2026-02-01T00:30:00+00:00")});
  for (const char* path : {"/a", "/b", "/c", "/d"}) page_with("u-full", path);
  for (const char* path : {"/a", "/b"}) page_with("u-cancelled", path);
  // The site-wide finding stays as it was.
  add_issue({.scan_id = "u-full", .issue_type = "robots_txt_blocked_urls"});
  add_issue({.scan_id = "u-cancelled", .issue_type = "robots_txt_blocked_urls"});

  auto [comparison, trend] = compared("u-cancelled");
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(comparison.new_issues, 0);
  EXPECT_EQ(comparison.persisting_issues, 3);
  EXPECT_EQ(comparison.unseen_urls_left_out, 2);
  EXPECT_TRUE(comparison.scan_incomplete);
  EXPECT_EQ(trend.issue_total_delta, 0);
  EXPECT_EQ(trend.health_score_delta, 0);
  EXPECT_EQ(trend.unseen_urls_left_out, 2);
  // Each scan's own score and total stay its own.
  EXPECT_EQ(trend.current_issue_total, 3);
  EXPECT_EQ(trend.previous_issue_total, 5);

  // The full scan after it, of the same unchanged site: nothing new.
  add_scan({.id = "u-again", .created_at = "2026-03-01T00:00:00+00:00"});
  for (const char* path : {"/a", "/b", "/c", "/d"}) page_with("u-again", path);
  add_issue({.scan_id = "u-again", .issue_type = "robots_txt_blocked_urls"});
  std::tie(comparison, trend) = compared("u-again");
  EXPECT_EQ(comparison.previous_scan_id, "u-cancelled");
  EXPECT_EQ(comparison.new_issues, 0);
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(comparison.unseen_urls_left_out, 2);
  EXPECT_EQ(trend.issue_total_delta, 0);
}

// A page absent from a completed scan is gone from the site: its findings are resolved, as ever.
TEST_F(UnseenInComparison, APageAbsentFromACompletedScanComparesAsEver) {
  add_scan({.id = "absent-old", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "absent-new", .created_at = "2026-02-01T00:00:00+00:00"});
  for (const char* path : {"/a", "/gone"}) page_with("absent-old", path);
  page_with("absent-new", "/a");
  page_with("absent-new", "/fresh");
  const auto [comparison, trend] = compared("absent-new");
  EXPECT_EQ(comparison.resolved_issues, 1);
  EXPECT_EQ(comparison.new_issues, 1);
  EXPECT_EQ(comparison.unseen_urls_left_out, 0);
  EXPECT_FALSE(comparison.scan_incomplete);
  EXPECT_FALSE(trend.scan_incomplete);
}

// A scan failed before its analysis has no findings to set beside another's: it is compared with
// nothing, and the next scan is compared with the last analysed one.
TEST_F(UnseenInComparison, AScanFailedBeforeItsAnalysisIsComparedWithNothing) {
  add_scan({.id = "u-analysed", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "u-failed", .status = "failed", .created_at = "2026-02-01T00:00:00+00:00"});
  for (const char* path : {"/a", "/b"}) page_with("u-analysed", path);
  for (const char* path : {"/a", "/b"})
    add_url({.scan_id = "u-failed", .url = std::string("https://site.localhost") + path});
  auto summary = expect_ok(build_scan_summary(db(), "p1"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->id, "u-failed");
  EXPECT_FALSE(summary->analysed);
  EXPECT_FALSE(summary->parts.comparison.has_value());
  EXPECT_FALSE(summary->parts.trend.has_value());
  EXPECT_EQ(expect_ok(build_scan_comparison(db(), "p1", "u-failed")), std::nullopt);
  EXPECT_EQ(expect_ok(build_scan_trend(db(), "p1", "u-failed")), std::nullopt);
  EXPECT_NE(serialize_scan_summary(*summary).find("\"analysed\":false"), std::string::npos);

  add_scan({.id = "u-next", .created_at = "2026-03-01T00:00:00+00:00"});
  for (const char* path : {"/a", "/b"}) page_with("u-next", path);
  const auto [comparison, trend] = compared("u-next");
  EXPECT_EQ(comparison.previous_scan_id, "u-analysed");
  EXPECT_EQ(comparison.new_issues, 0);
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(trend.previous_scan_id, "u-analysed");
  // A failed scan whose analysis did run is compared like any other.
  expect_ok(db().execute_script(
      "UPDATE scans SET analysed_at = '2026-02-01T00:30:00+00:00' WHERE id = 'u-failed'"));
  EXPECT_EQ(compared("u-next").first.previous_scan_id, "u-failed");
}

// Pages stored after a scan's last analysis (a live checkpoint, then more pages before the scan
// failed) have no findings there yet: they are left out of both sides.
TEST_F(UnseenInComparison, PagesStoredAfterAScansLastAnalysisAreLeftOut) {
  add_scan({.id = "late-old", .created_at = "2026-01-01T00:00:00+00:00"});
  for (const char* path : {"/a", "/b", "/c"}) page_with("late-old", path);
  add_scan({.id = "late-new",
            .status = "failed",
            .created_at = "2026-02-01T00:00:00+00:00",
            .analysed_at = std::string("2026-02-01T00:10:00+00:00")});
  const std::string a = page_with("late-new", "/a");
  expect_ok(
      db().execute("UPDATE scans SET analysed_page_rowid = ? WHERE id = 'late-new'", {Value(rowid_of(a))}));
  // Stored after the analysis: no finding judged them.
  add_url({.scan_id = "late-new", .url = "https://site.localhost/b", .title = "/b"});
  add_url({.scan_id = "late-new", .url = "https://site.localhost/c", .title = "/c"});
  const auto [comparison, trend] = compared("late-new");
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(comparison.persisting_issues, 1);
  EXPECT_EQ(comparison.unseen_urls_left_out, 2);
  // Their page facts are known all the same: they are matched and compared.
  EXPECT_EQ(comparison.url_changes.matched_urls, 3);
  EXPECT_EQ(trend.issue_total_delta, 0);
}

// A page the newer scan could not fetch (no answer, a time-out) is compared by its fetch alone:
// its content findings of before are not resolved, and its title is no change; its fetch's own
// finding is new.
TEST_F(UnseenInComparison, APageThatCouldNotBeFetchedIsComparedByItsFetchAlone) {
  add_scan({.id = "fetch-old", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "fetch-new", .created_at = "2026-02-01T00:00:00+00:00"});
  page_with("fetch-old", "/a");
  const std::string old_b = page_with("fetch-old", "/b", "missing_h1");
  add_issue({.scan_id = "fetch-old", .url_id = old_b, .issue_type = "missing_meta_description"});
  page_with("fetch-new", "/a");
  const std::string down =
      add_url({.scan_id = "fetch-new", .url = "https://site.localhost/b", .status_code = std::nullopt});
  add_issue({.scan_id = "fetch-new", .url_id = down, .issue_type = "network_error", .severity = "critical"});
  const auto [comparison, trend] = compared("fetch-new");
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(comparison.new_issues, 1);
  EXPECT_EQ(comparison.persisting_issues, 1);
  EXPECT_EQ(comparison.unread_urls_left_out, 1);
  EXPECT_EQ(comparison.unseen_urls_left_out, 0);
  EXPECT_EQ(comparison.url_changes.status_code_changes, 1);
  EXPECT_EQ(comparison.url_changes.title_changes, 0);
  EXPECT_EQ(comparison.url_changes.indexability_status_changes, 0);
  // The total's change keeps the fetch's own finding, not the unknown content ones.
  EXPECT_EQ(trend.issue_total_delta, 1);
  // A redirect that failed is known to redirect: compared in full.
  expect_ok(db().execute(
      "UPDATE urls SET redirect_chain_length = 1, updated_at = '2026-02-01T00:00:00+00:00' WHERE id = ?",
      {Value(down)}));
  EXPECT_EQ(compared("fetch-new").first.resolved_issues, 2);
}

// With a scan that did not complete, the findings that depend on the rest of the crawl (a broken
// link's target it may not have reached, a duplicate title's twin, the resource audit it did not
// run) are left out of both sides, on the pages both scans reached too.
TEST_F(UnseenInComparison, FindingsOfTheWholeCrawlAreLeftOutWhenOneScanDidNotComplete) {
  add_scan({.id = "wide-old", .created_at = "2026-01-01T00:00:00+00:00"});
  add_scan({.id = "wide-new",
            .status = "cancelled",
            .created_at = "2026-02-01T00:00:00+00:00",
            .analysed_at = std::string("2026-02-01T00:10:00+00:00")});
  const std::string old_home = page_with("wide-old", "/", "missing_h1");
  for (const char* type : {"broken_internal_link", "duplicate_title", "broken_image_resource"}) {
    add_issue({.scan_id = "wide-old", .url_id = old_home, .issue_type = type});
  }
  const std::string new_home = page_with("wide-new", "/", "missing_h1");
  add_issue({.scan_id = "wide-new", .url_id = new_home, .issue_type = "internal_link_to_redirect"});
  auto [comparison, trend] = compared("wide-new");
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(comparison.new_issues, 0);
  EXPECT_EQ(comparison.persisting_issues, 1);
  EXPECT_EQ(trend.issue_total_delta, 0);
  EXPECT_TRUE(comparison.scan_incomplete);
  // Once the scan completes, they are compared again.
  expect_ok(db().execute_script("UPDATE scans SET status = 'completed' WHERE id = 'wide-new'"));
  std::tie(comparison, trend) = compared("wide-new");
  EXPECT_EQ(comparison.resolved_issues, 3);
  EXPECT_EQ(comparison.new_issues, 1);
  EXPECT_FALSE(comparison.scan_incomplete);
  EXPECT_EQ(trend.issue_total_delta, -2);
}

}  // namespace
}  // namespace veldcrawl::commands::results
