#include "analyzer/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer_test_support.hpp"
#include "base/uuid.hpp"
#include "commands/issues/status_updates.hpp"
#include "storage/search_index.hpp"

namespace veldcrawl::analyzer {
namespace {

using storage::testing::count_rows;
using testing::types_of;

IssueFinding finding_of(Severity severity) {
  IssueFinding finding;
  finding.severity = severity;
  return finding;
}

TEST(HealthScore, EightTimesTheWeightPerPageRoundedAwayFromZero) {
  struct Case {
    std::int64_t urls;
    std::vector<Severity> findings;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {100, std::vector<Severity>(10, Severity::warning), 97},
      {16, {Severity::notice}, 99},
      {1, {Severity::critical, Severity::critical}, 0},
      {0, {}, std::nullopt},
      {0, {Severity::warning}, std::nullopt},
      {3, {}, 100},
      {48, {Severity::critical}, 98},                                    // 12 / 48 * 8 = 2
      {32, {Severity::notice, Severity::notice, Severity::notice}, 99},  // 0.75 rounds to 1
  };
  for (const Case& c : cases) {
    Findings findings;
    for (Severity s : c.findings) findings.push_back(finding_of(s));
    EXPECT_EQ(health_score(findings, c.urls), c.expected) << c.urls;
  }
}

// The findings of a page that was not read weigh nothing; those of other pages and of the scan do.
TEST(HealthScore, TheFindingsOfUnreadPagesWeighNothing) {
  Findings findings;
  for (const auto& [page, severity] : {std::pair<const char*, Severity>{"unread", Severity::critical},
                                       {"unread", Severity::critical},
                                       {"read", Severity::warning},
                                       {nullptr, Severity::notice}}) {
    IssueFinding finding = finding_of(severity);
    if (page) finding.url_id = page;
    findings.push_back(finding);
  }
  const std::unordered_set<std::string> unread = {"unread"};
  EXPECT_EQ(health_score(findings, 8, unread), 95);  // (4 + 1) / 8 x 8
  EXPECT_EQ(health_score(findings, 8), 71);          // 29 / 8 x 8
  FindingStore store;
  store.append(std::move(findings));
  EXPECT_EQ(health_score(store, 8, unread), 95);
  EXPECT_EQ(health_score(store, 0, unread), std::nullopt);
}

// A 404 page without title, description or H1 in scan `scan_id`.
storage::UrlRecord missing_page(const std::string& scan_id, const std::string& url) {
  storage::UrlRecord page = testing::html_page(url);
  page.scan_id = scan_id;
  page.status_code = 404;
  page.title.reset();
  page.meta_description.reset();
  page.h1.reset();
  page.h1_count = 0;
  page.title_length = 0;
  page.meta_description_length = 0;
  return page;
}

class ScanAnalysis : public testing::AnalyzerDatabase {
 public:
  // Makes the analysis's last statement, the project update, fail: everything before it in the
  // write transaction has then been written and must be rolled back.
  void refuse_project_updates() {
    expect_ok(
        db().execute_script("CREATE TRIGGER refuse_update BEFORE UPDATE OF issues_count ON projects BEGIN "
                            "SELECT RAISE(ABORT, 'refused'); "
                            "END"));
  }

  // A page of scan s1 that raises no issue.
  std::string add_clean_page(const std::string& url) { return add_page(testing::html_page(url)); }
  // A 404 page without title, description or H1 in scan `scan_id`; it raises four issues.
  std::string add_missing_page(const std::string& scan_id = "s1",
                               const std::string& url = "https://site/gone") {
    return add_page(missing_page(scan_id, url));
  }
  void add_earlier_scan(const std::string& id, const std::string& created_at) {
    storage::testing::insert_scan(db(), id, "p1", "completed", std::nullopt, created_at);
  }
  // An issue of `type` on the page of `url_id` in `scan_id` with the given triage.
  void add_issue(const std::string& scan_id, std::optional<std::string> url_id, const std::string& type,
                 const std::string& status, std::optional<std::string> note = std::nullopt,
                 const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    expect_ok(db().execute(
        "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, issue_note, title, "
        "description, recommendation, evidence_json, created_at) VALUES (?, ?, ?, ?, 'critical', ?, ?, 't', "
        "'d', "
        "'r', '{}', ?)",
        {Value(base::new_uuid_v4()), Value(scan_id), Value(url_id), Value(type), Value(status), Value(note),
         Value(created_at)}));
  }
  // A policy saved before the issues that add_issue writes by default.
  void add_policy(const std::string& type, const std::string& url, const std::string& status,
                  bool enabled = true, std::optional<std::string> note = std::nullopt,
                  const std::string& saved_at = "2025-12-01T00:00:00+00:00") {
    expect_ok(db().execute(
        "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, "
        "issue_note, "
        "enabled, created_at, updated_at) VALUES (?, 'p1', ?, ?, ?, ?, ?, ?, ?)",
        {Value(base::new_uuid_v4()), Value(type), Value(url), Value(status), Value(note), Value(enabled),
         Value(saved_at), Value(saved_at)}));
  }
  // Status and note of the scan's issue of `type`.
  std::pair<std::string, std::optional<std::string>> triage_of(const std::string& type) {
    const storage::Row row = expect_ok(
        db().fetch_one("SELECT issue_status, issue_note FROM issues WHERE scan_id = 's1' AND issue_type = ?",
                       {Value(type)}));
    return {expect_ok(row.text("issue_status")), expect_ok(row.opt_text("issue_note"))};
  }
  ScanAnalysisResult analyze() { return expect_ok(analyze_scan(db(), "s1")); }
  // The page cache sizes of all the pool's open connections.
  std::vector<std::int64_t> cache_sizes() {
    std::vector<storage::PooledConnection> held;
    std::vector<std::int64_t> sizes;
    // Until every open one is held: a reader opens a new connection before it takes the writer's.
    while (held.size() < db().size()) {
      held.push_back(expect_ok(db().acquire()));
      const auto row = expect_ok(held.back()->fetch_optional("PRAGMA cache_size", {}));
      sizes.push_back(expect_ok(row->i64("cache_size")));
    }
    return sizes;
  }

