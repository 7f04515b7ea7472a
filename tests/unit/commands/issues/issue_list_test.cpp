#include "commands/issues/issue_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "../results/results_test_support.hpp"
#include "base/orderings.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "codecs/json_reader.hpp"
#include "commands/issues/issue_status.hpp"
#include "commands/issues/issue_type_titles.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/search_index.hpp"

namespace veldcrawl::commands::issues {
namespace {

using storage::Value;
using storage::testing::expect_ok;
using testing::IssueRow;
using testing::PageRow;

TEST(ParseIssueStatus, TrimsAndAcceptsTheFourStatuses) {
  EXPECT_EQ(expect_ok(parse_issue_status(" ignored\n")), "ignored");
  EXPECT_EQ(expect_ok(parse_issue_status("falsePositive")), "false_positive");
  for (const char* refused : {"Fixed", "", "FIXED", "false-positive", "closed"}) {
    auto parsed = parse_issue_status(refused);
    ASSERT_FALSE(parsed.ok()) << refused;
    EXPECT_EQ(parsed.error(), "Issue status must be open, ignored, false_positive, or fixed.");
  }
}

class IssueListTest : public testing::ResultsDatabase {
 protected:
  void SetUp() override {
    ResultsDatabase::SetUp();
    add_scan({.id = "s1"});
  }
  IssueListPage list(IssueListQuery query) {
    query.scan_id = "s1";
    return expect_ok(query_issue_list(db(), query));
  }
};

TEST_F(IssueListTest, DefaultOrderIsPriorityThenSeverityTypeUrlAndId) {
  const std::string home = add_url({.scan_id = "s1", .url = "https://site.localhost/", .url_depth = 0});
  const std::string other = add_url({.scan_id = "s1", .url = "https://site.localhost/misc/x"});
  add_issue({.scan_id = "s1", .url_id = other, .severity = "notice", .id = std::string("c")});
  add_issue({.scan_id = "s1", .url_id = home, .severity = "critical", .id = std::string("b")});
  add_issue({.scan_id = "s1", .url_id = other, .severity = "critical", .id = std::string("a2")});
  add_issue({.scan_id = "s1", .url_id = other, .severity = "critical", .id = std::string("a1")});
  const IssueListPage page = list({});
  EXPECT_EQ(page.total, 4);
  EXPECT_EQ(page.limit, 25);
  EXPECT_EQ(page.offset, 0);
  std::vector<std::string> ids;
  for (const IssueRecord& record : page.items) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a1", "a2", "c"}));
  EXPECT_EQ(page.items[0].priority_score, 95);
  EXPECT_EQ(page.items[0].priority_label, "urgent");
  IssueListQuery ascending;
  ascending.sort_direction = "asc";
  EXPECT_EQ(list(ascending).items.front().id, "c");
  ascending.sort_direction = "ASC";
  EXPECT_EQ(list(ascending).items.front().id, "b");
  // The database sort breaks ties on severity, URL and finally the id.
  IssueListQuery by_type;
  by_type.sort_by = "issueType";
  by_type.sort_direction = "asc";
  ids.clear();
  for (const IssueRecord& record : list(by_type).items) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a1", "a2", "c"}));
}

// The empty list of a scan that failed before its analysis says so; that of a scan analysed with no
// finding, or of a completed one, does not.
TEST_F(IssueListTest, SaysWhetherTheScanWasAnalysed) {
  struct Case {
    const char* id;
    const char* status;
    std::optional<std::string> analysed_at;
    bool analysed;
  };
  const Case cases[] = {{"failed-early", "failed", std::nullopt, false},
                        {"failed-late", "failed", std::string("2026-01-01T00:10:00+00:00"), true},
                        {"running-early", "running", std::nullopt, false},
                        {"done", "completed", std::nullopt, true}};
  for (const Case& c : cases) {
    add_scan({.id = c.id, .status = c.status, .analysed_at = c.analysed_at});
    const IssueListPage page = expect_ok(query_issue_list(db(), IssueListQuery{.scan_id = c.id}));
    EXPECT_TRUE(page.items.empty()) << c.id;
    EXPECT_EQ(page.scan_analysed, c.analysed) << c.id;
    EXPECT_NE(serialize_issue_list_page(page).find(std::string("\"scanAnalysed\":") +
                                                   (c.analysed ? "true" : "false")),
              std::string::npos)
        << c.id;
  }
}

TEST_F(IssueListTest, FiltersOnSeverityAndStatus) {
  add_issue({.scan_id = "s1", .severity = "critical", .issue_status = "false_positive"});
  add_issue({.scan_id = "s1", .severity = "warning"});
  IssueListQuery query;
  query.severity = "Critical";
  EXPECT_EQ(list(query).total, 0);
  query.severity.reset();
  query.issue_status = "falsePositive";
  EXPECT_EQ(list(query).total, 1);
  query.issue_status = "closed";
  EXPECT_EQ(list(query).total, 2);
}

TEST_F(IssueListTest, SearchMatchesPercentUnderscoreAndBackslashLiterally) {
  const std::string plain = add_url({.scan_id = "s1", .url = "https://site.localhost/sale"});
  const std::string odd = add_url({.scan_id = "s1", .url = "https://site.localhost/100%_off\\x"});
  add_issue({.scan_id = "s1", .url_id = plain, .id = std::string("plain"), .description = "Half price."});
  add_issue({.scan_id = "s1", .url_id = odd, .id = std::string("odd"), .description = "Title_case 50% text."});
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"%", {"odd"}},          // a wildcard alone would match every issue
      {"100%_OFF", {"odd"}},   // case folded, the wildcards literal
      {"10_%", {}},            // "_" stands for itself, not for "0"
      {"\\x", {"odd"}},
      {"  sale ", {"plain"}},  // trimmed
      {"price", {"plain"}},
  };
  for (const Case& c : cases) {
    IssueListQuery query;
    query.search = c.search;
    std::vector<std::string> ids;
    for (const IssueRecord& record : list(query).items) ids.push_back(record.id);
    EXPECT_EQ(ids, c.ids) << c.search;
  }
}

