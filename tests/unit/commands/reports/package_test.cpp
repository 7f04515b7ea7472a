// The report package: scan choice, severity counts and health score, status distribution, issue
// groups and their order, critical URLs, technical tasks, people texts and templates.
#include "commands/reports/package.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "analyzer/impact_effort.hpp"
#include "base/orderings.hpp"
#include "base/readable_url.hpp"
#include "base/url.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::HtmlReportOptions;
using codecs::ReportExportFilters;
using storage::testing::ScratchFolder;
using namespace testing;

constexpr const char* kProject = "p-1";
constexpr const char* kScan = "s-1";

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    insert_project(pool(), kProject, "My Site");
    insert_project(pool(), "p-2", "Other");
    insert_scan(pool(), kScan, kProject, "2026-02-01T00:00:00+00:00", "full", "cancelled");
  }
  storage::DatabasePool& pool() { return *pool_; }

  // `count` issues of one type on pages /<type>/0, /<type>/1, ...
  void issues_on_pages(const std::string& type, const std::string& severity, int count,
                       const std::string& title) {
    for (int i = 0; i < count; ++i) {
      const std::string id = type + "-" + std::to_string(i);
      insert_url(pool(), "u-" + id, kScan, "https://site.localhost/" + type + "/" + std::to_string(i), 2);
      insert_issue(pool(), "i-" + id, kScan, "u-" + id, type, severity, title);
    }
  }

  ReportPackage build(HtmlReportOptions options = {}) {
    return build_report_package(pool(), kProject, options).value();
  }

  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST(ReportHealthScore, FollowsTheCountsAndStaysInRange) {
  struct Case {
    SeverityCounts counts;
    std::int64_t score;
  };
  for (const Case& c : std::vector<Case>{{{3, 4, 10, 17}, 67},
                                         {{25, 0, 0, 25}, 0},
                                         {{30, 9, 9, 48}, 0},
                                         {{0, 0, 0, 0}, 100},
                                         {{0, 0, 1, 1}, 99},
                                         {{0, 50, 0, 50}, 0}}) {
    EXPECT_EQ(report_health_score(c.counts), c.score) << c.counts.critical << "/" << c.counts.warning;
  }
}

TEST_F(PackageTest, CountsAndHealthFollowTheSeverityFilter) {
  issues_on_pages("http_4xx_page", "critical", 3, "4xx");
  issues_on_pages("missing_h1", "warning", 4, "H1");
  issues_on_pages("missing_h2", "notice", 10, "H2");
  ReportPackage all = build();
  EXPECT_EQ(all.severity_counts, (SeverityCounts{3, 4, 10, 17}));
  EXPECT_EQ(all.health_score, 67);
  HtmlReportOptions critical;
  critical.filters = ReportExportFilters{std::nullopt, std::nullopt, "critical"};
  const ReportPackage only = build(critical);
  EXPECT_EQ(only.severity_counts, (SeverityCounts{3, 0, 0, 3}));
  EXPECT_EQ(only.health_score, 85);
  ASSERT_EQ(only.issue_groups.size(), 1u);
  // A warning filter lists the pages of warnings as the critical URLs.
  HtmlReportOptions warning;
  warning.filters = ReportExportFilters{std::nullopt, std::nullopt, "warning"};
  const ReportPackage warned = build(warning);
  ASSERT_EQ(warned.critical_urls.size(), 4u);
  // A page's issue is named by its type's title, whatever title the issue was stored with.
  EXPECT_EQ(warned.critical_urls[0].issue_title, "Missing H1");
  EXPECT_EQ(all.critical_urls.size(), 3u);
  EXPECT_EQ(all.critical_urls[0].issue_title, "4xx page");
  EXPECT_EQ(all.critical_urls[0].status, "200");
}

TEST_F(PackageTest, AScanWithoutIssuesAndTheScanNote) {
  const ReportPackage package = build();
  EXPECT_EQ(package.scan.id, kScan);
  EXPECT_EQ(package.scan.status, "cancelled");  // the newest full scan, whatever its status
  EXPECT_EQ(package.severity_counts, (SeverityCounts{}));
  EXPECT_EQ(package.health_score, 100);
  EXPECT_TRUE(package.issue_groups.empty());
  EXPECT_TRUE(package.critical_urls.empty());
  EXPECT_TRUE(package.technical_tasks.empty());
  EXPECT_EQ(
      empty_report_notice(package.severity_counts, 8),
      "The scan covered 8 URLs and did not find tracked MVP issues. Review exported URL data for metadata, "
      "status, indexability, and link-level details.");
  EXPECT_EQ(
      empty_report_notice({2, 4, 1, 7}, 0),
      "No crawled URLs were saved for this scan. Run a crawl before using this report for client delivery.");
  EXPECT_EQ(empty_report_notice({2, 4, 1, 7}, 120),
            "The scan covered 120 URLs and found 7 tracked issues: 2 critical, 4 warnings, and 1 notices. "
            "Prioritize "
            "critical items first, then resolve repeated warning clusters.");
}

