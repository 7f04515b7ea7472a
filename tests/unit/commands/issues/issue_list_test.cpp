#include "commands/issues/issue_list.hpp"

#include <gtest/gtest.h>

#include "../results/results_test_support.hpp"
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

}  // namespace
}  // namespace veldcrawl::commands::issues