TEST_F(IssueListTest, PagesAMemorySortAndAddsTheDuplicateGroupSize) {
  std::vector<std::string> pages;
  for (int k = 0; k < 3; ++k) {
    pages.push_back(add_url({.scan_id = "s1",
                             .url = "https://site.localhost/d" + std::to_string(k),
                             .title_key = std::string("same title")}));
  }
  add_issue({.scan_id = "s1", .url_id = pages[0], .issue_type = "duplicate_title", .severity = "critical"});
  for (int k = 0; k < 59; ++k) add_issue({.scan_id = "s1", .url_id = pages[1]});
  IssueListQuery query;
  query.offset = 50;
  query.limit = 25;
  const IssueListPage page = list(query);
  EXPECT_EQ(page.total, 60);
  EXPECT_EQ(page.items.size(), 10u);
  const IssueListPage first = list({});
  ASSERT_FALSE(first.items.empty());
  EXPECT_EQ(first.items[0].issue_type, "duplicate_title");
  EXPECT_EQ(first.items[0].evidence["groupSize"], "3");
  std::string out;
  serialize_issue_record(out, first.items[0]);
  const codecs::Json record = expect_ok(codecs::read_json(out));
  EXPECT_EQ(record.size(), 23u);
  EXPECT_EQ(record.begin().key(), "id");
  // A status change is seen by the next list although the kept order stays.
  expect_ok(db().execute("UPDATE issues SET issue_status = 'fixed' WHERE url_id = ?", {Value(pages[0])}));
  EXPECT_EQ(list({}).items[0].issue_status, "fixed");
}

// An analysis deletes a finding that is gone where it stands, between the scan's first and last
// issue: the next list sorts the issues left, a whole page of them.
TEST_F(IssueListTest, AFindingDeletedBetweenTheFirstAndTheLastLeavesWholePages) {
  const std::string page = add_url({.scan_id = "s1", .url = "https://site.localhost/p"});
  std::vector<std::string> ids;
  // Each of its own type, so that no two sort alike.
  for (int k = 0; k < 6; ++k) {
    ids.push_back(add_issue({.scan_id = "s1", .url_id = page, .issue_type = "type_" + std::to_string(k)}));
  }
  IssueListQuery query;
  query.limit = 3;
  const auto listed = [&] {
    std::vector<std::string> out;
    for (const IssueRecord& record : list(query).items) out.push_back(record.id);
    return out;
  };
  const std::vector<std::string> before = listed();
  ASSERT_EQ(before.size(), 3u);
  // The first issue of the page listed, unless it is the scan's first or last row.
  const std::string gone = before[0] != ids.front() && before[0] != ids.back() ? before[0] : before[1];
  expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(gone)}));
  const std::vector<std::string> after = listed();
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(std::count(after.begin(), after.end(), gone), 0);
  EXPECT_EQ(list(query).total, 5);
}

// The pages' templates are kept under the scan's page stamp and the sorted keys under the whole
// stamp: a page changed in place and a new analysis both reach the next list.
TEST_F(IssueListTest, KeptOrderFollowsAChangedPageAndANewAnalysis) {
  const std::string a = add_url({.scan_id = "s1", .url = "https://site.localhost/misc/a"});
  const std::string b = add_url({.scan_id = "s1", .url = "https://site.localhost/misc/b"});
  add_issue({.scan_id = "s1", .url_id = a, .id = std::string("on-a")});
  const std::string on_b = add_issue({.scan_id = "s1", .url_id = b, .id = std::string("on-b")});
  const auto first_id = [&] { return list({}).items.at(0).id; };
  // Equal priorities: the URL decides.
  EXPECT_EQ(first_id(), "on-a");
  // A product page weighs more.
  expect_ok(db().execute(
      "UPDATE urls SET og_type = 'product', updated_at = '2026-03-01T00:00:00+00:00' WHERE id = ?",
      {Value(b)}));
  EXPECT_EQ(first_id(), "on-b");
  // An analysis that makes the issue on a critical puts it first again.
  expect_ok(db().execute("DELETE FROM issues WHERE id = ?", {Value(on_b)}));
  add_issue({.scan_id = "s1", .url_id = b, .id = std::string("on-b-again")});
  add_issue({.scan_id = "s1", .url_id = a, .severity = "critical", .id = std::string("critical-on-a")});
  EXPECT_EQ(first_id(), "critical-on-a");
  EXPECT_EQ(list({}).total, 3);
}

