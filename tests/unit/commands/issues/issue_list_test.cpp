#include "commands/issues/issue_list.hpp"

#include <gtest/gtest.h>

#include <random>

#include "../results/results_test_support.hpp"
#include "base/orderings.hpp"
#include "codecs/json_reader.hpp"
#include "commands/issues/issue_status.hpp"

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

TEST(ListPriorityKey, OrdersByScoreThenSeverity) {
  EXPECT_GT(list_priority_key(95, "critical"), list_priority_key(94, "critical"));
  // Only critical and warning rank apart; notice ranks with any other severity.
  EXPECT_EQ(list_priority_key(30, "notice"), list_priority_key(30, "other"));
  EXPECT_GT(list_priority_key(30, "other"), list_priority_key(29, "critical"));
  EXPECT_EQ(list_priority_key(25, "warning"), 25 * 4 + 2);
}

}  // namespace
}  // namespace veldcrawl::commands::issues
