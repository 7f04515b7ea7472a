#include "commands/results/kept_figures.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "commands/results/scan_summary.hpp"
#include "commands/results/url_overview.hpp"
#include "results_test_support.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;
using storage::testing::expect_ok;

// The three replies as a call gives them, and as the plain statements give them on the rows as
// they are now.
struct Replies {
  std::string summary;
  std::string segments;
  std::string insights;
  friend bool operator==(const Replies&, const Replies&) = default;
};

void PrintTo(const Replies& r, std::ostream* out) {
  *out << "summary " << r.summary << "\nsegments " << r.segments << "\ninsights " << r.insights;
}

class KeptFiguresTest : public testing::ResultsDatabase {
 protected:
  void SetUp() override {
    ResultsDatabase::SetUp();
    add_scan({.id = "old",
              .status = "completed",
              .created_at = "2026-01-01T00:00:00+00:00",
              .finished_at = std::string("2026-01-01T01:00:00+00:00")});
    add_scan({.id = "new",
              .status = "completed",
              .created_at = "2026-02-01T00:00:00+00:00",
              .finished_at = std::string("2026-02-01T01:00:00+00:00")});
    for (const char* scan : {"old", "new"}) {
      const bool now = std::string_view(scan) == "new";
      for (int k = 0; k < 14; ++k) {
        const std::string folder = k % 3 == 0 ? "blog" : k % 3 == 1 ? "shop" : "docs";
        const std::string id = add_url({.scan_id = scan,
                                        .url = "https://site.localhost/" + folder + "/p" + std::to_string(k),
                                        .status_code = k == 4 ? 404 : 200,
                                        .title = "Page " + std::to_string(k),
                                        .indexability_status = k == 5 ? "noindex" : "indexable",
                                        .indexable = k == 5 ? 0 : 1,
                                        .url_depth = 1 + k % 4});
        pages_[scan].push_back(id);
        expect_ok(db().execute("UPDATE urls SET depth = ?, inlinks_count = ?, found_in_sitemap = ?, "
                               "word_count = ?, resource_total_size = ? WHERE id = ?",
                               {Value(std::int64_t{k % 6}), Value(std::int64_t{k % 3}), Value(std::int64_t{k % 2}),
                                Value(std::int64_t{100 * k}), Value(std::int64_t{k == 7 ? 2000000 : 1000}),
                                Value(id)}));
        if (now || k % 2 == 0) {
          issues_[scan].push_back(add_issue({.scan_id = scan, .url_id = id}));
        }
        if (k % 4 == 0) {
          issues_[scan].push_back(add_issue({.scan_id = scan,
                                             .url_id = id,
                                             .issue_type = "http_4xx_page",
                                             .severity = "critical",
                                             .title = "4xx page"}));
        }
      }
    }
    add_issue({.scan_id = "new", .issue_type = "robots_txt_blocked_urls", .severity = "notice"});
    // The summary's live path keeps copies in the process under the rows' stamps, which name no
    // database: each fixture's pages carry update times of their own, as two databases' scans do.
    static int fixture = 0;
    expect_ok(db().execute("UPDATE urls SET updated_at = ?",
                           {Value("2026-01-01T00:00:00." + std::to_string(100000 + ++fixture) + "+00:00")}));
  }

  Replies replies() {
    Replies r;
    auto summary = expect_ok(build_scan_summary(db(), "p1"));
    EXPECT_TRUE(summary.has_value());
    if (summary) r.summary = serialize_scan_summary(*summary);
    r.segments = expect_ok(url_segments_reply(db(), "p1"));
    auto insights = expect_ok(url_overview_insights_reply(db(), "p1"));
    EXPECT_TRUE(insights.has_value());
    if (insights) r.insights = *insights;
    return r;
  }