// Pages of every template and 90 issues of random severities, types and pages (some without a
// page), so that many rows share a key.
class MixedIssueListTest : public IssueListTest {
 protected:
  void SetUp() override {
    IssueListTest::SetUp();
    std::mt19937 random(7);
    const std::vector<std::string> addresses = {
        "https://site.localhost/",           "https://site.localhost/blog/a", "https://site.localhost/blog/b",
        "https://site.localhost/products/x", "https://site.localhost/shop/y", "https://site.localhost/misc/z",
        "https://site.localhost/about"};
    const std::vector<std::string> statuses = {"indexable", "noindex", "canonicalized", "redirected"};
    for (std::size_t k = 0; k < addresses.size(); ++k) {
      // Two pages name others as canonical, so that the target's status is the sort's.
      const std::optional<std::string> canonical = k == 5   ? std::optional<std::string>(addresses[1])
                                                   : k == 6 ? std::optional<std::string>(addresses[2])
                                                            : std::nullopt;
      pages_.push_back(add_url({.scan_id = "s1",
                                .url = addresses[k],
                                .canonical = canonical,
                                .indexability_status = statuses[k % statuses.size()],
                                .og_type = k == 3 ? std::optional<std::string>("product") : std::nullopt,
                                .url_depth = k == 0 ? 0 : 1}));
    }
    const std::vector<std::string> severities = {"critical", "warning", "notice"};
    const std::vector<std::string> types = {"broken_internal_link", "missing_h1", "duplicate_title"};
    for (int k = 0; k < 90; ++k) {
      IssueRow issue{.scan_id = "s1"};
      // Runs of equal keys: many issues of one type and severity on one page.
      const std::size_t page = random() % (pages_.size() + 1);
      if (page < pages_.size()) issue.url_id = pages_[page];
      issue.severity = severities[random() % severities.size()];
      issue.issue_type = types[random() % types.size()];
      if (!issue.url_id && random() % 2 == 0) issue.evidence_json = R"({"indexabilityStatus":"noindex"})";
      if (k % 5 == 0) issue.issue_status = "ignored";
      // Ids in an order of their own, not the order written.
      issue.id = std::to_string(random() % 1000000 + 1000000) + "-" + std::to_string(k);
      issues_.push_back(add_issue(issue));
    }
  }

  // Every issue read whole (a database sort), in the order `compare_issue_list_rows` gives.
  std::vector<std::string> whole_order(std::string_view key, bool ascending,
                                       const std::optional<std::string>& status = std::nullopt) {
    IssueListQuery whole;
    whole.sort_by = "createdAt";
    whole.limit = 1000;
    whole.issue_status = status;
    std::vector<IssueRecord> rows = list(whole).items;
    base::sort_issue_list_rows(rows, key, ascending);
    std::vector<std::string> ids;
    for (const IssueRecord& record : rows) ids.push_back(record.id);
    return ids;
  }

  // The list paged through in pages of `size`.
  std::vector<std::string> paged(IssueListQuery query, std::int64_t size) {
    std::vector<std::string> ids;
    for (std::int64_t offset = 0;; offset += size) {
      query.offset = offset;
      query.limit = size;
      const IssueListPage page = list(query);
      for (const IssueRecord& record : page.items) ids.push_back(record.id);
      if (offset + size >= page.total) break;
    }
    return ids;
  }

  std::int64_t unkeyed() {
    auto row = expect_ok(
        db().fetch_one("SELECT COUNT(*) AS n FROM issues WHERE scan_id = 's1' AND list_rank IS NULL"));
    return expect_ok(row.i64("n"));
  }

  std::vector<std::string> pages_;
  std::vector<std::string> issues_;
};

// The memory sorts read only the keys (row numbers in place of ids, ranks in place of texts) and
// put rows equal in all else in id order only where a page is cut. Paged through in small pages,
// each must give the order `compare_issue_list_rows` gives the rows read whole.
TEST_F(MixedIssueListTest, MemorySortsPageAsTheWholeRowsSort) {
  ASSERT_EQ(whole_order("priority", false).size(), 90u);
  for (const char* key :
       {"priority", "priorityScore", "pageTemplate", "priorityLabel", "indexabilityStatus"}) {
    for (const bool ascending : {false, true}) {
      IssueListQuery query;
      query.sort_by = key;
      query.sort_direction = ascending ? "asc" : "desc";
      EXPECT_EQ(paged(query, 7), whole_order(key, ascending)) << key << (ascending ? " asc" : " desc");
    }
  }
}