// The package counts the scan's pages that could not be read by reason, as the scan summary does:
// HTML pages only, the other scan's pages apart; a scan that read every page has none.
TEST_F(PackageTest, TheUnreadPagesByReason) {
  insert_url(pool(), "u-read", kScan, "https://site.localhost/read", 1);
  EXPECT_EQ(build().unread_pages, std::vector<results::UnreadPageCount>{});
  insert_url(pool(), "u-a", kScan, "https://site.localhost/a", 1, "parse_skip_reason = 'parse_failed'");
  insert_url(pool(), "u-b", kScan, "https://site.localhost/b", 1, "parse_skip_reason = 'parse_time_limit'");
  insert_url(pool(), "u-c", kScan, "https://site.localhost/c", 1, "parse_skip_reason = 'parse_failed'");
  insert_url(pool(), "u-image", kScan, "https://site.localhost/i.png", 1,
             "parse_skip_reason = 'parse_failed', content_type = 'image/png'");
  insert_scan(pool(), "s-old", kProject, "2026-01-01T00:00:00+00:00");
  insert_url(pool(), "u-old", "s-old", "https://site.localhost/a", 1,
             "parse_skip_reason = 'parse_memory_limit'");
  EXPECT_EQ(build().unread_pages,
            (std::vector<results::UnreadPageCount>{{"parse_failed", 2}, {"parse_time_limit", 1}}));
}

// The note names the count and each reason in the interface's words, and is absent without any.
TEST(UnreadPagesNote, BothLanguagesAndNothingWithoutUnreadPages) {
  using results::UnreadPageCount;
  EXPECT_EQ(unread_pages_note({}, false), std::nullopt);
  EXPECT_EQ(unread_pages_note({}, true), std::nullopt);
  EXPECT_EQ(unread_pages_note({{"parse_failed", 0}}, false), std::nullopt);
  const std::vector<UnreadPageCount> three{{"parse_failed", 2}, {"parse_time_limit", 1}};
  EXPECT_EQ(unread_pages_note(three, false),
            "Pages that could not be read: 3. They were fetched, but their HTML was not read, so nothing on "
            "them was checked. "
            "By reason: Pages that could not be parsed: 2; Page parses past the time limit: 1.");
  EXPECT_EQ(
      unread_pages_note(three, true),
      "Страницы, которые не удалось прочитать: 3. Они загружены, но их HTML не прочитан, поэтому их "
      "содержимое не проверялось. По причинам: Страницы, которые не удалось разобрать: 2; Разбор страницы "
      "превысил лимит времени: 1.");
  EXPECT_EQ(unread_pages_note({{"parse_memory_limit", 4}}, false),
            "Pages that could not be read: 4. They were fetched, but their HTML was not read, so nothing on "
            "them was checked. "
            "By reason: Page parses past the memory limit: 4.");
  EXPECT_EQ(unread_pages_note({{"parse_memory_limit", 4}}, true),
            "Страницы, которые не удалось прочитать: 4. Они загружены, но их HTML не прочитан, поэтому их "
            "содержимое не проверялось. По причинам: Разбор страницы превысил лимит памяти: 4.");
}

// A page whose parser stopped answering is named as such, and the note claims nothing of its HTML
// beyond that it was not read.
TEST(UnreadPagesNote, AStoppedParserIsNamedForWhatHappened) {
  EXPECT_EQ(unread_pages_note({{"parser_stopped", 2}}, false),
            "Pages that could not be read: 2. They were fetched, but their HTML was not read, so nothing on "
            "them was checked. By reason: Pages on which the parser stopped answering: 2.");
  EXPECT_EQ(unread_pages_note({{"parser_stopped", 2}}, true),
            "Страницы, которые не удалось прочитать: 2. Они загружены, но их HTML не прочитан, поэтому их "
            "содержимое не проверялось. По причинам: Страницы, на которых разбор перестал отвечать: 2.");
  for (const bool russian : {false, true}) {
    const std::string note = unread_pages_note({{"parser_stopped", 1}}, russian).value_or("");
    EXPECT_EQ(note.find("could not be parsed"), std::string::npos) << note;
    EXPECT_EQ(note.find("не удалось разобрать"), std::string::npos) << note;
  }
}