  // The summary's parts, segments and counts computed by their own statements, none kept.
  Replies plain() {
    Replies r;
    auto summary = expect_ok(build_scan_summary(db(), "p1"));
    EXPECT_TRUE(summary.has_value());
    if (summary) {
      summary->kept_parts.reset();
      summary->parts = expect_ok(compute_scan_summary_parts(db(), "p1", "new"));
      r.summary = serialize_scan_summary(*summary);
    }
    r.segments = serialize_url_segments(expect_ok(collect_url_segments(db(), "new")));
    r.insights = serialize_url_overview_insights(expect_ok(count_url_overview_insights(db(), "new")));
    return r;
  }

  std::int64_t kept_count(std::string_view scan) {
    auto row = expect_ok(db().fetch_one("SELECT COUNT(*) AS n FROM scan_figures WHERE scan_id = ?", {Value(scan)}));
    return expect_ok(row.i64("n"));
  }

  std::map<std::string, std::vector<std::string>> pages_;
  std::map<std::string, std::vector<std::string>> issues_;
};

TEST_F(KeptFiguresTest, KeptFiguresAreTheStatementsFigures) {
  const Replies before = plain();
  EXPECT_EQ(kept_count("new"), 0);
  EXPECT_EQ(replies(), before);
  expect_ok(keep_scan_figures(db(), "new"));
  EXPECT_EQ(kept_count("new"), 3);
  EXPECT_EQ(replies(), before);
  // The reply is read from the kept text: a changed text shows (nothing else writes it).
  expect_ok(db().execute("UPDATE scan_figures SET body = '[]' WHERE scan_id = 'new' AND figure = ?",
                         {Value(kSegmentsFigure)}));
  EXPECT_EQ(expect_ok(url_segments_reply(db(), "p1")), "[]");
}

// Each change to the scan's rows, or to those of the scan it is compared with, drops the kept
// figures it moves; kept again by the crawl's end step, they are the statements' figures of the
// changed rows. A triage change moves none of these figures and keeps them.
TEST_F(KeptFiguresTest, ChangedScansAnswerTheirNewFigures) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::int64_t kept_after;  // of the three texts
    bool moves_a_figure;
  };
  const std::vector<Case> cases = {
      {"a recrawled page rewritten in place, its issues analysed again",
       [&] {
         expect_ok(db().execute("UPDATE urls SET status_code = 500, title = 'Changed', inlinks_count = 9, "
                                "updated_at = '2026-03-01T00:00:00+00:00' WHERE id = ?",
                                {Value(pages_["new"][1])}));
         add_issue({.scan_id = "new",
                    .url_id = pages_["new"][1],
                    .issue_type = "http_5xx_page",
                    .severity = "critical",
                    .title = "5xx page"});
       },
       0, true},
      {"a deleted page and its issues",
       [&] { expect_ok(db().execute("DELETE FROM urls WHERE id = ?", {Value(pages_["new"][2])})); }, 0, true},
      {"a page stored again that could not be read",
       [&] {
         expect_ok(
             db().execute("UPDATE urls SET parse_skip_reason = 'parse_failed', title = NULL WHERE id = ?",
                          {Value(pages_["new"][6])}));
       },
       0, true},
      {"a page that comes into the scan",
       [&] { add_url({.scan_id = "new", .url = "https://site.localhost/fresh/a"}); }, 0, true},
      {"an analysis that changes an issue's severity",
       [&] {
         expect_ok(db().execute("UPDATE issues SET severity = 'notice' WHERE id = ?", {Value(issues_["new"][0])}));
       },
       0, true},
      // The segments and insights read the summarised scan alone and stay.
      {"the previous scan's page changed (the comparison moves)",
       [&] {
         expect_ok(db().execute("UPDATE urls SET title = 'Renamed' WHERE id = ?", {Value(pages_["old"][3])}));
       },
       2, true},
      {"an issue of the previous scan removed",
       [&] { expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(issues_["old"][0])})); }, 2,
       true},
      {"a triage change",
       [&] {
         expect_ok(db().execute("UPDATE issues SET issue_status = 'ignored', issue_note = 'later' WHERE id = ?",
                                {Value(issues_["new"][3])}));
       },
       3, false},
  };
  for (const Case& c : cases) {
    expect_ok(keep_scan_figures(db(), "new"));
    ASSERT_EQ(kept_count("new"), 3) << c.name;
    const Replies before = replies();
    c.change();
    EXPECT_EQ(kept_count("new"), c.kept_after) << c.name;
    const Replies after = plain();
    if (c.kept_after == 3) EXPECT_EQ(replies(), after) << c.name;
    EXPECT_EQ(after != before, c.moves_a_figure) << c.name;
    expect_ok(keep_scan_figures(db(), "new"));
    EXPECT_EQ(kept_count("new"), 3) << c.name;
    EXPECT_EQ(replies(), plain()) << c.name;
  }
}

