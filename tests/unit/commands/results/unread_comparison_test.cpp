// Pages that were fetched but not read (their parse failed) in the comparison of two scans, in the
// health score and in the indexability distribution of the scan summary: their facts are unknown,
// so they are left out and counted, never taken for empty pages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analyzer/analysis.hpp"
#include "commands/results/comparison.hpp"
#include "commands/results/scan_summary.hpp"
#include "results_test_support.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;
using storage::testing::expect_ok;

class UnreadInSummary : public testing::ResultsDatabase {
 protected:
  void SetUp() override {
    testing::ResultsDatabase::SetUp();
    add_scan({.id = "old", .status = "completed", .created_at = "2026-01-01T00:00:00+00:00"});
    add_scan({.id = "new", .status = "completed", .created_at = "2026-02-01T00:00:00+00:00"});
  }
  // Stores the page as the crawl stores one whose parse failed: what the parser finds is empty.
  void mark_unread(const std::string& page_id, const char* reason = "parse_failed") {
    expect_ok(
        db().execute("UPDATE urls SET parse_skip_reason = ?, title = NULL, canonical = NULL WHERE id = ?",
                     {Value(reason), Value(page_id)}));
  }
  // A project of its own with an older and a newer completed scan, "<project>-old" and "-new".
  void add_pair(const std::string& project) {
    storage::testing::insert_project(db(), project);
    add_scan({.id = project + "-old", .created_at = "2026-01-01T00:00:00+00:00", .project_id = project});
    add_scan({.id = project + "-new", .created_at = "2026-02-01T00:00:00+00:00", .project_id = project});
  }
  // The comparison and the trend by both ways (the summary's, from its facts, and the plain
  // builders'), checked equal member by member.
  std::pair<codecs::ScanComparison, codecs::ScanTrend> compared(const std::string& project) {
    const ScanSummaryParts p = parts(project);
    const auto comparison = expect_ok(build_scan_comparison(db(), project, project + "-new"));
    const auto trend = expect_ok(build_scan_trend(db(), project, project + "-new"));
    EXPECT_TRUE(p.comparison && comparison && p.trend && trend);
    if (!p.comparison || !comparison || !p.trend || !trend) return {};
    const auto json = [](const codecs::ScanComparison& c, const codecs::ScanTrend& t) {
      std::string out;
      codecs::JsonObject object(out);
      codecs::write_scan_comparison_field(object, c);
      codecs::write_scan_trend_field(object, t);
      object.close();
      return out;
    };
    EXPECT_EQ(json(*p.comparison, *p.trend), json(*comparison, *trend)) << "the summary's and the builders'";
    return {*comparison, *trend};
  }
  ScanSummaryParts parts(const std::string& project = "p1") {
    auto built = expect_ok(build_scan_summary(db(), project));
    EXPECT_TRUE(built.has_value());
    return built ? built->parts : ScanSummaryParts{};
  }
};