// With the list keys kept, the default order comes from the database: the same order, the same
// pages, filtered or not; a change to an issue's severity or to its page's template clears the
// issue's key, and the list sorts in memory again until the keys are kept anew.
TEST_F(MixedIssueListTest, KeptKeysGiveTheDefaultOrderOfTheWholeRows) {
  EXPECT_EQ(unkeyed(), 90);
  expect_ok(keep_list_ranks(db(), "s1"));
  EXPECT_EQ(unkeyed(), 0);
  const auto check = [&](const char* when) {
    for (const char* key : {"priorityScore", "priority"}) {
      IssueListQuery query;
      query.sort_by = key;
      EXPECT_EQ(paged(query, 7), whole_order(key, false)) << when << " " << key;
      EXPECT_EQ(paged(IssueListQuery{}, 11), whole_order(key, false)) << when << " " << key;
      query.issue_status = "ignored";
      EXPECT_EQ(paged(query, 4), whole_order(key, false, "ignored")) << when << " " << key;
      query.issue_status = "open";
      EXPECT_EQ(paged(query, 13), whole_order(key, false, "open")) << when << " " << key;
    }
    IssueListQuery one;
    one.offset = 89;
    EXPECT_EQ(list(one).items.size(), 1u) << when;
    EXPECT_EQ(list(one).total, 90) << when;
  };
  check("kept");

  // The blog page becomes a product page: its issues weigh more.
  // (A page write sets its update time, which the stamp of the memory sort's kept copies reads.)
  expect_ok(db().execute(
      "UPDATE urls SET og_type = 'product', updated_at = '2026-03-01T00:00:00+00:00' WHERE id = ?",
      {Value(pages_[1])}));
  EXPECT_GT(unkeyed(), 0);
  check("after a template change");
  expect_ok(keep_list_ranks(db(), "s1"));
  EXPECT_EQ(unkeyed(), 0);
  check("kept again after a template change");

  expect_ok(db().execute("UPDATE issues SET severity = 'critical' WHERE id = ?", {Value(issues_[3])}));
  EXPECT_EQ(unkeyed(), 1);
  check("after a severity change");
  // A triage change keeps the keys.
  expect_ok(keep_list_ranks(db(), "s1"));
  expect_ok(db().execute("UPDATE issues SET issue_status = 'fixed' WHERE id = ?", {Value(issues_[4])}));
  EXPECT_EQ(unkeyed(), 0);
  check("after a triage change");
  // A new issue has no key until the keys are kept.
  add_issue({.scan_id = "s1",
             .url_id = pages_[0],
             .issue_type = "broken_internal_link",
             .severity = "critical",
             .id = std::string("0-new")});
  EXPECT_EQ(unkeyed(), 1);
  EXPECT_EQ(list({}).items.front().id, "0-new");
  expect_ok(keep_list_ranks(db(), "s1"));
  EXPECT_EQ(list({}).items.front().id, "0-new");
}

// A small scan whose issues hit each searched column, and the edges of the search: LIKE's own
// characters, letters outside ASCII (which SQLite's LOWER and LIKE leave as they are, and the
// trigram index folds), texts only the page's URL holds, trigrams present but apart, a NUL and bytes
// that are not UTF-8 in a stored text, issues of another scan or on another scan's page, texts only
// a type's title in English or Russian holds, and paths only a URL's percent-decoded form holds.
class IssueSearchTest : public IssueListTest {
 protected:
  void SetUp() override {
    IssueListTest::SetUp();
    write_rows("https://site.localhost/checkout-only");
  }

  // The scans' pages and issues, after scan s1; the first page's URL as given.
  void write_rows(const std::string& checkout_url) {
    add_scan({.id = "s2"});
    const std::string checkout = add_url({.scan_id = "s1", .url = checkout_url});
    const std::string lighthouse = add_url({.scan_id = "s1", .url = "https://site.localhost/lighthouse"});
    const std::string shop = add_url({.scan_id = "s1", .url = "https://site.localhost/Shop/ABC"});
    const std::string sale = add_url({.scan_id = "s1", .url = "https://site.localhost/100%_off\\x"});
    const std::string foreign = add_url({.scan_id = "s2", .url = "https://site.localhost/foreign-page"});
    const std::string japanese =
        add_url({.scan_id = "s1", .url = "https://site.localhost/docs/%E3%81%AF%E3%81%98%E3%82%81%E3%81%AB"});
    const std::string russian = add_url(
        {.scan_id = "s1", .url = "https://site.localhost/%D0%9F%D1%80%D0%B8%D0%BC%D0%B5%D1%80?q=a%20b"});
    const std::string broken = add_url({.scan_id = "s1", .url = "https://site.localhost/%FF%E3%81%AF"});
    const auto issue = [&](const char* id, std::optional<std::string> url_id, const char* type,
                           const char* title, std::string description, const char* recommendation,
                           const char* severity = "warning") {
      add_issue({.scan_id = "s1",
                 .url_id = std::move(url_id),
                 .issue_type = type,
                 .severity = severity,
                 .title = title,
                 .id = std::string(id),
                 .description = std::move(description),
                 .recommendation = recommendation});
    };
    issue("url-only", checkout, "thin_content", "Thin content", "Few words.", "Write more.");
    issue("both", lighthouse, "lighthouse_low", "Lighthouse score low", "Slow.", "Speed it up.", "critical");
    issue("title", shop, "missing_title", "Missing title", "This page has no title.", "Add one.");
    issue("recommend", shop, "missing_h1", "Missing H1", "No heading.",
          "Add an H1 heading, maybe near(the) top.", "notice");
    issue("odd", sale, "duplicate_title", "Duplicate title", "Same title_case as 50% of pages.",
          "Rewrite\\titles.");
    issue("cyrillic", std::nullopt, "ru_text", "Заголовок Привет", "текст привет мир", "Ничего.");
    issue("kelvin", std::nullopt, "temperature", "Temperature 300 \u212A", "Hot.", "Cool it.");
    issue("istanbul", std::nullopt, "place", "İstanbul", "Near i\u0307stanbul and Straße, not strasse.",
          "Go.", "notice");
    issue("quoted", std::nullopt, "quote", "Say \"hello\" now", "A quote.", "None.");
    issue("apart", std::nullopt, "apart_type", "Apart", "xyz_abc and bcd", "Keep.");
    issue("scan-level", std::nullopt, "robots_txt_blocked_urls", "Robots.txt blocked URLs",
          "Samples: https://site.localhost/private/1, https://site.localhost/private/2",
          "Review robots.txt rules.", "critical");
    issue("nul", std::nullopt, "nul_text", "Nul", std::string("before\0after", 12), "Nothing.");
    issue("bad-bytes", std::nullopt, "bad_bytes", "Bad bytes", "bad \xff\xfe then bytes", "Nothing.");
    issue("long", shop, "long_url", "Long address",
          "URL: https://site.localhost/a/very/long/path/that/goes/on/and/on/index.html", "Shorten it.");
    issue("foreign-page", foreign, "orphan", "Orphan", "On a page of another scan.", "Ignore.");
    // Stored titles in English, as the analysis writes them; the list shows the type's title.
    issue("thin-jp", japanese, "low_word_count", "Thin page", "Only 40 words.", "Write more.");
    issue("thin-ru", russian, "low_word_count", "Thin page", "Only 12 words.", "Write more.");
    issue("ru-page", russian, "missing_h2", "No second heading", "None.", "Add one.", "notice");
    issue("broken-path", broken, "empty_link", "A link without text", "None.", "Fix it.", "notice");
    add_issue({.scan_id = "s2",
               .url_id = foreign,
               .issue_type = "thin_content",
               .title = "Checkout lighthouse missing",
               .id = std::string("other-scan"),
               .description = "Missing everything: checkout, lighthouse, title."});
  }