  // Every pooled connection is back at a size the pool gives its connections (the readers' or the
  // writers'), not the large write's.
  void expect_connection_cache_sizes() {
    const std::vector<std::int64_t> sizes = cache_sizes();
    ASSERT_FALSE(sizes.empty());
    const storage::Connection::Settings pool_sizes;
    for (const std::int64_t size : sizes) {
      EXPECT_TRUE(size == -pool_sizes.read_cache_kib || size == -pool_sizes.write_cache_kib) << size;
      EXPECT_NE(size, -524288);
    }
  }
};

TEST_F(ScanAnalysis, AMissing404PageGivesFourIssuesAndScoreZero) {
  const std::string id = add_missing_page();
  const ScanAnalysisResult result = analyze();
  EXPECT_EQ(result.issues_count, 4);
  EXPECT_EQ(result.health_score, 0);

  const auto rows = expect_ok(db().fetch_all("SELECT * FROM issues WHERE scan_id = 's1' ORDER BY rowid", {}));
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> types;
  std::string stamp;
  for (const storage::Row& row : rows) {
    types.push_back(expect_ok(row.text("issue_type")));
    EXPECT_TRUE(base::is_uuid_text(expect_ok(row.text("id"))));
    EXPECT_EQ(expect_ok(row.opt_text("url_id")), id);
    EXPECT_EQ(expect_ok(row.text("issue_status")), "open");
    EXPECT_EQ(expect_ok(row.opt_text("issue_note")), std::nullopt);
    const IssueType& type = issue_type(types.back());
    EXPECT_EQ(expect_ok(row.text("severity")), severity_text(type.severity));
    EXPECT_EQ(expect_ok(row.text("title")), type.title);
    EXPECT_EQ(expect_ok(row.text("recommendation")), type.recommendation);
    if (stamp.empty()) stamp = expect_ok(row.text("created_at"));
    EXPECT_EQ(expect_ok(row.text("created_at")), stamp);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"missing_title", "missing_meta_description", "missing_h1",
                                             "http_4xx_page"}));
  EXPECT_EQ(expect_ok(rows[3].text("evidence_json")), R"({"statusCode":"404","url":"https://site/gone"})");

  const storage::Row project = expect_ok(
      db().fetch_one("SELECT issues_count, health_score, updated_at FROM projects WHERE id = 'p1'"));
  EXPECT_EQ(expect_ok(project.i64("issues_count")), 4);
  EXPECT_EQ(expect_ok(project.opt_i64("health_score")), 0);
  EXPECT_EQ(expect_ok(project.text("updated_at")), stamp);

  // The write transaction's large page cache is not left on the pooled connection.
  expect_connection_cache_sizes();

  // Running again replaces the rows instead of adding to them.
  EXPECT_EQ(analyze().issues_count, 4);
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issues"), 4);
}

// The page ids of the scan's issues in the order the table holds them (after `after_rowid`).
std::vector<std::string> stored_order(storage::DatabasePool& db, std::int64_t after_rowid = 0) {
  std::vector<std::string> keys;
  const Value after[] = {Value(after_rowid)};
  expect_ok(db.for_each_row(
      "SELECT COALESCE(url_id, '') AS url_id FROM issues WHERE scan_id = 's1' AND rowid > ? ORDER BY rowid",
      after, [&](const storage::Row& row) -> Result<void> {
        keys.push_back(expect_ok(row.text("url_id")));
        return base::ok();
      }));
  return keys;
}

// The new rows lie in the table in the order of their pages' ids, whatever order the rules found
// them in.
TEST_F(ScanAnalysis, NewRowsAreStoredInPageOrder) {
  for (int i = 0; i < 6; ++i) add_missing_page("s1", "https://site/gone-" + std::to_string(i));
  analyze();
  const auto keys = stored_order(db());
  EXPECT_EQ(keys.size(), 24u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(ScanAnalysis, AScanWithoutPagesHasNoScore) {
  const ScanAnalysisResult empty = analyze();
  EXPECT_EQ(empty.issues_count, 0);
  EXPECT_EQ(empty.health_score, std::nullopt);
  expect_ok(
      db().execute("INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) "
                   "VALUES ('s1', 'robots_disallowed', 3, '[]', 'now')"));
  const ScanAnalysisResult blocked = analyze();
  EXPECT_EQ(blocked.issues_count, 1);
  EXPECT_EQ(blocked.health_score, std::nullopt);
  EXPECT_EQ(
      count_rows(db(), "SELECT COUNT(*) AS n FROM projects WHERE health_score IS NULL AND issues_count = 1"),
      1);
}

// The issues written are indexed for the issue list's search before the analysis returns: nothing
// is left pending, and the index holds exactly the texts stored.
TEST_F(ScanAnalysis, IndexesTheTextsItWroteForTheIssueSearch) {
  add_missing_page();
  const auto check_index = [&] {
    EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issue_search_pending"), 0);
    expect_ok(db().execute_script(
        "INSERT INTO issue_search_index(issue_search_index, rank) VALUES ('integrity-check', 1)"));
    EXPECT_EQ(count_rows(db(),
                         "SELECT COUNT(*) AS n FROM issue_search_index WHERE issue_search_index MATCH "
                         "'\"4xx\"'"),
              1);  // the 404's issue type, "http_4xx_page"
  };
  analyze();
  check_index();
  // A second analysis that changes a finding's text, as a page that now answers differently does.
  expect_ok(db().execute(
      "UPDATE issues SET description = 'stale' WHERE scan_id = 's1' AND issue_type = 'http_4xx_page'"));
  analyze();
  check_index();
}

TEST_F(ScanAnalysis, AnUnknownScanIsNotFound) {
  auto result = analyze_scan(db(), "missing");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Scan not found");
}

TEST_F(ScanAnalysis, TriageCarriesOverByKey) {
  const std::string gone = "https://site/gone";
  struct Case {
    const char* name;
    void (*arrange)(ScanAnalysis&, const std::string& page_in_s0, const std::string& page_in_s1);
    std::string expected_status;
    std::optional<std::string> expected_note;
  };
  const std::vector<Case> cases = {
      {"an earlier scan's fixed carries over",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_issue("s0", s0, "http_4xx_page", "fixed", "restored");
       },
       "fixed", "restored"},
      {"an enabled ignored policy beats it",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_issue("s0", s0, "http_4xx_page", "fixed");
         t.add_policy("http_4xx_page", "https://site/gone", "ignored", true, "by policy");
       },
       "ignored", "by policy"},
      {"a disabled or open policy does not",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_issue("s0", s0, "http_4xx_page", "fixed");
         t.add_policy("http_4xx_page", "https://site/gone", "false_positive", false);
       },
       "fixed", std::nullopt},
      {"the scan's own open beats the policy",
       [](ScanAnalysis& t, const std::string&, const std::string& s1) {
         t.add_issue("s1", s1, "http_4xx_page", "open");
         t.add_policy("http_4xx_page", "https://site/gone", "ignored");
       },
       "open", std::nullopt},
      {"the scan's own decision on another page, or on no page, is not the page's",
       [](ScanAnalysis& t, const std::string&, const std::string&) {
         const std::string other = t.add_clean_page("https://site/other");
         t.add_issue("s1", other, "http_4xx_page", "ignored", "other page");
         t.add_issue("s1", std::nullopt, "http_4xx_page", "false_positive", "no page");
       },
       "open", std::nullopt},
      {"the scan's own issue naming a page of another scan is scan-level, not the page's",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_issue("s1", s0, "http_4xx_page", "ignored", "wrong scan");
       },
       "open", std::nullopt},
      {"a note of spaces carries nothing",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_issue("s0", s0, "http_4xx_page", "open", "   ");
       },
       "open", std::nullopt},
      {"an open issue with a note carries the note",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_issue("s0", s0, "http_4xx_page", "open", "ask the shop");
       },
       "open", "ask the shop"},
      {"of two earlier scans the newer wins",
       [](ScanAnalysis& t, const std::string& s0, const std::string&) {
         t.add_earlier_scan("s2", "2025-06-01T00:00:00+00:00");
         const std::string newer = t.add_missing_page("s2");
         t.add_issue("s0", s0, "http_4xx_page", "fixed", std::nullopt, "2026-03-01T00:00:00+00:00");
         t.add_issue("s2", newer, "http_4xx_page", "in_progress", std::nullopt, "2025-06-01T00:00:00+00:00");
       },
       "in_progress", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_ok(db().execute_script(
        "DELETE FROM issues; DELETE FROM issue_triage_policies; DELETE FROM scans WHERE id != 's1';"));
    add_earlier_scan("s0", "2025-01-01T00:00:00+00:00");
    const std::string in_s0 = add_missing_page("s0", gone);
    const std::string in_s1 = add_missing_page("s1", gone);
    c.arrange(*this, in_s0, in_s1);
    analyze();
    EXPECT_EQ(triage_of("http_4xx_page"), std::make_pair(c.expected_status, c.expected_note));
    // The other issues of the page have no decision of their own.
    EXPECT_EQ(triage_of("missing_title").first, "open");
  }
}