// The pages that could not be read are counted on every call beside the kept parts, which hold
// none of them: a text kept before they were counted answers the same.
TEST_F(KeptFiguresTest, TheUnreadPagesAreCountedBesideTheKeptParts) {
  expect_ok(db().execute("UPDATE urls SET parse_skip_reason = 'parse_time_limit' WHERE id = ?",
                         {Value(pages_["new"][8])}));
  expect_ok(db().execute("UPDATE urls SET parse_skip_reason = 'parse_failed' WHERE id IN (?, ?)",
                         {Value(pages_["new"][2]), Value(pages_["new"][9])}));
  expect_ok(keep_scan_figures(db(), "new"));
  const auto summary = expect_ok(build_scan_summary(db(), "p1"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->kept_parts.has_value());
  EXPECT_EQ(summary->unread_pages,
            (std::vector<UnreadPageCount>{{"parse_failed", 2}, {"parse_time_limit", 1}}));
  const std::string reply = serialize_scan_summary(*summary);
  EXPECT_NE(
      reply.find(
          R"("resourceProgress":{"total":0,"checked":0},"unreadPages":[{"reason":"parse_failed","count":2},)"
          R"({"reason":"parse_time_limit","count":1}],"analysed":true,"statusDistribution":)"),
      std::string::npos)
      << reply;
  EXPECT_EQ(replies(), plain());
}

// The summary compares with the previous comparable scan as it is at the call: a kept comparison
// with another scan is not used.
TEST_F(KeptFiguresTest, AKeptComparisonWithAnotherScanIsNotUsed) {
  expect_ok(keep_scan_figures(db(), "new"));
  const Replies kept = replies();
  add_scan({.id = "between",
            .status = "completed",
            .created_at = "2026-01-15T00:00:00+00:00",
            .finished_at = std::string("2026-01-15T01:00:00+00:00")});
  EXPECT_EQ(kept_count("new"), 3);
  const Replies now = replies();
  EXPECT_EQ(now, plain());
  EXPECT_NE(now.summary, kept.summary);
  EXPECT_NE(now.summary.find("\"previousScanId\":\"between\""), std::string::npos);
  EXPECT_EQ(now.segments, kept.segments);
  // The previous scan deleted: the comparison is with the one before it again.
  expect_ok(db().execute("DELETE FROM scans WHERE id = 'between'"));
  EXPECT_EQ(replies(), kept);
}

// A write to the scan's rows while the figures are computed leaves nothing kept: the marker stored
// first is dropped with the figures by the same triggers.
TEST_F(KeptFiguresTest, AWriteWhileComputingKeepsNothing) {
  expect_ok(keep_scan_figures(db(), "new"));
  ASSERT_EQ(kept_count("new"), 3);
  expect_ok(db().execute(
      "INSERT INTO scan_figures (scan_id, figure, body, created_at) VALUES ('new', 'pending', '', 'now')"));
  add_issue({.scan_id = "new", .url_id = pages_["new"][0], .issue_type = "missing_h1"});
  EXPECT_EQ(kept_count("new"), 0);
}

TEST_F(KeptFiguresTest, NoFullScanAnswersTheEmptyReplies) {
  for (const char* project : {"p2", "none"}) {
    EXPECT_EQ(expect_ok(url_segments_reply(db(), project)), "[]") << project;
    EXPECT_FALSE(expect_ok(url_overview_insights_reply(db(), project)).has_value()) << project;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::results