  // The issues of s1 that the five LIKE tests accept for `search`, read by a plain scan of every
  // issue with the page join.
  // Also those whose type's title in either language, or whose page's percent-decoded URL (when it
  // is UTF-8), holds the search text, every letter's case folded.
  std::set<std::string> scanned(const std::string& search) {
    const std::string pattern = results::build_search_like_patterns(search)[0];
    const std::string lowered = base::to_lower_full(base::trim_white_space(search));
    std::set<std::string> ids;
    for (const storage::Row& row : expect_ok(db().fetch_all(
             "SELECT i.id, i.issue_type, COALESCE(u.normalized_url, '') AS url FROM issues i LEFT JOIN urls u "
             "ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE i.scan_id = 's1'"))) {
      const std::string type = expect_ok(row.text("issue_type"));
      const std::string decoded = base::percent_decode(expect_ok(row.text("url")));
      const IssueTypeTitles* titles = find_issue_type_titles(type);
      const auto holds = [&](std::string_view text) {
        return base::to_lower_full(text).find(lowered) != std::string::npos;
      };
      const bool titled = titles != nullptr && (holds(titles->english) || holds(titles->russian));
      const bool decoded_holds = base::is_valid_utf8(decoded) && holds(decoded);
      if (!lowered.empty() && (titled || decoded_holds)) ids.insert(expect_ok(row.text("id")));
    }
    for (const storage::Row& row : expect_ok(db().fetch_all(
             "SELECT i.id FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE "
             "i.scan_id = 's1' AND (LOWER(i.title) LIKE ?1 ESCAPE '\\' OR LOWER(i.description) LIKE ?1 "
             "ESCAPE "
             "'\\' OR LOWER(i.recommendation) LIKE ?1 ESCAPE '\\' OR LOWER(i.issue_type) LIKE ?1 ESCAPE '\\' "
             "OR "
             "LOWER(u.normalized_url) LIKE ?1 ESCAPE '\\')",
             {Value(pattern)}))) {
      ids.insert(expect_ok(row.text("id")));
    }
    return ids;
  }

  // The ids the list with `search` gives, in its default shape.
  std::vector<std::string> found(const char* search) {
    IssueListQuery query;
    query.search = search;
    return ids_of(list(query));
  }

  static std::vector<std::string> ids_of(const IssueListPage& page) {
    std::vector<std::string> ids;
    for (const IssueRecord& record : page.items) ids.push_back(record.id);
    return ids;
  }

  // The list of `shape` with `search` against the same list without it, kept to the scanned rows:
  // the same rows in the same order, cut at the same place, and the same total.
  void expect_as_scanned(const std::string& search, IssueListQuery shape, const std::string& what) {
    const std::set<std::string> accepted = scanned(search);
    IssueListQuery whole = shape;
    whole.offset.reset();
    whole.limit = 1000;
    std::vector<std::string> expected;
    for (const std::string& id : ids_of(list(whole))) {
      if (accepted.contains(id)) expected.push_back(id);
    }
    const auto total = static_cast<std::int64_t>(expected.size());
    const std::size_t first = std::min<std::size_t>(expected.size(), shape.offset.value_or(0));
    const std::size_t last = std::min<std::size_t>(expected.size(), first + shape.limit.value_or(25));
    expected = std::vector<std::string>(expected.begin() + first, expected.begin() + last);
    shape.search = search;
    const IssueListPage page = list(shape);
    EXPECT_EQ(ids_of(page), expected) << what << " \"" << search << "\"";
    EXPECT_EQ(page.total, total) << what << " \"" << search << "\"";
  }
};

struct SearchCase {
  std::string search;
  std::vector<std::string> ids;  // the issues it finds, by id
};