TEST_F(PackageTest, ScanChoiceRefusesRecrawlsAndOtherProjectsAndBreaksTiesById) {
  insert_scan(pool(), "s-recrawl", kProject, "2026-05-01T00:00:00+00:00", "selected_recrawl");
  insert_scan(pool(), "s-other", "p-2", "2026-05-01T00:00:00+00:00");
  insert_scan(pool(), "s-only-recrawl", "p-2", "2026-06-01T00:00:00+00:00", "selected_recrawl");
  for (const char* scan : {"s-recrawl", "s-other", "missing"}) {
    HtmlReportOptions options;
    options.scan_id = scan;
    auto package = build_report_package(pool(), kProject, options);
    ASSERT_FALSE(package.ok()) << scan;
    EXPECT_EQ(package.error(), "No scan found for this project");
  }
  EXPECT_EQ(build_report_package(pool(), "p-none", {}).error(), "No scan found for this project");
  // Two full scans created at the same moment: the greatest id, every time.
  insert_scan(pool(), "s-a", kProject, "2026-07-01T00:00:00+00:00");
  insert_scan(pool(), "s-c", kProject, "2026-07-01T00:00:00+00:00");
  insert_scan(pool(), "s-b", kProject, "2026-07-01T00:00:00+00:00");
  EXPECT_EQ(build().scan.id, "s-c");
  EXPECT_EQ(load_report_scan(pool(), kProject, std::nullopt)->id, "s-c");
}

TEST_F(PackageTest, StatusDistributionCountsEveryRowWithErrAfterCodes) {
  insert_url(pool(), "u-1", kScan, "https://site.localhost/1", 1);
  insert_url(pool(), "u-2", kScan, "https://site.localhost/2", 1, "status_code = NULL");
  insert_url(pool(), "u-3", kScan, "https://site.localhost/3", 1, "status_code = 404");
  insert_url(pool(), "u-4", kScan, "https://site.localhost/4", 1, "status_code = 301");
  insert_url(pool(), "u-5", kScan, "https://site.localhost/5", 1);
  EXPECT_EQ(build().status_distribution,
            (std::vector<StatusCount>{{"200", 2}, {"301", 1}, {"404", 1}, {"ERR", 1}}));
  HtmlReportOptions redirects;
  redirects.filters = ReportExportFilters{"redirects", std::nullopt, std::nullopt};
  EXPECT_EQ(build(redirects).status_distribution, (std::vector<StatusCount>{{"301", 1}}));
}

TEST_F(PackageTest, EightGroupsOrderedByScoreAndTwentyFiveCriticalUrls) {
  // Ten groups: the notices on the start page outrank plain notices; critical ones lead.
  for (int g = 0; g < 8; ++g)
    issues_on_pages("notice_type_" + std::to_string(g), "notice", g + 1, "N" + std::to_string(g));
  issues_on_pages("broken_internal_link", "critical", 40, "Broken");
  insert_url(pool(), "u-home", kScan, "https://site.localhost/", 0);
  insert_issue(pool(), "i-home", kScan, "u-home", "home_notice", "notice", "Home");
  const ReportPackage package = build();
  ASSERT_EQ(package.issue_groups.size(), 8u);
  EXPECT_EQ(package.technical_tasks.size(), 8u);
  EXPECT_EQ(package.critical_urls.size(), 25u);
  EXPECT_EQ(package.issue_groups[0].title, "Broken internal link");
  EXPECT_EQ(package.issue_groups[0].stored_title, "Broken");
  EXPECT_EQ(package.issue_groups[0].affected_pages, 40);
  EXPECT_EQ(package.issue_groups[1].title, "Home");
  EXPECT_EQ(package.issue_groups[1].business_impact, 5);
  // Then the notices by page count, descending: N7 (8 pages) ... N2 (3 pages).
  EXPECT_EQ(package.issue_groups[2].title, "N7");
  EXPECT_EQ(package.issue_groups[7].title, "N2");
  // Scores from the severity, type, count and page weight.
  const ReportIssueGroup& broken = package.issue_groups[0];
  EXPECT_EQ(broken.impact_score, 50 + 6 * 1 + 12);
  EXPECT_EQ(broken.effort_score, 46 + 15);
  EXPECT_EQ(broken.priority_label, "urgent");
  // Critical URLs in URL order.
  EXPECT_EQ(package.critical_urls[0].url, "https://site.localhost/broken_internal_link/0");
  EXPECT_EQ(package.critical_urls[1].url, "https://site.localhost/broken_internal_link/1");
  EXPECT_EQ(package.critical_urls[2].url, "https://site.localhost/broken_internal_link/10");
}