// A live checkpoint of the crawl analyses the running scan as the crawl step does; between two of
// them the user triages the issues of the same page in the completed scan and in the running one.
// The decision saved last decides the running scan's issue, whichever scan it was saved on.
TEST_F(ScanAnalysis, ADecisionSavedBetweenLiveCheckpointsReachesTheRunningScan) {
  add_earlier_scan("s0", "2025-01-01T00:00:00+00:00");
  add_missing_page("s0");
  expect_ok(analyze_scan(db(), "s0"));
  add_missing_page("s1");
  expect_ok(crawl_analysis_step(db(), "s1"));
  ASSERT_EQ(triage_of("http_4xx_page"), std::make_pair(std::string("open"), std::optional<std::string>()));
  const auto issue_of = [&](const std::string& scan) {
    return expect_ok(expect_ok(db().fetch_one("SELECT id FROM issues WHERE scan_id = ? AND issue_type = "
                                              "'http_4xx_page'",
                                              {Value(scan)}))
                         .text("id"));
  };
  struct Step {
    const char* name;
    std::string scan;  // whose issue the user changes
    std::string status;
    std::optional<std::string> note;
    std::string expected_status;
    std::optional<std::string> expected_note;
  };
  const std::string running = issue_of("s1");
  const std::vector<Step> steps = {
      {"ignored on the completed scan", "s0", "ignored", "known outage", "ignored", "known outage"},
      {"then open on the running scan", "s1", "open", std::nullopt, "open", "known outage"},
      {"then false positive on the completed scan", "s0", "false_positive", "", "false_positive", std::nullopt},
      {"then fixed on the running scan", "s1", "fixed", "redirected now", "fixed", "redirected now"},
      {"then ignored on the completed scan again", "s0", "ignored", std::nullopt, "ignored", std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string id = issue_of(step.scan);
    if (step.note) expect_ok(commands::issues::update_issue_note(db(), {id, *step.note}));
    expect_ok(commands::issues::update_issue_status(db(), {id, step.status}));
    expect_ok(crawl_analysis_step(db(), "s1"));
    EXPECT_EQ(triage_of("http_4xx_page"), std::make_pair(step.expected_status, step.expected_note));
    // The checkpoint keeps the running scan's issue in place, and its other issues undecided.
    EXPECT_EQ(issue_of("s1"), running);
    EXPECT_EQ(triage_of("missing_title").first, "open");
  }
}

TEST_F(ScanAnalysis, AScanLevelFindingTakesAScanPolicy) {
  expect_ok(
      db().execute("INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) "
                   "VALUES ('s1', 'robots_disallowed', 3, '[]', 'now')"));
  add_policy("robots_txt_blocked_urls", "__scan__", "false_positive", true, "staging rules");
  analyze();
  EXPECT_EQ(triage_of("robots_txt_blocked_urls"),
            std::make_pair(std::string("false_positive"), std::optional<std::string>("staging rules")));
}

TEST_F(ScanAnalysis, AStatusSavedDuringTheRulePassSurvives) {
  add_missing_page();
  analyze();
  // The user marks an issue while the next analysis is still running its rules.
  auto result = detail::analyze_scan_with(db(), "s1", [&](std::string_view scan_id) {
    auto findings = run_issue_rules_packed(db(), scan_id);
    expect_ok(
        db().execute("UPDATE issues SET issue_status = 'ignored', issue_note = 'seen' WHERE issue_type = "
                     "'http_4xx_page'"));
    return findings;
  });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(triage_of("http_4xx_page"),
            std::make_pair(std::string("ignored"), std::optional<std::string>("seen")));
}

TEST_F(ScanAnalysis, AFailingRuleQueryChangesNothing) {
  add_missing_page();
  analyze();
  const auto before = expect_ok(db().fetch_all("SELECT id, issue_type FROM issues ORDER BY id"));
  expect_ok(db().execute("UPDATE projects SET issues_count = 99, health_score = 42 WHERE id = 'p1'"));
  expect_ok(db().execute_script("DROP TABLE redirect_chains"));

  auto failed = analyze_scan(db(), "s1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "error returned from database: no such table: redirect_chains");
  const auto after = expect_ok(db().fetch_all("SELECT id, issue_type FROM issues ORDER BY id"));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(expect_ok(after[i].text("id")), expect_ok(before[i].text("id")));
  EXPECT_EQ(
      count_rows(db(), "SELECT COUNT(*) AS n FROM projects WHERE issues_count = 99 AND health_score = 42"),
      1);
}

TEST_F(ScanAnalysis, AFailingWriteRollsBackTheWholeReplacement) {
  add_missing_page();
  analyze();
  const std::int64_t before = count_rows(db(), "SELECT COUNT(*) AS n FROM issues");
  // A trigger refuses the project update, the last statement of the transaction.
  refuse_project_updates();
  add_missing_page("s1", "https://site/other");
  auto failed = analyze_scan(db(), "s1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "error returned from database: refused");
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issues"), before);
  expect_connection_cache_sizes();
}

}  // namespace
}  // namespace veldcrawl::analyzer

namespace veldcrawl::analyzer {
namespace {

TEST_F(ScanAnalysis, EveryStoredIssueCarriesItsCatalogueSeverityAndTitle) {
  // A small scan that raises most types of the built modules.
  storage::UrlRecord home = testing::html_page("https://site/");
  home.title = "Short";
  home.title_length = 5;
  home.title_key = "same";
  home.h1 = "Short";
  home.h1_count = 2;
  home.form_missing_label_count = 1;
  home.empty_button_count = 1;
  home.empty_link_count = 1;
  home.word_count = 300;
  home.h2_count = 0;
  home.text_hash = "text";
  home.text_to_code_ratio = 0.01;
  const std::string home_id = add_page(home);
  storage::UrlRecord twin = testing::html_page("https://site/twin");
  twin.title_key = "same";
  twin.word_count = 60;
  twin.text_hash = "text";
  add_page(twin);
  storage::UrlRecord moved = testing::html_page("https://site/moved");
  moved.status_code = 307;
  moved.redirect_chain_length = 2;
  moved.redirect_final_url = "https://site/gone";
  const std::string moved_id = add_page(moved);
  expect_ok(storage::replace_redirect_chain(
      db(), {"s1", moved_id},
      std::vector<storage::RedirectHopRow>{{.hop_url = "a", .status_code = 307},
                                           {.hop_url = "b", .status_code = 301}}));
  add_missing_page("s1", "https://site/gone");
  storage::UrlRecord slow = testing::html_page("https://site/slow");
  slow.status_code = 503;
  slow.error = "Operation timed out";
  add_page(slow);
  storage::UrlRecord empty = testing::html_page("https://site/empty");
  empty.word_count = 0;
  add_page(empty);
  storage::LinkRow generic;
  generic.target_url = "https://site/gone";
  generic.normalized_target_url = generic.target_url;
  generic.link_type = "internal";
  generic.anchor_text = "click here";
  generic.nofollow = true;
  storage::LinkRow textless = generic;
  textless.anchor_text.reset();
  textless.nofollow = false;
  textless.target_url = "https://site/moved";
  textless.normalized_target_url = textless.target_url;
  storage::LinkRow ftp = generic;
  ftp.link_type = "non_http";
  ftp.target_url = "ftp://files/";
  ftp.normalized_target_url.reset();
  ftp.anchor_text = "Files";
  add_links(home_id, {generic, textless, ftp});
  expect_ok(
      db().execute("INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) "
                   "VALUES ('s1', 'robots_disallowed', 2, '[\"https://site/private\"]', 'now')"));

  const ScanAnalysisResult result = analyze();
  const auto rows =
      expect_ok(db().fetch_all("SELECT issue_type, severity, title, recommendation FROM issues"));
  EXPECT_EQ(static_cast<std::int64_t>(rows.size()), result.issues_count);
  std::set<std::string> types;
  for (const storage::Row& row : rows) {
    const std::string type = expect_ok(row.text("issue_type"));
    types.insert(type);
    const IssueType* entry = find_issue_type(type);
    ASSERT_NE(entry, nullptr) << type;
    EXPECT_EQ(expect_ok(row.text("severity")), severity_text(entry->severity)) << type;
    EXPECT_EQ(expect_ok(row.text("title")), entry->title) << type;
    EXPECT_EQ(expect_ok(row.text("recommendation")), entry->recommendation) << type;
  }
  const std::set<std::string> expected = {"form_control_missing_label",
                                          "empty_button",
                                          "empty_link",
                                          "robots_txt_blocked_urls",
                                          "title_too_short",
                                          "missing_title",
                                          "missing_meta_description",
                                          "missing_h1",
                                          "multiple_h1",
                                          "duplicate_title",
                                          "broken_internal_link",
                                          "internal_link_to_redirect",
                                          "non_http_link",
                                          "link_missing_anchor_text",
                                          "link_non_descriptive_anchor",
                                          "internal_nofollow_link",
                                          "page_without_internal_outlinks",
                                          "empty_body_content",
                                          "low_word_count",
                                          "low_text_to_code_ratio",
                                          "title_matches_h1",
                                          "missing_h2",
                                          "duplicate_content",
                                          "redirect_chain",
                                          "temporary_redirect",
                                          "redirect_final_url_error",
                                          "http_3xx_page",
                                          "http_4xx_page",
                                          "timeout_error",
                                          // The pages are HTTPS pages without social tags, viewport,
                                          // canonical, sitemap entry or security headers.
                                          "canonical_missing",
                                          "indexable_url_missing_from_sitemap",
                                          "missing_cache_control_header",
                                          "missing_csp_header",
                                          "missing_hsts_header",
                                          "missing_og_description",
                                          "missing_og_image",
                                          "missing_og_title",
                                          "missing_referrer_policy_header",
                                          "missing_twitter_card",
                                          "missing_twitter_image",
                                          "missing_viewport_tag",
                                          "missing_x_content_type_options_header"};
  EXPECT_EQ(types, expected);
}

}  // namespace
}  // namespace veldcrawl::analyzer

namespace veldcrawl::analyzer {
namespace {

// A small site in two versions on scan s1. Version 1: a home page linking to two 404 pages (two
// broken links of one key), a page with a short title and one without an H1. Version 2 shortens
// that title further (its finding changes), gives the other page its H1 (its finding goes), links
// the home page to a third 404 page and adds two pages without an H1 (new findings).
void write_site(storage::Executor& db, int version) {
  const auto without_h1 = [&](const std::string& url, bool has_h1) {
    storage::UrlRecord page = testing::html_page(url);
    if (!has_h1) {
      page.h1.reset();
      page.h1_count = 0;
    }
    expect_ok(storage::upsert_url_record(db, page));
  };
  const std::string home = expect_ok(storage::upsert_url_record(db, testing::html_page("https://site/")));
  std::vector<std::string> gone = {"https://site/gone-a", "https://site/gone-b"};
  if (version == 2) gone.push_back("https://site/gone-c");
  std::vector<storage::LinkRow> links;
  for (const std::string& url : gone) {
    expect_ok(storage::upsert_url_record(db, missing_page("s1", url)));
    storage::LinkRow link;
    link.target_url = url;
    link.normalized_target_url = url;
    link.link_type = "internal";
    link.anchor_text = "Gone";
    links.push_back(link);
  }
  expect_ok(storage::replace_links(db, {"s1", home}, links));
  storage::UrlRecord short_title = testing::html_page("https://site/short");
  short_title.title = version == 1 ? "Short" : "Tiny";
  short_title.title_length = version == 1 ? 5 : 4;
  expect_ok(storage::upsert_url_record(db, short_title));
  without_h1("https://site/fix-me", version == 2);
  if (version == 2) {
    without_h1("https://site/new", false);
    without_h1("https://site/later", false);
  }
}

// One stored issue of scan s1, its page by URL.
struct StoredIssue {
  std::int64_t rowid = 0;
  std::string id, issue_type, page, severity, title, description, recommendation, evidence_json, status;
  std::optional<std::string> note;
  std::string created_at;

  // Everything but what names or dates the row itself.
  [[nodiscard]] auto content() const {
    return std::make_tuple(issue_type, page, severity, title, description, recommendation, evidence_json,
                           status, note);
  }
};

std::vector<StoredIssue> stored_issues(storage::Executor& db) {
  std::vector<StoredIssue> issues;
  for (const storage::Row& row : expect_ok(db.fetch_all(
           "SELECT i.rowid AS rid, i.id, i.issue_type, COALESCE(u.normalized_url, '') AS page, i.severity, "
           "i.title, i.description, i.recommendation, i.evidence_json, i.issue_status, i.issue_note, "
           "i.created_at FROM issues i LEFT JOIN urls u ON u.id = i.url_id WHERE i.scan_id = 's1' "
           "ORDER BY i.rowid"))) {
    issues.push_back({expect_ok(row.i64("rid")), expect_ok(row.text("id")), expect_ok(row.text("issue_type")),
                      expect_ok(row.text("page")), expect_ok(row.text("severity")),
                      expect_ok(row.text("title")), expect_ok(row.text("description")),
                      expect_ok(row.text("recommendation")), expect_ok(row.text("evidence_json")),
                      expect_ok(row.text("issue_status")), expect_ok(row.opt_text("issue_note")),
                      expect_ok(row.text("created_at"))});
  }
  return issues;
}

using Decision = std::pair<std::string, std::optional<std::string>>;
Decision decision(const StoredIssue& issue) {
  return {issue.status, issue.note};
}

using IssueContent = decltype(std::declval<StoredIssue>().content());

std::vector<IssueContent> sorted_contents(const std::vector<StoredIssue>& issues) {
  std::vector<IssueContent> contents;
  for (const StoredIssue& issue : issues) contents.push_back(issue.content());
  std::sort(contents.begin(), contents.end());
  return contents;
}

// The stored issues of `type` on `page`, in storage order.
std::vector<StoredIssue> issues_of(const std::vector<StoredIssue>& issues, std::string_view type,
                                   std::string_view page) {
  std::vector<StoredIssue> found;
  for (const StoredIssue& issue : issues) {
    if (issue.issue_type == type && issue.page == page) found.push_back(issue);
  }
  return found;
}

class AnalysisDiff : public ScanAnalysis {
 public:
  // The rows changed so far by every open connection of the pool (inserted, updated or deleted).
  std::int64_t total_changes() {
    std::vector<storage::PooledConnection> held;
    std::int64_t sum = 0;
    // Until every open one is held: a reader opens a new connection before it takes the writer's.
    while (held.size() < db().size()) {
      held.push_back(expect_ok(db().acquire()));
      const auto rows = expect_ok(held.back()->fetch_all("SELECT total_changes() AS n", {}));
      sum += expect_ok(rows.at(0).i64("n"));
    }
    return sum;
  }
  Result<ScanAnalysisResult> analyze_with(detail::WriteStats* stats,
                                          std::size_t large_write_rows = detail::kLargeWriteRows) {
    detail::AnalysisOptions options;
    options.stats = stats;
    options.large_write_rows = large_write_rows;
    return detail::analyze_scan_with(
        db(), "s1", [&](std::string_view id) { return run_issue_rules_packed(db(), id); }, options);
  }
  detail::WriteStats analyze_with_stats() {
    detail::WriteStats stats;
    expect_ok(analyze_with(&stats));
    EXPECT_FALSE(stats.large_cache);
    return stats;
  }
  // The issue contents of scan s1 analysed once at `version` of the site, on a database of its own.
  static std::vector<IssueContent> fresh_contents(int version) {
    storage::testing::ScratchFolder folder;
    storage::DatabasePool fresh = expect_ok(storage::open_database(folder.path()));
    storage::testing::insert_project(fresh, "p1");
    storage::testing::insert_scan(fresh, "s1", "p1", "running");
    write_site(fresh, version);
    expect_ok(analyze_scan(fresh, "s1"));
    return sorted_contents(stored_issues(fresh));
  }
  void set_triage(const std::string& id, const std::string& status, std::optional<std::string> note) {
    expect_ok(db().execute("UPDATE issues SET issue_status = ?, issue_note = ? WHERE id = ?",
                           {Value(status), Value(note), Value(id)}));
  }
};

TEST_F(AnalysisDiff, AnUnchangedScanWritesNoIssueRow) {
  write_site(db(), 1);
  const ScanAnalysisResult first = analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  ASSERT_EQ(static_cast<std::int64_t>(before.size()), first.issues_count);
  ASSERT_GE(issues_of(before, "broken_internal_link", "https://site/").size(), 2u);

  const std::int64_t changes = total_changes();
  const detail::WriteStats stats = analyze_with_stats();
  // The project row and what the scan's analysis judged are the rows written.
  EXPECT_EQ(total_changes() - changes, 2);
  EXPECT_EQ(stats.unchanged, before.size());
  EXPECT_EQ(stats.updated + stats.inserted + stats.deleted, 0u);
  const std::vector<StoredIssue> after = stored_issues(db());
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].rowid, before[i].rowid);
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].created_at, before[i].created_at);
    EXPECT_EQ(after[i].content(), before[i].content());
  }
  // The project still takes the run's time stamp.
  EXPECT_NE(
      expect_ok(
          expect_ok(db().fetch_one("SELECT updated_at FROM projects WHERE id = 'p1'")).text("updated_at")),
      before.front().created_at);
  expect_connection_cache_sizes();
}