const std::vector<SearchCase>& search_cases() {
  static const std::vector<SearchCase> cases = {
      {"checkout", {"url-only"}},                    // only the page's URL holds it
      {"lighthouse", {"both"}},                      // the URL and the texts: one row
      {"  LIGHTHOUSE ", {"both"}},                   // trimmed, ASCII case folded
      {"shop/abc", {"long", "recommend", "title"}},  // a URL with capitals, lower-cased by LOWER
      {"missing title", {"title"}},                  // the title; a blank inside the text
      {"missing_h1", {"recommend"}},                 // the issue type, "_" matched as itself
      {"h1 heading", {"recommend"}},                 // the recommendation
      {"near(the)", {"recommend"}},                  // the query language's characters stay text
      {"%", {"broken-path", "odd", "ru-page", "thin-jp", "thin-ru"}},  // one character: every issue tested
      {"_",
       {"apart", "bad-bytes", "both", "cyrillic", "long", "nul", "odd", "recommend", "scan-level", "title",
        "url-only", "thin-jp", "thin-ru", "ru-page", "broken-path"}},  // the last four by their types
      {"\\", {"odd"}},
      {"50%", {"odd"}},
      {"e_c", {"odd"}},  // not "e" + any character + "c"
      {"100%_off\\x", {"odd"}},
      {"\\ti", {"odd"}},
      {"ab", {"apart", "long", "recommend", "thin-jp", "title"}},  // "%AB" in the Japanese path
      {"kO", {"url-only"}},      // two characters that only a page's URL holds
      {"abcd", {}},              // "abc" and "bcd" both there, but apart
      {"привет", {"cyrillic"}},  // the description's lower-case word
      {"ПРИВЕТ", {"cyrillic"}},  // lowered in full before the test
      {"заголовок", {}},         // the title's capital З is not folded by SQLite
      {"я", {"odd"}},  // the Russian title of duplicate_title holds it
      {"300 k", {}},               // the Kelvin sign is not the letter k
      {"İSTANBUL", {"istanbul"}},  // lowers to i and a combining dot, as stored
      {"STRASSE", {"istanbul"}},   // "strasse", not "Straße"
      {"straße", {"istanbul"}},
      {"\"hello\"", {"quoted"}},
      {"private/2", {"scan-level"}},  // an issue without a page
      {"after", {}},                  // past a NUL the test reads nothing
      {"then bytes", {"bad-bytes"}},  // after bytes that are not UTF-8
      {"https://site.localhost/a/very/long/path/that/goes/on/and/on/index.html", {"long"}},
      {"foreign", {}},     // the page of another scan is not the issue's page
      {"everything", {}},  // another scan's issue
      {std::string(1200, 'x'), {}},
      // What the user reads: the type's title in either language, and the decoded path.
      {"Low word count", {"thin-jp", "thin-ru"}},
      {"Мало текста", {"thin-jp", "thin-ru"}},
      {"МАЛО ТЕКСТА", {"thin-jp", "thin-ru"}},  // Cyrillic case folded
      {"мало", {"thin-jp", "thin-ru"}},
      {"отсутствует title", {"title"}},  // the Russian title of missing_title
      {"Отсутствует тег h2", {"ru-page"}},
      {"%E3%81%AF%E3%81%98%E3%82%81%E3%81%AB", {"thin-jp"}},
      {"はじめに", {"thin-jp"}},
      {"じめ", {"thin-jp"}},          // two characters: every issue tested
      {"пример", {"ru-page", "thin-ru"}},  // a capital П in the path
      {"пример?q=a b", {"ru-page", "thin-ru"}},
      {"%d0%9f", {"ru-page", "thin-ru"}},  // the encoded form still matches
      {"は", {"thin-jp"}},                // not the page whose decoded bytes are not UTF-8
  };
  return cases;
}

TEST_F(IssueSearchTest, FindsWhatTheLikeTestsOfEveryIssueAccept) {
  for (const SearchCase& c : search_cases()) {
    EXPECT_EQ(scanned(c.search), std::set<std::string>(c.ids.begin(), c.ids.end()))
        << "\"" << c.search << "\"";
  }
}

TEST_F(IssueSearchTest, ListsTheScannedRowsInEveryOrderAndPage) {
  std::vector<IssueListQuery> shapes(6);
  shapes[1].sort_by = "url";
  shapes[1].sort_direction = "asc";
  shapes[2].sort_by = "title";
  shapes[2].limit = 2;
  shapes[2].offset = 1;
  shapes[3].sort_by = "pageTemplate";
  shapes[3].sort_direction = "asc";
  shapes[4].severity = "warning";
  shapes[5].issue_status = "open";
  shapes[5].limit = 1;
  // Every issue as written, before the analysis's fill indexes it, and then indexed.
  for (const char* state : {"pending", "indexed"}) {
    if (std::string_view(state) == "indexed") expect_ok(storage::fill_issue_search_index(db()));
    for (const SearchCase& c : search_cases()) {
      for (std::size_t k = 0; k < shapes.size(); ++k) {
        expect_as_scanned(c.search, shapes[k], std::string(state) + ", shape " + std::to_string(k));
      }
    }
  }
  // The default order read from the positions a finished scan keeps.
  expect_ok(keep_list_ranks(db(), "s1"));
  for (const SearchCase& c : search_cases()) {
    expect_as_scanned(c.search, {}, "kept order");
    IssueListQuery paged;
    paged.limit = 1;
    paged.offset = 1;
    expect_as_scanned(c.search, paged, "kept order, second row");
  }
}