// Each group lists its own first pages by URL, each once, whatever its severity and wherever its
// pages sort among the critical ones (a group whose pages sort after the 25 critical URLs, as a
// redirect's often do, included); an issue without a page gives no example.
TEST_F(PackageTest, EveryGroupListsPagesOfItsOwn) {
  issues_on_pages("broken_internal_link", "critical", 30, "Broken");
  for (int i = 0; i < 3; ++i) {
    const std::string id = "redirect-" + std::to_string(i);
    insert_url(pool(), "u-" + id, kScan, "https://site.localhost/zz/old-" + std::to_string(i), 2);
    insert_issue(pool(), "i-" + id, kScan, "u-" + id, "redirect_final_url_error", "critical",
                 "Redirect final URL returns an error");
  }
  // A second issue of the group on one page: still one example.
  insert_issue(pool(), "i-redirect-again", kScan, "u-redirect-1", "redirect_final_url_error", "critical",
               "Redirect final URL returns an error");
  issues_on_pages("missing_h1", "warning", 7, "H1");
  insert_issue(pool(), "i-scan", kScan, std::nullopt, "robots_txt_blocked_urls", "critical", "Robots");
  const ReportPackage package = build();
  std::map<std::string, std::vector<std::string>> examples;
  for (const ReportIssueGroup& group : package.issue_groups) {
    EXPECT_TRUE(std::is_sorted(group.example_urls.begin(), group.example_urls.end())) << group.issue_type;
    examples[group.issue_type] = group.example_urls;
  }
  ASSERT_EQ(examples.size(), 4u);
  EXPECT_EQ(examples["redirect_final_url_error"],
            (std::vector<std::string>{"https://site.localhost/zz/old-0", "https://site.localhost/zz/old-1",
                                      "https://site.localhost/zz/old-2"}));
  EXPECT_EQ(
      examples["broken_internal_link"],
      (std::vector<std::string>{
          "https://site.localhost/broken_internal_link/0", "https://site.localhost/broken_internal_link/1",
          "https://site.localhost/broken_internal_link/10", "https://site.localhost/broken_internal_link/11",
          "https://site.localhost/broken_internal_link/12"}));
  EXPECT_EQ(examples["missing_h1"].size(), 5u);
  EXPECT_EQ(examples["missing_h1"].front(), "https://site.localhost/missing_h1/0");
  EXPECT_TRUE(examples["robots_txt_blocked_urls"].empty());
  // The redirects sort after the 25 critical URLs, which hold none of them.
  for (const CriticalUrl& row : package.critical_urls)
    EXPECT_NE(row.issue_title, "Redirect final URL returns an error");

  // The report's filters narrow the examples as they narrow the groups.
  expect_ok(pool().execute("UPDATE urls SET status_code = 404 WHERE id = ?", {Value("u-redirect-0")}));
  HtmlReportOptions errors;
  errors.filters = ReportExportFilters{"errors", std::nullopt, std::nullopt};
  const ReportPackage narrowed = build(errors);
  for (const ReportIssueGroup& group : narrowed.issue_groups) {
    if (group.issue_type == "redirect_final_url_error") {
      EXPECT_EQ(group.example_urls, std::vector<std::string>{"https://site.localhost/zz/old-0"});
    } else {
      EXPECT_TRUE(group.example_urls.empty()) << group.issue_type;
    }
  }
}

// The examples are a group's first pages as a reader reads their addresses (base::readable_url, then
// the stored URL), whatever the pages' ids and wherever their stored forms sort: an escaped
// delimiter look-alike stays escaped (and "%" sorts first), Cyrillic letters sort after Latin ones,
// and two addresses of one readable form keep the order of their stored forms.
TEST_F(PackageTest, ExamplesAreTheFirstPagesByTheirReadableAddress) {
  const std::pair<const char*, const char*> pages[] = {
      {"u-1", "https://site.localhost/%D0%B0%D0%B1"},  // /аб
      {"u-2", "https://site.localhost/zeta"},
      {"u-3", "https://site.localhost/%D1%8F"},  // /я
      {"u-4", "https://site.localhost/b"},
      {"u-5", "https://site.localhost/a~"},
      {"u-6", "https://site.localhost/a%7E"},
      {"u-7", "https://site.localhost/%E2%88%95x"},  // a division slash: no letter, stays escaped
  };
  for (const auto& [id, url] : pages) {
    insert_url(pool(), id, kScan, url, 1);
    insert_issue(pool(), std::string("i-") + id, kScan, id, "missing_h1", "warning", "H1");
  }
  const std::vector<std::string> expected = {"https://site.localhost/%E2%88%95x",
                                             "https://site.localhost/a%7E", "https://site.localhost/a~",
                                             "https://site.localhost/b", "https://site.localhost/zeta"};
  const ReportPackage package = build();
  ASSERT_EQ(package.issue_groups.size(), 1u);
  EXPECT_EQ(package.issue_groups[0].example_urls, expected);
  // Other ids for the same pages (another crawl of the site) give the same examples.
  expect_ok(pool().execute("UPDATE issues SET url_id = NULL", {}));
  expect_ok(pool().execute("UPDATE urls SET id = 'x' || (100 - CAST(substr(id, 3) AS INTEGER))", {}));
  expect_ok(pool().execute("UPDATE issues SET url_id = 'x' || (100 - CAST(substr(id, 5) AS INTEGER))", {}));
  EXPECT_EQ(build().issue_groups[0].example_urls, expected);
}