TEST_F(AnalysisDiff, AStopBeforeTheWritesEndsTheAnalysisWithNothingWritten) {
  write_site(db(), 1);
  analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  // The site changed since: an analysis that went on would write.
  write_site(db(), 2);
  enum class When { before_the_rule_pass, after_the_rule_pass, through_the_crawls_step };
  for (const When when : {When::before_the_rule_pass, When::after_the_rule_pass, When::through_the_crawls_step}) {
    SCOPED_TRACE(static_cast<int>(when));
    std::stop_source stop;
    if (when != When::after_the_rule_pass) stop.request_stop();
    const std::int64_t changes = total_changes();
    Result<void> ended = base::ok();
    if (when == When::through_the_crawls_step) {
      ended = crawl_analysis_step(db(), "s1", stop.get_token());
    } else {
      detail::AnalysisOptions options;
      options.stop = stop.get_token();
      bool passed = false;
      auto analysed = detail::analyze_scan_with(
          db(), "s1",
          [&](std::string_view id) {
            auto found = run_issue_rules_packed(db(), id, options.stop);
            passed = found.ok();
            stop.request_stop();
            return found;
          },
          options);
      EXPECT_EQ(passed, when == When::after_the_rule_pass);
      if (!analysed) ended = analysed.take_error();
    }
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), kRulePassStopped);
    EXPECT_EQ(total_changes(), changes);
    const std::vector<StoredIssue> after = stored_issues(db());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].content(), before[i].content());
  }
}