// Page /b was read in one scan, or in none, and its parsed findings and title differ between the
// scans: they take no part, though /b is a matched URL. Page /d was crawled only in the newer scan,
// unread, with a finding of its fetch (its 5xx), which is new. /a persists, /c is unchanged, and
// the scan-level findings are compared as ever (one new, one resolved).
TEST_F(UnreadInSummary, APageUnreadInEitherScanIsLeftOutOfTheComparison) {
  struct Case {
    const char* name;
    bool unread_before;
    bool unread_now;
  };
  const Case cases[] = {{"unread in the earlier scan", true, false},
                        {"unread in the later scan", false, true},
                        {"unread in both", true, true}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a project and scans of its own.
    const std::string project = "case" + std::to_string(++number);
    const std::string old_scan = project + "-old";
    const std::string new_scan = project + "-new";
    storage::testing::insert_project(db(), project);
    add_scan({.id = old_scan, .created_at = "2026-01-01T00:00:00+00:00", .project_id = project});
    add_scan({.id = new_scan, .created_at = "2026-02-01T00:00:00+00:00", .project_id = project});
    for (const std::string& scan : {old_scan, new_scan}) {
      const bool now = scan == new_scan;
      const std::string a = add_url({.scan_id = scan, .url = "https://site.localhost/a", .title = "A"});
      add_issue({.scan_id = scan, .url_id = a, .issue_type = "missing_h1"});
      const std::string b = add_url({.scan_id = scan, .url = "https://site.localhost/b", .title = "B"});
      if (now ? c.unread_now : c.unread_before) {
        mark_unread(b);
      }
      // Before: nine findings of its own on /b; now: one other. Compared, that would be 9 resolved
      // and 1 new.
      for (int k = 0; k < (now ? 1 : 9); ++k) {
        add_issue(
            {.scan_id = scan, .url_id = b, .issue_type = (now ? "thin_" : "long_") + std::to_string(k)});
      }
      add_url({.scan_id = scan, .url = "https://site.localhost/c", .title = "C"});
      add_issue({.scan_id = scan, .issue_type = now ? "sitemap_missing" : "robots_txt_blocked_urls"});
    }
    const std::string d =
        add_url({.scan_id = new_scan, .url = "https://site.localhost/d", .status_code = 500});
    mark_unread(d, "parse_time_limit");
    add_issue({.scan_id = new_scan, .url_id = d, .issue_type = "http_5xx_page"});

    const ScanSummaryParts p = parts(project);
    ASSERT_TRUE(p.comparison.has_value());
    const auto plain = expect_ok(build_scan_comparison(db(), project, new_scan));
    ASSERT_TRUE(plain.has_value());
    for (const codecs::ScanComparison* comparison : {&*p.comparison, &*plain}) {
      EXPECT_EQ(comparison->new_issues, 2);  // the scan-level one and the 5xx of /d
      EXPECT_EQ(comparison->resolved_issues, 1);
      EXPECT_EQ(comparison->persisting_issues, 1);
      EXPECT_EQ(comparison->total_delta, 1);
      EXPECT_EQ(comparison->unread_urls_left_out, 2);  // /b once, whichever scans left it unread, and /d
      EXPECT_EQ(comparison->url_changes.matched_urls, 3);  // /a, /b and /c
      EXPECT_EQ(comparison->url_changes.title_changes, 0);
      EXPECT_EQ(comparison->url_changes.changed_urls, 0);
    }
    // The trend's totals are the scans' own (11 rows before, 4 now); its change is over /a, /c and
    // the scan, which both scans read (2 rows each), and the 5xx of /d, a finding of its fetch.
    const auto trend = expect_ok(build_scan_trend(db(), project, new_scan));
    ASSERT_TRUE(trend.has_value());
    ASSERT_TRUE(p.trend.has_value());
    for (const codecs::ScanTrend* t : {&*p.trend, &*trend}) {
      EXPECT_EQ(t->current_issue_total, 4);
      EXPECT_EQ(t->previous_issue_total, 11);
      EXPECT_EQ(t->issue_total_delta, 1);
      EXPECT_EQ(t->unread_urls_left_out, 2);
    }
  }
}