// Large groups are walked in address order; whatever way a group is read, its examples are its
// first five pages by the definition (every page of the group sorted by readable address, then
// stored URL): a group of ASCII addresses on three origins, one of them a punycode host that reads
// in Unicode and sorts first though its stored form sorts last; groups of Cyrillic addresses,
// whose stored order says nothing of their readable one, beside the first pages by address of
// groups of the same type, severity and title but another recommendation (a few, and more than
// the candidates kept); a small group.
TEST_F(PackageTest, ExamplesOfLargeGroupsAreThoseOfTheDefinition) {
  const std::string idn = base::Url::parse("https://abc\xE6\x97\xA5\xE6\x9C\xAC.test/x").value().href();
  ASSERT_TRUE(idn.starts_with("https://xn--abc-")) << idn;
  ASSERT_EQ(base::readable_url(idn), "https://abc\xE6\x97\xA5\xE6\x9C\xAC.test/x");
  {
    auto transaction = expect_ok(pool().begin());
    int next = 0;
    const auto page = [&](const std::string& url, const std::string& type, const char* recommendation = "r") {
      // Ids in no relation to the addresses.
      const std::string id = "u-" + std::to_string((next++ * 7919) % 100003);
      insert_url(transaction, id, kScan, url, 2);
      expect_ok(transaction.execute(
          "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
          "recommendation, "
          "created_at) VALUES (?, ?, ?, ?, 'warning', ?, 'd', ?, '2026-01-02T00:00:00+00:00')",
          {Value("i-" + id), Value(kScan), Value(id), Value(type), Value(type), Value(recommendation)}));
    };
    for (int i = 0; i < 700; ++i)
      page("https://site.localhost/p/" + std::to_string(i * 37 % 701), "missing_h1");
    page("https://www.site.localhost/a", "missing_h1");
    page(idn, "missing_h1");
    for (int i = 0; i < 700; ++i) {
      // Cyrillic segments whose escapes sort otherwise than their letters: "я" (D1 8F) after "б" (D0 B1).
      const char* const letters[] = {"%D1%8F", "%D0%B1", "%D0%B0", "%D1%80"};
      page("https://site.localhost/" + std::string(letters[i % 4]) + "/" + std::to_string(i), "missing_h2");
    }
    for (int i = 0; i < 20; ++i)
      page("https://site.localhost/%D0%B0/0" + std::to_string(i), "missing_h2", "other");
    for (int i = 0; i < 600; ++i) page("https://site.localhost/%D0%BC/" + std::to_string(i), "missing_alt");
    for (int i = 0; i < 70; ++i)
      page("https://site.localhost/%D0%BC/0" + std::to_string(i), "missing_alt", "other");
    for (int i = 0; i < 40; ++i) page("https://site.localhost/small/" + std::to_string(i), "low_word_count");
    expect_ok(transaction.commit());
  }
  // The definition under a page condition: every page of the group that meets it, sorted.
  const auto check_against_definition = [&](const ReportPackage& built, const std::string& condition) {
    for (const ReportIssueGroup& group : built.issue_groups) {
      SCOPED_TRACE(group.issue_type + condition);
      std::vector<std::pair<std::string, std::string>> all;
      for (const storage::Row& row :
           expect_ok(pool().fetch_all("SELECT u.normalized_url AS url FROM issues i JOIN urls u ON u.id = "
                                      "i.url_id WHERE i.issue_type = ? AND i.recommendation = ?" +
                                          condition,
                                      {Value(group.issue_type), Value(group.recommendation)}))) {
        const std::string url = row.text("url").value();
        all.emplace_back(base::readable_url(url), url);
      }
      std::sort(all.begin(), all.end());
      std::vector<std::string> expected;
      for (std::size_t k = 0; k < 5 && k < all.size(); ++k) expected.push_back(all[k].second);
      EXPECT_EQ(group.example_urls, expected);
    }
  };
  const ReportPackage package = build();
  ASSERT_EQ(package.issue_groups.size(), 6u);
  check_against_definition(package, "");
  // Under a status filter the walk tests each page's status too: most pages answered 404 (the
  // first ones by address among them), the rest stay out.
  expect_ok(pool().execute("UPDATE urls SET status_code = 404 WHERE (rowid % 7) != 0", {}));
  HtmlReportOptions errors;
  errors.filters = ReportExportFilters{"errors", std::nullopt, std::nullopt};
  const ReportPackage narrowed = build(errors);
  ASSERT_EQ(narrowed.issue_groups.size(), 6u);
  check_against_definition(narrowed, " AND u.status_code >= 400");
  for (const ReportIssueGroup& group : narrowed.issue_groups) {
    for (const std::string& url : group.example_urls) {
      const auto status =
          expect_ok(pool().fetch_one("SELECT status_code FROM urls WHERE normalized_url = ?", {Value(url)}));
      EXPECT_EQ(expect_ok(status.i64("status_code")), 404) << url;
    }
  }
  const auto examples_of = [&](const std::string& type) {
    for (const ReportIssueGroup& group : package.issue_groups) {
      if (group.issue_type == type && group.recommendation == "r") return group.example_urls;
    }
    return std::vector<std::string>{};
  };
  EXPECT_EQ(examples_of("missing_h1").front(), idn);
  EXPECT_EQ(examples_of("missing_h2").front(), "https://site.localhost/%D0%B0/10");
  EXPECT_EQ(examples_of("missing_alt").front(), "https://site.localhost/%D0%BC/0");
}