TEST_F(AnalysisDiff, AChangedScanKeepsRowsAndDecisionsWhereItsFindingsStay) {
  // The rows counted below are the analysis's own: the issue search's triggers, which write rows of
  // their own for each issue written (IndexesOnlyTheIssuesItWrote), are left out.
  expect_ok(
      db().execute_script("DROP TRIGGER issues_search_insert; DROP TRIGGER issues_search_update; "
                          "DROP TRIGGER issues_search_delete"));
  write_site(db(), 1);
  add_earlier_scan("s0", "2025-01-01T00:00:00+00:00");
  const std::string later_in_s0 = add_missing_page("s0", "https://site/later");
  add_issue("s0", later_in_s0, "missing_h1", "fixed", "done before");
  add_policy("missing_h1", "https://site/new", "false_positive", true, "by policy");
  analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  const StoredIssue short_title = issues_of(before, "title_too_short", "https://site/short").at(0);
  const StoredIssue fix_me = issues_of(before, "missing_h1", "https://site/fix-me").at(0);
  const std::vector<StoredIssue> broken = issues_of(before, "broken_internal_link", "https://site/");
  ASSERT_EQ(broken.size(), 2u);
  // The user's decisions between the two analyses, one of them on one issue of a key of two.
  set_triage(short_title.id, "in_progress", "rewrite it");
  set_triage(broken[0].id, "ignored", "known");

  write_site(db(), 2);
  const std::int64_t changes = total_changes();
  const detail::WriteStats stats = analyze_with_stats();
  const std::vector<StoredIssue> after = stored_issues(db());
  EXPECT_EQ(stats.updated, 1u);
  EXPECT_EQ(stats.deleted, 1u);
  EXPECT_EQ(stats.unchanged + stats.updated + stats.inserted, after.size());
  // Besides the project row and the scan's, the rewrite in place counts itself for the scan (the
  // scan's count row made, then raised: a trigger's two row changes), and so does the deletion (the
  // row raised).
  EXPECT_EQ(total_changes() - changes,
            static_cast<std::int64_t>(stats.updated + stats.deleted + stats.inserted + 2 + 2 + 1));
  const std::string stamp = issues_of(after, "http_4xx_page", "https://site/gone-c").at(0).created_at;
  EXPECT_GT(stamp, short_title.created_at);

  // The changed finding is updated in place: id, time stamp and decision kept, texts replaced.
  const std::vector<StoredIssue> shorter = issues_of(after, "title_too_short", "https://site/short");
  ASSERT_EQ(shorter.size(), 1u);
  EXPECT_EQ(shorter[0].rowid, short_title.rowid);
  EXPECT_EQ(shorter[0].id, short_title.id);
  EXPECT_EQ(shorter[0].created_at, short_title.created_at);
  EXPECT_EQ(shorter[0].status, "in_progress");
  EXPECT_EQ(shorter[0].note, "rewrite it");
  EXPECT_NE(shorter[0].evidence_json, short_title.evidence_json);
  EXPECT_NE(shorter[0].evidence_json.find("\"value\":\"Tiny\""), std::string::npos)
      << shorter[0].evidence_json;

  // The finding that went deletes its row.
  EXPECT_TRUE(issues_of(after, "missing_h1", "https://site/fix-me").empty());
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issues WHERE id = ?", {Value(fix_me.id)}), 0);

  // Of three broken links of one page the first two keep their rows and each its own decision; the
  // third links elsewhere, so it is another finding: new, and open (a decision on one link is
  // no decision on another).
  const std::vector<StoredIssue> three = issues_of(after, "broken_internal_link", "https://site/");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].id, broken[0].id);
  EXPECT_EQ(decision(three[0]), (Decision{"ignored", "known"}));
  EXPECT_EQ(three[1].id, broken[1].id);
  EXPECT_EQ(three[1].status, "open");
  EXPECT_EQ(three[1].note, std::nullopt);
  EXPECT_EQ(three[2].created_at, stamp);
  EXPECT_TRUE(base::is_uuid_text(three[2].id));
  EXPECT_EQ(decision(three[2]), (Decision{"open", std::nullopt}));

  // New findings carry a policy's decision, or an earlier scan's.
  const std::vector<StoredIssue> fresh = issues_of(after, "missing_h1", "https://site/new");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(decision(fresh[0]), (Decision{"false_positive", "by policy"}));
  const std::vector<StoredIssue> later = issues_of(after, "missing_h1", "https://site/later");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(decision(later[0]), (Decision{"fixed", "done before"}));
  EXPECT_EQ(later[0].created_at, stamp);

  // Every issue id of the scan is still unique.
  std::set<std::string> ids;
  for (const StoredIssue& issue : after) ids.insert(issue.id);
  EXPECT_EQ(ids.size(), after.size());
}