// What the fetch gave is compared on every pair, whichever side was not read: the status code and
// the indexability its headers or a redirect decided. Title and canonical are compared only where
// both pages were read, and an indexability the fetch did not decide ("unknown", or "indexable" on
// an unread row of an older build) is no change.
TEST_F(UnreadInSummary, TheFetchOfAUrlUnreadInEitherScanIsCompared) {
  struct Side {
    std::int64_t status;
    const char* indexability;
    bool unread;
    const char* title;
  };
  struct Case {
    const char* name;
    Side before;
    Side now;
    codecs::UrlChanges expected;  // matched, changed, status, title, canonical, indexability
  };
  const Case cases[] = {
      {"read 200, then unread 503", {200, "indexable", false, "A"}, {503, "unknown", true, nullptr}, {1, 1, 1, 0, 0, 0}},
      {"read, then unread with a noindex header",
       {200, "indexable", false, "A"},
       {200, "noindex", true, nullptr},
       {1, 1, 0, 0, 0, 1}},
      {"read, then unread and redirected", {200, "indexable", false, "A"}, {301, "redirected", true, nullptr}, {1, 1, 1, 0, 0, 1}},
      {"read noindex, then unread of an older build",
       {200, "noindex", false, "A"},
       {200, "indexable", true, nullptr},
       {1, 0, 0, 0, 0, 0}},
      {"unread, then read with a title", {200, "unknown", true, nullptr}, {200, "indexable", false, "B"}, {1, 0, 0, 0, 0, 0}},
      {"unread in both, same status", {500, "unknown", true, nullptr}, {500, "unknown", true, nullptr}, {1, 0, 0, 0, 0, 0}},
      {"read in both, title changed", {200, "indexable", false, "A"}, {200, "indexable", false, "B"}, {1, 1, 0, 1, 0, 0}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = "fetch" + std::to_string(++number);
    add_pair(project);
    for (const bool now : {false, true}) {
      const Side& side = now ? c.now : c.before;
      const std::string id = add_url({.scan_id = project + (now ? "-new" : "-old"),
                                      .url = "https://site.localhost/a",
                                      .status_code = side.status,
                                      .title = side.title ? std::optional<std::string>(side.title) : std::nullopt,
                                      .canonical = std::string("https://site.localhost/a"),
                                      .indexability_status = side.indexability,
                                      .indexable = std::string_view(side.indexability) == "indexable" ? 1 : 0});
      if (side.unread) mark_unread(id);
    }
    const codecs::UrlChanges changes = compared(project).first.url_changes;
    const codecs::UrlChanges& e = c.expected;
    EXPECT_EQ(changes.matched_urls, e.matched_urls);
    EXPECT_EQ(changes.changed_urls, e.changed_urls);
    EXPECT_EQ(changes.status_code_changes, e.status_code_changes);
    EXPECT_EQ(changes.title_changes, e.title_changes);
    EXPECT_EQ(changes.canonical_changes, e.canonical_changes);
    EXPECT_EQ(changes.indexability_status_changes, e.indexability_status_changes);
  }
}

// A page read (200) in the earlier scan answers 503 in the newer one and is not read: its new 5xx
// finding is new and the header finding its 200 had is resolved (both findings of its fetch); the
// findings of its parsed page before (no H1, a thin text) are left out, as they would be now.
TEST_F(UnreadInSummary, AUrlUnreadInEitherScanIsComparedByItsFetchLevelFindings) {
  add_pair("five");
  const std::string before = add_url({.scan_id = "five-old", .url = "https://site.localhost/a", .title = "A"});
  const std::string now =
      add_url({.scan_id = "five-new", .url = "https://site.localhost/a", .status_code = 503,
               .indexability_status = "unknown", .indexable = 0});
  mark_unread(now, "parse_failed");
  for (const char* type : {"missing_h1", "low_word_count", "missing_hsts_header"})
    add_issue({.scan_id = "five-old", .url_id = before, .issue_type = type, .severity = "notice"});
  add_issue({.scan_id = "five-new", .url_id = now, .issue_type = "http_5xx_page", .severity = "critical"});
  // A page read in both, its finding persisting.
  for (const char* scan : {"five-old", "five-new"}) {
    const std::string b = add_url({.scan_id = scan, .url = "https://site.localhost/b", .title = "B"});
    add_issue({.scan_id = scan, .url_id = b, .issue_type = "missing_meta_description"});
  }
  const auto [comparison, trend] = compared("five");
  EXPECT_EQ(comparison.new_issues, 1);
  EXPECT_EQ(comparison.resolved_issues, 1);
  EXPECT_EQ(comparison.persisting_issues, 1);
  EXPECT_EQ(comparison.total_delta, 0);
  EXPECT_EQ(comparison.unread_urls_left_out, 1);
  EXPECT_EQ(comparison.url_changes.matched_urls, 2);
  EXPECT_EQ(comparison.url_changes.changed_urls, 1);
  EXPECT_EQ(comparison.url_changes.status_code_changes, 1);
  EXPECT_EQ(comparison.url_changes.title_changes, 0);
  // The totals are the scans' own (4 before, 2 now); their change leaves out the two parsed
  // findings of /a before: 2 - 2.
  EXPECT_EQ(trend.current_issue_total, 2);
  EXPECT_EQ(trend.previous_issue_total, 4);
  EXPECT_EQ(trend.issue_total_delta, 0);
  EXPECT_EQ(trend.unread_urls_left_out, 1);
  // The score's change is over /b alone: 4 / 1 x 8 = 32 in both.
  EXPECT_EQ(trend.health_score_delta, 0);
}

// Forty pages crawled twice, nothing changed, the five pages with the most findings not read the
// second time: each scan's score is its own (the second, over the 35 pages it read, is higher),
// but the change compares the 35 pages both scans read, and is 0, as is that of the total.
TEST_F(UnreadInSummary, TheScoresChangeIsOverThePagesBothScansRead) {
  add_pair("forty");
  for (const bool now : {false, true}) {
    const std::string scan = now ? "forty-new" : "forty-old";
    for (int k = 0; k < 40; ++k) {
      const bool heavy = k < 5;
      const std::string id = add_url({.scan_id = scan,
                                      .url = "https://site.localhost/p" + std::to_string(k),
                                      .title = "Page " + std::to_string(k)});
      add_issue({.scan_id = scan, .url_id = id, .issue_type = "missing_hsts_header", .severity = "notice"});
      if (heavy && now) {
        mark_unread(id);
        continue;
      }
      add_issue({.scan_id = scan, .url_id = id, .issue_type = "missing_h1", .severity = "warning"});
      if (heavy) {
        for (const char* type : {"missing_title", "low_word_count", "canonical_missing"})
          add_issue({.scan_id = scan, .url_id = id, .issue_type = type, .severity = "critical"});
      }
    }
    add_issue({.scan_id = scan, .issue_type = "robots_txt_blocked_urls", .severity = "warning"});
  }
  const auto [comparison, trend] = compared("forty");
  EXPECT_EQ(comparison.new_issues, 0);
  EXPECT_EQ(comparison.resolved_issues, 0);
  EXPECT_EQ(comparison.persisting_issues, 76);  // the scan's, 40 header findings, the 35 read pages' H1s
  EXPECT_EQ(comparison.unread_urls_left_out, 5);
  EXPECT_EQ(comparison.url_changes.changed_urls, 0);
  // Before: 40 notices, 40 warnings, 15 criticals and the scan's warning over 40 pages:
  // (40 + 160 + 180 + 4) / 40 x 8 = 76.8, score 23. Now, over the 35 read: (35 + 140 + 4) / 35 x 8
  // = 40.9, score 59.
  EXPECT_EQ(trend.previous_health_score, 23);
  EXPECT_EQ(trend.current_health_score, 59);
  EXPECT_EQ(trend.health_score_delta, 0);
  EXPECT_EQ(trend.issue_total_delta, 0);
  EXPECT_EQ(trend.unread_urls_left_out, 5);

  // A real change among the pages both read shows: a new warning on one of them, 4 / 35 x 8 more.
  // Over the 35 pages: before (35 + 140 + 4) / 35 x 8 = 40.9 -> 59, now (183) / 35 x 8 = 41.8 -> 58.
  auto page = expect_ok(
      db().fetch_one("SELECT id FROM urls WHERE scan_id = 'forty-new' AND normalized_url LIKE '%/p20'"));
  add_issue({.scan_id = "forty-new", .url_id = expect_ok(page.text("id")), .issue_type = "multiple_h1"});
  const auto [after_comparison, after] = compared("forty");
  EXPECT_EQ(after.health_score_delta, -1);
  EXPECT_EQ(after.issue_total_delta, 1);
  EXPECT_EQ(after_comparison.new_issues, 1);
}

// No page read in both scans: each has a score of its own, the change has none.
TEST_F(UnreadInSummary, NoPageReadInBothScansGivesNoChangeOfTheScore) {
  add_pair("apart");
  for (const bool now : {false, true}) {
    const std::string scan = now ? "apart-new" : "apart-old";
    const std::string a = add_url({.scan_id = scan, .url = "https://site.localhost/a", .title = "A"});
    const std::string b = add_url({.scan_id = scan, .url = "https://site.localhost/b", .title = "B"});
    mark_unread(now ? a : b);
    add_issue({.scan_id = scan, .url_id = now ? b : a, .issue_type = "missing_h1"});
  }
  const codecs::ScanTrend trend = compared("apart").second;
  EXPECT_EQ(trend.current_health_score, 68);  // 4 / 1 x 8 = 32
  EXPECT_EQ(trend.previous_health_score, 68);
  EXPECT_EQ(trend.health_score_delta, std::nullopt);
  EXPECT_EQ(trend.unread_urls_left_out, 2);
}

TEST_F(UnreadInSummary, TheReplyCountsTheUrlsLeftOutAndNoneWhenEveryPageWasRead) {
  for (const char* scan : {"old", "new"}) {
    const std::string a = add_url({.scan_id = scan, .url = "https://site.localhost/a", .title = scan});
    add_issue({.scan_id = scan, .url_id = a});
  }
  const auto read_all = expect_ok(build_scan_comparison(db(), "p1", "new"));
  ASSERT_TRUE(read_all.has_value());
  EXPECT_EQ(read_all->unread_urls_left_out, 0);
  EXPECT_EQ(read_all->url_changes.title_changes, 1);

  const std::string b = add_url({.scan_id = "old", .url = "https://site.localhost/b"});
  mark_unread(b, "parse_memory_limit");
  auto summary = expect_ok(build_scan_summary(db(), "p1"));
  ASSERT_TRUE(summary.has_value());
  const std::string reply = serialize_scan_summary(*summary);
  EXPECT_NE(reply.find("\"changedUrls\":1,\"statusCodeChanges\":0,\"titleChanges\":1,\"canonicalChanges\":0,"
                       "\"indexabilityStatusChanges\":0},\"unreadUrlsLeftOut\":1,\"unseenUrlsLeftOut\":0,"
                       "\"scanIncomplete\":false}"),
            std::string::npos)
      << reply;
}

// Ten HTML pages and a PDF; /u0 and /u1 were not read. A critical finding of /u0 weighs nothing; the
// warning of a read page and the scan-level notice do: (4 + 1) / 8 x 8 = 5.
TEST_F(UnreadInSummary, TheHealthScoreIsOverTheReadPagesAndTheirIssues) {
  std::vector<std::string> unread;
  std::string read;
  for (int k = 0; k < 10; ++k) {
    const std::string id =
        add_url({.scan_id = "new",
                 .url = "https://site.localhost/" + std::string(k < 2 ? "u" : "r") + std::to_string(k)});
    if (k < 2) {
      mark_unread(id);
      unread.push_back(id);
    } else {
      read = id;
    }
  }
  const std::string pdf = add_url({.scan_id = "new",
                                   .url = "https://site.localhost/doc.pdf",
                                   .content_type = std::string("application/pdf")});
  add_issue({.scan_id = "new", .url_id = unread[0], .issue_type = "http_5xx_page", .severity = "critical"});
  add_issue({.scan_id = "new", .url_id = read, .severity = "warning"});
  add_issue({.scan_id = "new", .issue_type = "sitemap_missing", .severity = "notice"});
  EXPECT_EQ(expect_ok(compute_scan_health(db(), "new")), 95);
  EXPECT_EQ(parts().trend->current_health_score, 95);

  // Every page unread: no score at all, not 0 or 100.
  const std::string only = add_url({.scan_id = "old", .url = "https://site.localhost/x"});
  mark_unread(only);
  add_issue({.scan_id = "old", .url_id = only, .severity = "critical"});
  EXPECT_EQ(expect_ok(compute_scan_health(db(), "old")), std::nullopt);
  const ScanSummaryParts p = parts();
  ASSERT_TRUE(p.trend.has_value());
  EXPECT_EQ(p.trend->previous_health_score, std::nullopt);
  EXPECT_EQ(p.trend->health_score_delta, std::nullopt);
  EXPECT_EQ(p.trend->current_health_score, 95);
}

// The findings of an unread page (here the 5xx of /gone) weigh nothing in the project's stored score
// nor in the trend's, and the page is not among the pages of either: the stored score is over every
// row read (the four pages and the documents), the trend's over the read HTML pages.
TEST_F(UnreadInSummary, TheStoredScoreAndTheTrendLeaveTheUnreadPageOut) {
  for (int k = 0; k < 4; ++k) {
    add_url({.scan_id = "new", .url = "https://site.localhost/r" + std::to_string(k), .title = "Page"});
  }
  const std::string gone =
      add_url({.scan_id = "new", .url = "https://site.localhost/gone", .status_code = 500});
  mark_unread(gone);
  for (int k = 0; k < 40; ++k) {
    add_url({.scan_id = "new",
             .url = "https://site.localhost/doc" + std::to_string(k) + ".pdf",
             .content_type = std::string("application/pdf")});
  }
  auto analysed = expect_ok(analyzer::analyze_scan(db(), "new"));

  std::int64_t read_weight = 0;
  std::int64_t unread_findings = 0;
  auto issues = expect_ok(db().fetch_all("SELECT url_id, severity FROM issues WHERE scan_id = 'new'"));
  for (const storage::Row& row : issues) {
    const auto page = expect_ok(row.opt_text("url_id"));
    if (page == gone) {
      unread_findings += 1;
      continue;
    }
    const std::string severity = expect_ok(row.text("severity"));
    read_weight += severity == "critical" ? 12 : severity == "warning" ? 4 : 1;
  }
  ASSERT_GT(unread_findings, 0) << "the unread page's fetch gives it a finding";
  const std::optional<std::int64_t> stored = health_score_of(read_weight, 44);
  const std::optional<std::int64_t> trend = health_score_of(read_weight, 4);
  // The two page counts: every row read (whatever its type) and the read HTML pages.
  EXPECT_EQ(expect_ok(analyzer::count_read_rows(db(), "new")), 44);
  EXPECT_EQ(expect_ok(analyzer::count_scored_pages(db(), "new")), 4);
  EXPECT_EQ(analysed.health_score, stored);
  auto project = expect_ok(db().fetch_one("SELECT health_score FROM projects WHERE id = 'p1'"));
  EXPECT_EQ(expect_ok(project.opt_i64("health_score")), stored);
  EXPECT_EQ(expect_ok(compute_scan_health(db(), "new")), trend);
  add_url({.scan_id = "old", .url = "https://site.localhost/r0"});
  EXPECT_EQ(parts().trend->current_health_score, trend);

  // A scan of which no row was read stores no score.
  expect_ok(db().execute("DELETE FROM urls WHERE scan_id = 'new' AND id != ?", {Value(gone)}));
  EXPECT_EQ(expect_ok(analyzer::analyze_scan(db(), "new")).health_score, std::nullopt);
  project = expect_ok(db().fetch_one("SELECT health_score FROM projects WHERE id = 'p1'"));
  EXPECT_EQ(expect_ok(project.opt_i64("health_score")), std::nullopt);
}

// An unread page counts neither indexable nor non-indexable (old rows say "indexable" with 1; new
// ones "unknown" with 0), unless its fetch decided it: a noindex header still counts under that
// status and as non-indexable.
TEST_F(UnreadInSummary, TheIndexabilityDistributionLeavesUnreadPagesOut) {
  add_url({.scan_id = "new", .url = "https://site.localhost/a"});
  add_url({.scan_id = "new",
           .url = "https://site.localhost/n",
           .indexability_status = "noindex",
           .indexable = 0});
  mark_unread(add_url({.scan_id = "new", .url = "https://site.localhost/u1"}));
  mark_unread(add_url({.scan_id = "new",
                       .url = "https://site.localhost/u2",
                       .indexability_status = "unknown",
                       .indexable = 0}));
  mark_unread(add_url({.scan_id = "new",
                       .url = "https://site.localhost/u3",
                       .indexability_status = "noindex",
                       .indexable = 0}));
  const ScanSummaryParts p = parts();
  EXPECT_EQ(p.indexable, 1);
  EXPECT_EQ(p.non_indexable, 2);  // /n and /u3, whose header said noindex
  EXPECT_EQ(p.indexability_statuses.indexable, 1);
  EXPECT_EQ(p.indexability_statuses.noindex, 2);
  EXPECT_EQ(p.indexability_statuses.total, 5);
  EXPECT_EQ(p.status_groups.total, 5);  // the fetch of each is known
}

}  // namespace
}  // namespace veldcrawl::commands::results