// What the address walk for examples relies on: a stored address (ASCII) reads, from its path on,
// with escapes decoded into letters or characters past ASCII, never into text that sorts before
// the stored text; so its readable form sorts at or after its origin's readable form followed by
// the rest as stored. Held over every case of the shared table of readable URLs.
TEST(GroupExamples, AReadableAddressSortsAtOrAfterItsOriginReadableAndItsRestAsStored) {
  std::ifstream file(VELDCRAWL_FIXTURES "/readable_urls.json", std::ios::binary);
  ASSERT_TRUE(file) << "readable_urls.json";
  const nlohmann::json table = nlohmann::json::parse(file);
  std::size_t checked = 0;
  for (const nlohmann::json& entry : table.at("cases")) {
    const std::string stored = entry.at("stored").get<std::string>();
    const std::size_t marker = stored.find("://");
    const bool ascii = std::all_of(stored.begin(), stored.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (marker == std::string::npos || !ascii) continue;
    const std::size_t end = stored.find_first_of("/?#", marker + 3);
    const std::string origin = stored.substr(0, end);
    const std::string bound = base::readable_url(origin) + stored.substr(origin.size());
    EXPECT_GE(base::compare_bytes(base::readable_url(stored), bound), 0) << stored;
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

TEST_F(PackageTest, GroupsCountDistinctPagesAndKeepTheirIssueCountForOrderAndScores) {
  // Three broken links on one page; two missing alt texts on two pages; three page-less issues.
  insert_url(pool(), "u-a", kScan, "https://site.localhost/a", 1);
  insert_url(pool(), "u-b", kScan, "https://site.localhost/b", 1);
  for (int i = 0; i < 3; ++i)
    insert_issue(pool(), "i-l" + std::to_string(i), kScan, "u-a", "broken_internal_link", "notice", "Links");
  insert_issue(pool(), "i-t0", kScan, "u-a", "missing_alt", "notice", "Alt");
  insert_issue(pool(), "i-t1", kScan, "u-b", "missing_alt", "notice", "Alt");
  for (int i = 0; i < 3; ++i)
    insert_issue(pool(), "i-s" + std::to_string(i), kScan, std::nullopt, "sitemap_missing", "notice",
                 "Sitemap");
  const ReportPackage package = build();
  struct Expected {
    std::string title;
    std::int64_t issues;
    std::int64_t pages;
  };
  // Equal ordering scores: the issue count orders them, not the pages.
  // A type the titles do not know keeps its issues' own title.
  const std::vector<Expected> expected{{"Broken internal link", 3, 1}, {"Sitemap", 3, 3}, {"Alt", 2, 2}};
  ASSERT_EQ(package.issue_groups.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ReportIssueGroup& group = package.issue_groups[i];
    EXPECT_EQ(group.title, expected[i].title);
    EXPECT_EQ(group.issue_count, expected[i].issues) << group.title;
    EXPECT_EQ(group.affected_pages, expected[i].pages) << group.title;
    const analyzer::IssueTypeScores scores =
        analyzer::issue_type_impact_effort("notice", group.issue_type, expected[i].issues, 1);
    EXPECT_EQ(group.priority_score, scores.priority_score) << group.title;
    EXPECT_EQ(group.impact_score, scores.impact_score) << group.title;
    EXPECT_EQ(group.effort_score, scores.effort_score) << group.title;
  }
  EXPECT_EQ(package.technical_tasks[0].title, "Fix Broken internal link on 1 affected page");
  EXPECT_EQ(
      package.technical_tasks[0].acceptance_criteria[1],
      "A follow-up crawl shows this issue count reduced from 3 to 0 or the remaining URLs are documented "
      "as intentional.");
  EXPECT_EQ(package.technical_tasks[1].title, "Fix Sitemap on 3 affected pages");
}

TEST_F(PackageTest, PageWeightRules) {
  struct Case {
    std::string url;
    std::string sets;
    std::int64_t weight;
  };
  const std::vector<Case> cases{
      {"https://site.localhost/a", "og_type = 'Product'", 4},
      {"https://site.localhost/b", "h1 = 'Our SERVICES'", 4},
      {"https://site.localhost/Shop/c", "", 4},
      {"https://site.localhost/news/d", "", 2},
      {"https://site.localhost/e", "", 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = std::to_string(i);
    insert_url(pool(), "u-" + id, kScan, cases[i].url, 1, cases[i].sets);
    insert_issue(pool(), "i-" + id, kScan, "u-" + id, "type_" + id, "notice", "T" + id);
  }
  insert_issue(pool(), "i-scan", kScan, std::nullopt, "scan_level", "notice", "Scan");
  for (const ReportIssueGroup& group : build().issue_groups) {
    if (group.title == "Scan") {
      EXPECT_EQ(group.business_impact, 1);
      continue;
    }
    const std::size_t i = std::stoul(group.title.substr(1));
    EXPECT_EQ(group.business_impact, cases[i].weight) << cases[i].url;
  }
}

TEST_F(PackageTest, UrlFiltersAndIssuesWithoutAPage) {
  insert_issue(pool(), "i-scan", kScan, std::nullopt, "robots_txt_blocked_urls", "critical", "Robots");
  issues_on_pages("http_4xx_page", "critical", 1, "4xx");
  const auto titles = [&](std::optional<std::string> group) {
    HtmlReportOptions options;
    options.filters = ReportExportFilters{std::move(group), std::nullopt, std::nullopt};
    const ReportPackage package = build(options);
    std::vector<std::string> out;
    for (const ReportIssueGroup& g : package.issue_groups) out.push_back(g.title);
    std::vector<std::string> urls;
    for (const CriticalUrl& c : package.critical_urls)
      urls.push_back(c.issue_title + "@" + c.url + "@" + c.status);
    out.push_back("|");
    out.insert(out.end(), urls.begin(), urls.end());
    return out;
  };
  EXPECT_EQ(titles("success"), (std::vector<std::string>{
                                   "4xx page", "|", "4xx page@https://site.localhost/http_4xx_page/0@200"}));
  // The page-less issue stays under "errors" and "fetchErrors" (its joined status is null) and sorts first.
  EXPECT_EQ(titles("fetchErrors"),
            (std::vector<std::string>{"Robots.txt blocked URLs", "|", "Robots.txt blocked URLs@@"}));
  EXPECT_EQ(titles(std::nullopt).size(), 5u);
}

TEST_F(PackageTest, EveryFilterValueNarrowsEveryQuery) {
  insert_issue(pool(), "i-scan", kScan, std::nullopt, "robots_txt_blocked_urls", "critical", "Robots");
  issues_on_pages("http_4xx_page", "critical", 2, "4xx");
  expect_ok(pool().execute("UPDATE urls SET indexable = 0, indexability_status = 'noindex' WHERE id = ?",
                           {Value("u-http_4xx_page-0")}));
  struct Case {
    ReportExportFilters filters;
    std::size_t groups;
    std::int64_t first_group_pages;
  };
  const std::vector<Case> cases{
      {{"success", "indexable", std::nullopt}, 1, 1},     {{std::nullopt, "noindex", std::nullopt}, 1, 1},
      {{std::nullopt, "nonIndexable", "critical"}, 1, 1}, {{"errors", std::nullopt, "criticalWarning"}, 1, 1},
      {{"redirects", "canonicalized", "notice"}, 0, 0},   {{"all", "all", "all"}, 2, 2},
  };
  for (const Case& c : cases) {
    HtmlReportOptions options;
    options.filters = c.filters;
    auto package = build_report_package(pool(), kProject, options);
    ASSERT_TRUE(package.ok()) << package.error();
    ASSERT_EQ(package->issue_groups.size(), c.groups) << c.filters.indexability.value_or("-");
    if (c.groups > 0) {
      EXPECT_EQ(package->issue_groups[0].affected_pages, c.first_group_pages);
    }
  }
}

TEST(TechnicalTasks, TitlesOwnersCriteriaAndExamples) {
  ReportIssueGroup one;
  one.issue_type = "missing_h1";
  one.title = "H1";
  one.recommendation = "Add one.";
  one.priority_label = "high";
  one.affected_pages = 1;
  one.issue_count = 1;
  one.impact_score = 70;
  one.effort_score = 26;
  one.priority_score = 80;
  ReportIssueGroup two = one;
  two.issue_type = "sitemap_non_canonical_url";
  two.title = "Sitemap";
  two.affected_pages = 2;
  two.issue_count = 2;
  const std::vector<CriticalUrl> critical{{"", "H1", ""},
                                          {"https://a.test/1", "Other", "200"},
                                          {"https://a.test/2", "H1", "200"},
                                          {"https://a.test/2", "H1", "200"},
                                          {"https://a.test/3", "Other", "404"},
                                          {"https://a.test/4", "Other", "404"}};
  const std::vector<TechnicalTask> tasks = build_technical_tasks({one, two}, critical);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].title, "Fix H1 on 1 affected page");
  EXPECT_EQ(tasks[1].title, "Fix Sitemap on 2 affected pages");
  EXPECT_EQ(tasks[0].description,
            "Priority high with impact 70 and effort 26. Affected pages: 1. Recommendation: Add one.");
  EXPECT_EQ(tasks[0].owner, "SEO/content");
  EXPECT_EQ(tasks[1].owner, "Development");
  EXPECT_EQ(
      tasks[0].acceptance_criteria,
      (std::vector<std::string>{
          "All affected pages in this cluster are reviewed and the root cause for `missing_h1` is fixed.",
          "A follow-up crawl shows this issue count reduced from 1 to 0 or the remaining URLs are documented "
          "as intentional.",
          "Representative URLs are verified manually and no new critical crawl/indexability regressions are "
          "introduced."}));
  // Its own page first, then the list's first others; no empty URL, none twice.
  EXPECT_EQ(tasks[0].example_urls,
            (std::vector<std::string>{"https://a.test/2", "https://a.test/1", "https://a.test/3"}));
  EXPECT_EQ(tasks[1].example_urls,
            (std::vector<std::string>{"https://a.test/1", "https://a.test/2", "https://a.test/3"}));
  EXPECT_EQ(tasks[0].priority_score, 80);
  EXPECT_TRUE(build_technical_tasks({one}, {}).front().example_urls.empty());
}

TEST(TechnicalTasks, OwnerKeywordsInSearchOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{{"sitemap_non_canonical_url", "Development"},
                                                               {"noindex_page", "SEO/engineering"},
                                                               {"missing_h1", "SEO/content"},
                                                               {"hreflang_missing_return_tag", "SEO owner"},
                                                               {"mixed_content", "SEO owner"},
                                                               {"Duplicate_Title", "SEO/content"},
                                                               {"REDIRECT_chain", "Development"},
                                                               {"robots_txt_blocked_urls", "SEO/engineering"},
                                                               {"broken_image_alt", "SEO/content"}};
  for (const auto& [type, owner] : cases) EXPECT_EQ(technical_task_owner(type), owner) << type;
}

TEST_F(PackageTest, PeopleTextsAndTemplates) {
  HtmlReportOptions options;
  options.agency_name = " \t ";
  options.prepared_for = "\u00A0 ";
  options.report_note = "  Note\n";
  options.report_template = "Ecommerce";
  ReportPackage package = build(options);
  EXPECT_EQ(package.prepared_by, "Veldcrawl");
  EXPECT_FALSE(package.prepared_for.has_value());
  EXPECT_EQ(package.report_note, "Note");
  EXPECT_EQ(package.template_texts.body_class, "client-template");
  EXPECT_EQ(package.generated_at.substr(package.generated_at.size() - 6), "+00:00");
  options.agency_name = " Agency ";
  options.report_template = "developerHandoff";
  package = build(options);
  EXPECT_EQ(package.prepared_by, "Agency");
  EXPECT_EQ(package.template_texts.body_class, "developer-template");
  EXPECT_EQ(package.template_texts.url_heading, "Fix-first URLs");
  EXPECT_EQ(report_template_texts("developer").label, "SEO audit report");
  EXPECT_EQ(report_template_texts(std::nullopt).next_steps[2],
            "Use the CSV exports for URL-level implementation work.");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