// After the issues are written and before they are indexed for the search, the rows pending are
// the ones the analysis inserted or whose texts it changed; the fill indexes them, and the index
// then holds exactly the texts stored.
TEST_F(AnalysisDiff, IndexesOnlyTheIssuesItWrote) {
  write_site(db(), 1);
  analyze();
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issue_search_pending"), 0);
  const std::vector<StoredIssue> before = stored_issues(db());
  write_site(db(), 2);
  const detail::WriteStats stats = analyze_with_stats();
  ASSERT_GT(stats.unchanged, 0u);
  std::set<std::string> written;
  for (const StoredIssue& issue : stored_issues(db())) {
    const bool kept = std::any_of(before.begin(), before.end(), [&](const StoredIssue& old) {
      return old.rowid == issue.rowid && old.title == issue.title && old.description == issue.description &&
             old.recommendation == issue.recommendation && old.issue_type == issue.issue_type;
    });
    if (!kept) written.insert(issue.id);
  }
  std::set<std::string> pending;
  for (const storage::Row& row : expect_ok(db().fetch_all(
           "SELECT i.id FROM issue_search_pending p JOIN issues i ON i.rowid = p.issue_rowid", {}))) {
    pending.insert(expect_ok(row.text("id")));
  }
  EXPECT_FALSE(pending.empty());
  EXPECT_EQ(pending, written);
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issue_search_pending"),
            static_cast<std::int64_t>(pending.size()));
  expect_ok(storage::fill_issue_search_index(db()));
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issue_search_pending"), 0);
  expect_ok(db().execute_script(
      "INSERT INTO issue_search_index(issue_search_index, rank) VALUES ('integrity-check', 1)"));
}

TEST_F(AnalysisDiff, TheTableAfterADiffEqualsAFreshAnalysis) {
  // One scan analysed at version 1 and then at version 2 against another analysed only at version 2.
  write_site(db(), 1);
  analyze();
  write_site(db(), 2);
  const ScanAnalysisResult diffed = analyze();

  storage::testing::ScratchFolder fresh_folder;
  storage::DatabasePool fresh = expect_ok(storage::open_database(fresh_folder.path()));
  storage::testing::insert_project(fresh, "p1");
  storage::testing::insert_scan(fresh, "s1", "p1", "running");
  write_site(fresh, 2);
  const ScanAnalysisResult full = expect_ok(analyze_scan(fresh, "s1"));

  EXPECT_EQ(diffed.issues_count, full.issues_count);
  EXPECT_EQ(diffed.health_score, full.health_score);
  const std::vector<StoredIssue> after_diff = stored_issues(db());
  EXPECT_EQ(static_cast<std::int64_t>(after_diff.size()), diffed.issues_count);
  EXPECT_EQ(sorted_contents(after_diff), fresh_contents(2));
  // And the way back (findings gone, rows deleted) as well.
  expect_ok(db().execute_script(
      "DELETE FROM urls WHERE normalized_url IN ('https://site/new', 'https://site/later', "
      "'https://site/gone-c')"));
  write_site(db(), 1);
  analyze();
  EXPECT_EQ(sorted_contents(stored_issues(db())), fresh_contents(1));
}

TEST_F(AnalysisDiff, AFailingWriteLeavesEveryRowAsItWas) {
  write_site(db(), 1);
  analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  refuse_project_updates();
  // Version 2 updates, deletes and inserts rows before the project update fails.
  write_site(db(), 2);
  auto failed = analyze_scan(db(), "s1");
  ASSERT_FALSE(failed.ok());
  const std::vector<StoredIssue> after = stored_issues(db());
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].created_at, before[i].created_at);
    EXPECT_EQ(after[i].content(), before[i].content());
  }
}

}  // namespace
}  // namespace veldcrawl::analyzer

namespace veldcrawl::analyzer {
namespace {

TEST_F(AnalysisDiff, AStoredIssueOfAPageOutsideTheScanDecidesAsAScanLevelOne) {
  // The stored issue names a page of another scan: it pairs with no finding and is deleted, but its
  // decision is the scan-level key's, which the new scan-level finding of its type takes.
  add_earlier_scan("s0", "2025-01-01T00:00:00+00:00");
  const std::string elsewhere = add_clean_page("https://site/elsewhere");
  expect_ok(db().execute("UPDATE urls SET scan_id = 's0' WHERE id = ?", {Value(elsewhere)}));
  add_issue("s1", elsewhere, "robots_txt_blocked_urls", "ignored", "staging");
  expect_ok(
      db().execute("INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) "
                   "VALUES ('s1', 'robots_disallowed', 3, '[]', 'now')"));
  const detail::WriteStats stats = analyze_with_stats();
  EXPECT_EQ(stats.deleted, 1u);
  EXPECT_EQ(stats.inserted, 1u);
  const std::vector<StoredIssue> after = stored_issues(db());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].page, "");
  EXPECT_EQ(decision(after[0]), (Decision{"ignored", "staging"}));
}

}  // namespace
}  // namespace veldcrawl::analyzer