// The search finds the issues as they are now: the index follows every write of an issue's texts,
// and the page part reads the pages' URLs as they are.
TEST_F(IssueSearchTest, FollowsWritesOfIssuesAndOfTheirPages) {
  expect_ok(storage::fill_issue_search_index(db()));
  EXPECT_EQ(found("harbour"), std::vector<std::string>{});
  const std::string checkout = expect_ok(
      expect_ok(
          db().fetch_one("SELECT id FROM urls WHERE normalized_url = 'https://site.localhost/checkout-only'"))
          .text("id"));
  // Each write is found at once, before the analysis's fill indexes it, and after it.
  const auto both_ways = [&](const char* search, const std::vector<std::string>& ids) {
    EXPECT_EQ(found(search), ids) << search << ", as written";
    expect_ok(storage::fill_issue_search_index(db()));
    EXPECT_EQ(found(search), ids) << search << ", indexed";
  };
  add_issue(
      {.scan_id = "s1", .url_id = checkout, .id = std::string("new"), .description = "Near the harbour."});
  both_ways("harbour", {"new"});
  // The analysis rewrites a changed finding's texts with its severity and evidence.
  expect_ok(
      db().execute("UPDATE issues SET severity = 'critical', description = 'By the quay.', evidence_json = "
                   "'{\"count\":\"2\"}' WHERE id = 'new'"));
  both_ways("harbour", {});
  both_ways("quay", {"new"});
  expect_ok(
      db().execute("UPDATE issues SET issue_type = 'harbour_view', title = 'Seaside' WHERE id = 'new'"));
  both_ways("harbour", {"new"});
  both_ways("seaside", {"new"});
  both_ways("missing title", {"title"});
  expect_ok(db().execute("DELETE FROM issues WHERE id = 'new'"));
  both_ways("quay", {});

  // A page's URL changed: its issues are found by the new one only.
  expect_ok(db().execute("UPDATE urls SET normalized_url = 'https://site.localhost/basket' WHERE id = ?",
                         {Value(checkout)}));
  EXPECT_EQ(found("checkout"), std::vector<std::string>{});
  EXPECT_EQ(found("basket"), std::vector<std::string>{"url-only"});
  // A page deleted takes its issues with it.
  expect_ok(db().execute("DELETE FROM urls WHERE id = ?", {Value(checkout)}));
  EXPECT_EQ(found("basket"), std::vector<std::string>{});
  EXPECT_EQ(found("thin content"), std::vector<std::string>{});
}

// A search the index cannot serve finds its issues once and keeps them for the calls after it,
// until a write changes what the five tests would find: each write below changes the answer, and
// the list after it, in every order, gives the plain scan's answer, also where the scan's rows
// stamp stays as it was (an issue deleted between the first and the last).
TEST_F(IssueSearchTest, KeepsWhatAShortSearchFoundUntilAWriteChangesIt) {
  std::vector<IssueListQuery> shapes(4);
  shapes[1].sort_by = "url";
  shapes[2].sort_by = "title";
  shapes[2].severity = "warning";
  shapes[3].issue_status = "open";
  shapes[3].limit = 1;
  shapes[3].offset = 1;
  struct Write {
    std::string what;
    std::string search;
    std::string sql;
    std::vector<std::string> ids;  // what the search finds after the write
  };
  const std::vector<Write> writes = {
      {"a description alone", "ab", "UPDATE issues SET description = 'xyz and bcd' WHERE id = 'apart'",
       {"long", "recommend", "thin-jp", "title"}},
      {"a recommendation alone", "zq", "UPDATE issues SET recommendation = 'Keep zq.' WHERE id = 'apart'",
       {"apart"}},
      {"a title with the severity, as an analysis rewrites a finding", "zq",
       "UPDATE issues SET severity = 'critical', title = 'Zq here' WHERE id = 'quoted'", {"apart", "quoted"}},
      {"an issue type", "zq", "UPDATE issues SET issue_type = 'zq_check' WHERE id = 'kelvin'",
       {"apart", "kelvin", "quoted"}},
      {"an issue moved to another page", "gh",
       "UPDATE issues SET url_id = (SELECT id FROM urls WHERE normalized_url = 'https://site.localhost/lighthouse') "
       "WHERE id = 'nul'",
       {"both", "nul"}},
      {"a page's URL", "kO",
       "UPDATE urls SET normalized_url = 'https://site.localhost/basket' WHERE normalized_url = "
       "'https://site.localhost/checkout-only'",
       {}},
      {"a page's URL, found decoded", "み",
       "UPDATE urls SET normalized_url = 'https://site.localhost/%E3%81%BF' WHERE normalized_url = "
       "'https://site.localhost/Shop/ABC'",
       {"long", "recommend", "title"}},
      {"an issue deleted between the first and the last", "zq", "DELETE FROM issues WHERE id = 'apart'",
       {"kelvin", "quoted"}},
      {"a page deleted with its issues", "gh",
       "DELETE FROM urls WHERE normalized_url = 'https://site.localhost/lighthouse'", {}},
      {"the scan's issues written anew, as an analysis writes them", "zq",
       "DELETE FROM issues WHERE scan_id = 's1'; INSERT INTO issues (id, scan_id, issue_type, severity, "
       "issue_status, title, description, recommendation, evidence_json, created_at) VALUES ('fresh', 's1', "
       "'fresh_type', 'notice', 'open', 'Zq again', 'New.', 'None.', '{}', '2026-01-01T00:00:00+00:00')",
       {"fresh"}},
  };
  for (const Write& write : writes) {
    const std::set<std::string> before = scanned(write.search);
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      expect_as_scanned(write.search, shapes[k], "before " + write.what + ", shape " + std::to_string(k));
    }
    expect_ok(db().execute_script(write.sql));
    EXPECT_EQ(scanned(write.search), std::set<std::string>(write.ids.begin(), write.ids.end())) << write.what;
    EXPECT_NE(scanned(write.search), before) << write.what;
    for (int round = 0; round < 2; ++round) {
      for (std::size_t k = 0; k < shapes.size(); ++k) {
        expect_as_scanned(write.search, shapes[k], "after " + write.what + ", shape " + std::to_string(k));
      }
    }
  }
}