namespace veldcrawl::analyzer {
namespace {

TEST(LargeWriteCache, GrowsWithTheRowsFromTheConnectionsOwnTo512MiB) {
  struct Case {
    std::size_t rows;
    std::int64_t connection_cache;
    std::int64_t kib;
  };
  const std::vector<Case> cases = {
      {200000, -65536, 65536},          // below the connection's own: it stays
      {315000, -65536, 98437},          // a documentation site's first analysis: 96 MiB
      {1600000, -65536, 500000},        // a 100,000-page scan's first analysis
      {3000000, -65536, 524288},        // at most 512 MiB
      {std::size_t{1} << 62, -65536, 524288},
      {400000, 2000, 125000},           // a size in pages is no floor
      {10, -1048576, 524288},           // nor above 512 MiB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::large_cache_kib(c.rows, c.connection_cache), c.kib) << c.rows << " rows, " << c.connection_cache;
  }
}

TEST_F(AnalysisDiff, AWriteOfManyRowsTakesTheLargeCacheAndGivesItBack) {
  write_site(db(), 1);
  detail::WriteStats first;
  expect_ok(analyze_with(&first, 1));
  EXPECT_TRUE(first.large_cache);
  EXPECT_GT(first.inserted, 1u);
  expect_connection_cache_sizes();
  // Nothing to write stays below any threshold but none.
  detail::WriteStats again;
  expect_ok(analyze_with(&again, 1));
  EXPECT_FALSE(again.large_cache);
  // A failing large write gives the cache back as well, and writes nothing.
  const std::vector<StoredIssue> before = stored_issues(db());
  refuse_project_updates();
  write_site(db(), 2);
  ASSERT_FALSE(analyze_with(nullptr, 0).ok());
  expect_connection_cache_sizes();
  EXPECT_EQ(stored_issues(db()).size(), before.size());
}

}  // namespace
}  // namespace veldcrawl::analyzer

namespace veldcrawl::analyzer {
namespace {

// The stored issues are read before the write gate is taken; what other writers do in between.
class AnalysisBetweenReadAndWrite : public AnalysisDiff {
 public:
  std::string short_page_id() {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT id FROM urls WHERE normalized_url = 'https://site/short'"))
            .text("id"));
  }
  // Deletes the page row and writes it again with its id, as a selected-URL recrawl does: its
  // issues go with it, and the row takes a new rowid.
  static void replace_page_row(storage::Transaction& tx, const std::string& page_id) {
    expect_ok(tx.execute_script("CREATE TEMP TABLE replaced AS SELECT * FROM urls WHERE id = '" + page_id +
                                "'; DELETE FROM urls WHERE id = '" + page_id +
                                "'; INSERT INTO urls SELECT * FROM replaced; DROP TABLE replaced"));
  }
  // Analyses scan s1 with `between` run after the stored issues were read.
  Result<ScanAnalysisResult> analyze_around(const std::function<void()>& between,
                                            detail::WriteStats* stats = nullptr) {
    bool ran = false;
    detail::AnalysisOptions options;
    options.stats = stats;
    options.before_write = [&] {
      ran = true;
      between();
    };
    auto result = detail::analyze_scan_with(
        db(), "s1", [&](std::string_view id) { return run_issue_rules_packed(db(), id); }, options);
    EXPECT_TRUE(ran || !result.ok());
    return result;
  }
};

TEST_F(AnalysisBetweenReadAndWrite, DecisionsSavedInBetweenSurviveOnKeptAndUpdatedRows) {
  write_site(db(), 1);
  analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  const StoredIssue short_title = issues_of(before, "title_too_short", "https://site/short").at(0);
  const StoredIssue fix_me = issues_of(before, "missing_h1", "https://site/fix-me").at(0);
  const StoredIssue broken = issues_of(before, "broken_internal_link", "https://site/").at(0);
  write_site(db(), 2);

  detail::WriteStats stats;
  const ScanAnalysisResult result = expect_ok(analyze_around(
      [&] {
        // The triage writes pass the write gate as the analysis's writes will.
        set_triage(short_title.id, "in_progress", "rewrite it");  // its row is updated
        set_triage(broken.id, "ignored", "known");                // its row stays as it is
        set_triage(fix_me.id, "ignored", "later");                // its finding went
      },
      &stats));
  EXPECT_FALSE(stats.reread);
  EXPECT_EQ(stats.updated, 1u);
  EXPECT_EQ(stats.deleted, 1u);

  const std::vector<StoredIssue> after = stored_issues(db());
  EXPECT_EQ(static_cast<std::int64_t>(after.size()), result.issues_count);
  const std::vector<StoredIssue> shorter = issues_of(after, "title_too_short", "https://site/short");
  ASSERT_EQ(shorter.size(), 1u);
  EXPECT_EQ(shorter[0].id, short_title.id);
  EXPECT_NE(shorter[0].evidence_json, short_title.evidence_json);
  EXPECT_EQ(decision(shorter[0]), (Decision{"in_progress", "rewrite it"}));
  const std::vector<StoredIssue> links = issues_of(after, "broken_internal_link", "https://site/");
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].id, broken.id);
  EXPECT_EQ(decision(links[0]), (Decision{"ignored", "known"}));
  EXPECT_TRUE(issues_of(after, "missing_h1", "https://site/fix-me").empty());
}

TEST_F(AnalysisBetweenReadAndWrite, AScanDeletedInBetweenIsNotFoundAndNothingIsWritten) {
  const std::vector<std::string> deletions = {"DELETE FROM scans WHERE id = 's1'",
                                              "DELETE FROM projects WHERE id = 'p1'"};
  for (const std::string& deletion : deletions) {
    SCOPED_TRACE(deletion);
    expect_ok(db().execute("DELETE FROM projects"));
    storage::testing::insert_project(db(), "p1");
    storage::testing::insert_scan(db(), "s1", "p1", "running");
    write_site(db(), 1);
    const ScanAnalysisResult first = analyze();
    write_site(db(), 2);
    auto failed = analyze_around([&] { expect_ok(db().execute(deletion)); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Scan not found");
    EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issues"), 0);
    EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM scans"), 0);
    // A project that stays keeps the count of the analysis before.
    EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM projects WHERE issues_count != ?",
                         {Value(first.issues_count)}),
              0);
  }
}

TEST_F(AnalysisBetweenReadAndWrite, IssuesOfAPageReplacedInBetweenAreReadAgain) {
  write_site(db(), 1);
  analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  const StoredIssue short_title = issues_of(before, "title_too_short", "https://site/short").at(0);
  const std::string page_id = short_page_id();
  write_site(db(), 2);

  detail::WriteStats stats;
  const ScanAnalysisResult result = expect_ok(analyze_around(
      [&] {
        auto tx = expect_ok(db().begin());
        replace_page_row(tx, page_id);
        expect_ok(tx.commit());
        ASSERT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issues WHERE id = ?", {Value(short_title.id)}),
                  0);
      },
      &stats));
  EXPECT_TRUE(stats.reread);
  const std::vector<StoredIssue> after = stored_issues(db());
  EXPECT_EQ(static_cast<std::int64_t>(after.size()), result.issues_count);
  const std::vector<StoredIssue> shorter = issues_of(after, "title_too_short", "https://site/short");
  ASSERT_EQ(shorter.size(), 1u);
  EXPECT_NE(shorter[0].id, short_title.id);
  EXPECT_NE(shorter[0].evidence_json.find("\"value\":\"Tiny\""), std::string::npos);
  EXPECT_EQ(sorted_contents(after), fresh_contents(2));
}

TEST_F(AnalysisBetweenReadAndWrite, AnalysesOfOneScanRunOneAfterTheOther) {
  write_site(db(), 1);
  std::atomic<bool> second_began = false;
  std::int64_t seen_by_second = -1;
  std::thread second;
  const ScanAnalysisResult first = expect_ok(analyze_around([&] {
    second = std::thread([&] {
      auto result = detail::analyze_scan_with(db(), "s1", [&](std::string_view id) {
        second_began = true;
        seen_by_second = count_rows(db(), "SELECT COUNT(*) AS n FROM issues");
        return run_issue_rules_packed(db(), id);
      });
      EXPECT_TRUE(result.ok()) << result.error();
    });
    // The second analysis waits for this one, which has read but not yet written.
    while (!second_began && detail::analyses_of(db(), "s1") < 2) std::this_thread::yield();
    EXPECT_FALSE(second_began);
  }));
  second.join();
  EXPECT_TRUE(second_began);
  // It began after the first one's rows were stored, and so found them instead of inserting its own.
  EXPECT_EQ(seen_by_second, first.issues_count);
  EXPECT_EQ(static_cast<std::int64_t>(stored_issues(db()).size()), first.issues_count);
  EXPECT_EQ(detail::analyses_of(db(), "s1"), 0u);
}

}  // namespace
}  // namespace veldcrawl::analyzer

namespace veldcrawl::analyzer {
namespace {

// The writes give way to a writer that arrives at the gate while they run.
class AnalysisGivingWay : public AnalysisBetweenReadAndWrite {
 public:
  struct Outcome {
    Result<ScanAnalysisResult> result;
    detail::WriteStats stats;
    std::set<std::string> seen;  // the scan's issue ids the other writer saw in its transaction
    bool served_first = false;   // the other writer's transaction ran before the analysis ended
  };
  // Analyses scan s1 while another writer comes to the gate after the analysis's first row;
  // `foreground` runs in that writer's transaction.
  Outcome analyze_with_writer(const std::function<void(storage::Transaction&)>& foreground) {
    std::atomic<bool> analysis_done = false;
    std::atomic<bool> served_first = false;
    std::set<std::string> seen;
    std::thread writer;
    detail::WriteStats stats;
    detail::AnalysisOptions options;
    options.stats = &stats;
    options.look_every_rows = 1;
    options.at_look = [&] {
      if (writer.joinable()) return;
      writer = std::thread([&] {
        auto tx = expect_ok(db().begin());
        for (const storage::Row& row : expect_ok(tx.fetch_all("SELECT id FROM issues WHERE scan_id = 's1'")))
          seen.insert(expect_ok(row.text("id")));
        foreground(tx);
        // While this transaction holds the gate the analysis cannot end, unless it already has.
        served_first = !analysis_done;
        expect_ok(tx.commit());
      });
      while (db().writers_waiting() == 0) std::this_thread::yield();
    };
    auto result = detail::analyze_scan_with(
        db(), "s1", [&](std::string_view id) { return run_issue_rules_packed(db(), id); }, options);
    analysis_done = true;
    if (writer.joinable()) writer.join();
    return {std::move(result), stats, std::move(seen), served_first};
  }
};

TEST_F(AnalysisGivingWay, AWaitingWriterIsServedAtTheNextRowAndSeesEveryOldIssue) {
  write_site(db(), 1);
  analyze();
  const std::vector<StoredIssue> before = stored_issues(db());
  const std::int64_t last_rowid_before = count_rows(db(), "SELECT MAX(rowid) AS n FROM issues");
  write_site(db(), 2);
  Outcome outcome = analyze_with_writer([](storage::Transaction& tx) {
    expect_ok(tx.execute("UPDATE projects SET name = 'Renamed' WHERE id = 'p1'"));
  });
  const ScanAnalysisResult result = expect_ok(std::move(outcome.result));
  EXPECT_TRUE(outcome.served_first);
  EXPECT_GE(outcome.stats.transactions, 2u);
  EXPECT_FALSE(outcome.stats.reread);
  // The transactions after the first go on in page order where it stopped.
  const auto added = stored_order(db(), last_rowid_before);
  EXPECT_EQ(added.size(), outcome.stats.inserted);
  EXPECT_TRUE(std::is_sorted(added.begin(), added.end()));
  // Between two of the analysis's transactions the old issues are all there, with new ones.
  for (const StoredIssue& issue : before) EXPECT_TRUE(outcome.seen.contains(issue.id)) << issue.issue_type;
  EXPECT_GT(outcome.seen.size(), before.size());

  const std::vector<StoredIssue> after = stored_issues(db());
  EXPECT_EQ(static_cast<std::int64_t>(after.size()), result.issues_count);
  EXPECT_EQ(sorted_contents(after), fresh_contents(2));
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM projects WHERE name = 'Renamed' AND issues_count = ?",
                       {Value(result.issues_count)}),
            1);
}

TEST_F(AnalysisGivingWay, APageReplacedWhileTheWritesGaveWayMakesThemReadTheIssuesAgain) {
  write_site(db(), 1);
  analyze();
  const std::string page_id = short_page_id();
  write_site(db(), 2);
  Outcome outcome = analyze_with_writer([&](storage::Transaction& tx) { replace_page_row(tx, page_id); });
  const ScanAnalysisResult result = expect_ok(std::move(outcome.result));
  EXPECT_TRUE(outcome.served_first);
  EXPECT_GE(outcome.stats.transactions, 2u);
  EXPECT_TRUE(outcome.stats.reread);
  const std::vector<StoredIssue> after = stored_issues(db());
  EXPECT_EQ(static_cast<std::int64_t>(after.size()), result.issues_count);
  EXPECT_EQ(sorted_contents(after), fresh_contents(2));
}

TEST_F(AnalysisGivingWay, AScanDeletedWhileTheWritesGaveWayIsNotFound) {
  write_site(db(), 1);
  analyze();
  write_site(db(), 2);
  Outcome outcome = analyze_with_writer(
      [](storage::Transaction& tx) { expect_ok(tx.execute("DELETE FROM scans WHERE id = 's1'")); });
  ASSERT_FALSE(outcome.result.ok());
  EXPECT_EQ(outcome.result.error(), "Scan not found");
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM issues"), 0);
}

}  // namespace
}  // namespace veldcrawl::analyzer