// What a search found is the scan's own: another scan of the same file, and the same scan in another
// file whose rows are numbered alike, find their own issues.
TEST_F(IssueSearchTest, KeepsWhatAShortSearchFoundPerScanAndDatabaseFile) {
  const auto found_in = [&](const char* scan_id, const char* search) {
    IssueListQuery query;
    query.scan_id = scan_id;
    query.search = search;
    return ids_of(expect_ok(query_issue_list(db(), query)));
  };
  EXPECT_EQ(found_in("s1", "kO"), std::vector<std::string>{"url-only"});
  EXPECT_EQ(found_in("s2", "kO"), std::vector<std::string>{"other-scan"});
  EXPECT_EQ(found_in("s1", "kO"), std::vector<std::string>{"url-only"});
  // The same rows written to another file, but for the first page's URL.
  storage::testing::ScratchFolder other_folder;
  std::optional<storage::DatabasePool> first;
  first.swap(pool_);
  pool_.emplace(expect_ok(storage::open_database(other_folder.path())));
  storage::testing::insert_project(db(), "p1");
  add_scan({.id = "s1"});
  write_rows("https://site.localhost/basket-only");
  EXPECT_EQ(found_in("s1", "kO"), std::vector<std::string>{});
  expect_as_scanned("kO", {}, "another file");
  first.swap(pool_);
  EXPECT_EQ(found_in("s1", "kO"), std::vector<std::string>{"url-only"});
}

// The list finds by what the interface shows: the type's title in Russian as in English, whatever
// case the Cyrillic letters take, and a path as it reads as by its percent-encoded form, before the
// index holds the issues and after.
TEST_F(IssueSearchTest, FindsByTheShownTitlesAndTheDecodedPath) {
  const auto found_set = [&](const char* search) {
    const std::vector<std::string> ids = found(search);
    return std::set<std::string>(ids.begin(), ids.end());
  };
  for (const char* state : {"as written", "indexed"}) {
    if (std::string_view(state) == "indexed") expect_ok(storage::fill_issue_search_index(db()));
    const std::set<std::string> thin = {"thin-jp", "thin-ru"};
    EXPECT_EQ(found_set("Low word count"), thin) << state;
    EXPECT_EQ(found_set("Мало текста"), thin) << state;
    EXPECT_EQ(found_set("мАЛО тЕКСТА"), thin) << state;
    EXPECT_EQ(found_set("%E3%81%AF%E3%81%98%E3%82%81%E3%81%AB"), std::set<std::string>{"thin-jp"}) << state;
    EXPECT_EQ(found_set("はじめに"), std::set<std::string>{"thin-jp"}) << state;
    EXPECT_EQ(found_set("ПРИМЕР"), (std::set<std::string>{"thin-ru", "ru-page"})) << state;
  }
}

// A search of three characters or more reads only the issues the trigram index finds, those not
// indexed yet and those on the pages whose URL matches; a shorter one tests every issue. With the
// index emptied by hand, the indexed texts are found only by the shorter searches.
TEST_F(IssueSearchTest, ReadsTheIssuesTheIndexFindsForThreeCharactersOrMore) {
  expect_ok(storage::fill_issue_search_index(db()));
  expect_ok(db().execute_script("INSERT INTO issue_search_index(issue_search_index) VALUES ('delete-all')"));
  EXPECT_EQ(scanned("has no title"), std::set<std::string>{"title"});
  EXPECT_EQ(found("has no title"), std::vector<std::string>{});
  EXPECT_EQ(found("lighthouse"), std::vector<std::string>{"both"});  // through its page's URL
  EXPECT_EQ(found("h1"), std::vector<std::string>{"recommend"});
  add_issue({.scan_id = "s1", .id = std::string("written"), .description = "It has no title, written since."});
  EXPECT_EQ(found("has no title"), std::vector<std::string>{"written"});
}

TEST(ListPriorityKey, OrdersByScoreThenSeverity) {
  EXPECT_GT(list_priority_key(95, "critical"), list_priority_key(94, "critical"));
  // Only critical and warning rank apart; notice ranks with any other severity.
  EXPECT_EQ(list_priority_key(30, "notice"), list_priority_key(30, "other"));
  EXPECT_GT(list_priority_key(30, "other"), list_priority_key(29, "critical"));
  EXPECT_EQ(list_priority_key(25, "warning"), 25 * 4 + 2);
}

}  // namespace
}  // namespace veldcrawl::commands::issues
