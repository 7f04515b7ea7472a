#include "base/orderings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::base {
namespace {

struct Segment {
  std::string segment;
  std::int64_t total_urls = 0;
  std::int64_t issue_count = 0;
};

struct Template {
  std::string template_name;
  std::int64_t total_urls = 0;
  std::int64_t issue_count = 0;
};

struct DetailItem {
  std::int64_t dom_order = 0;
  std::string tag;
};

struct Donor {
  std::int64_t score = 0;
  std::string url;
};

std::vector<std::string> labels(const std::vector<Segment>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.segment);
  return out;
}

TEST(CompareBytes, IsUnsignedByteOrderWithPrefixFirst) {
  EXPECT_LT(compare_bytes("B", "a"), 0);
  EXPECT_LT(compare_bytes("/", "0"), 0);
  EXPECT_LT(compare_bytes("a", "ab"), 0);
  EXPECT_GT(compare_bytes("\xC3\xA9", "z"), 0);  // non-ASCII after all ASCII
  EXPECT_EQ(compare_bytes("same", "same"), 0);
  EXPECT_EQ(compare_bytes("", ""), 0);
  EXPECT_LT(compare_bytes("", "a"), 0);
}

TEST(SegmentOrder, MostIssuesThenLargestThenLabel) {
  std::vector<Segment> rows = {{"/blog/", 10, 5}, {"/shop/", 20, 5}, {"Homepage", 1, 9}, {"/a/", 20, 5}};
  sort_summary_segments(rows);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Homepage", "/a/", "/shop/", "/blog/"}));

  std::vector<Segment> same = {{"Other", 1, 1}, {"Homepage", 1, 1}, {"/about/", 1, 1}, {"/Blog/", 1, 1}};
  sort_url_segments(same);
  EXPECT_EQ(labels(same), (std::vector<std::string>{"/Blog/", "/about/", "Homepage", "Other"}));

  std::vector<Segment> counts = {{"/big/", 1000, 0}, {"/small/", 1, 1}};
  sort_url_segments(counts);
  EXPECT_EQ(labels(counts), (std::vector<std::string>{"/small/", "/big/"}));
}

TEST(PageTemplateOrder, IssuesThenUrlsThenTemplatePositionThenBytes) {
  std::vector<Template> rows = {{"other", 50, 3}, {"blog", 50, 3}, {"product", 50, 3}, {"article", 10, 7}};
  sort_page_template_rows(rows);
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.template_name);
  EXPECT_EQ(names, (std::vector<std::string>{"article", "product", "blog", "other"}));

  // Unknown texts share position 6 with "other" and are placed against it by byte order.
  EXPECT_EQ(page_template_position("landing"), 6);
  EXPECT_EQ(page_template_position("homepage"), 0);
  EXPECT_EQ(page_template_position("Homepage"), 6);
  EXPECT_LT(compare_page_template_rows(Template{"landing", 1, 1}, Template{"other", 1, 1}), 0);
  EXPECT_GT(compare_page_template_rows(Template{"zzz", 1, 1}, Template{"other", 1, 1}), 0);
  EXPECT_GT(compare_page_template_rows(Template{"other", 1, 1}, Template{"article", 1, 1}), 0);
  EXPECT_EQ(compare_page_template_rows(Template{"blog", 2, 2}, Template{"blog", 2, 2}), 0);
}

TEST(UrlDetailItemOrder, ByDomOrderStable) {
  std::vector<DetailItem> items = {{20, "a"}, {70005, "b"}, {100002, "c"}, {100001, "hreflang"},
                                   {100001, "link"}, {200000, "d"}};
  sort_url_detail_items(items);
  std::vector<std::string> tags;
  for (const auto& item : items) tags.push_back(item.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "hreflang", "link", "c", "d"}));
}

TEST(QueryPairOrder, NameThenValueInByteOrder) {
  std::vector<QueryPair> pairs = {{"utm", "x"}, {"a", "2"}, {"B", "1"}, {"a", "10"}};
  sort_query_pairs(pairs);
  EXPECT_EQ(pairs, (std::vector<QueryPair>{{"B", "1"}, {"a", "10"}, {"a", "2"}, {"utm", "x"}}));

  const std::vector<std::pair<std::vector<QueryPair>, std::vector<QueryPair>>> cases = {
      {{{"b", "2"}, {"a", "1"}}, {{"a", "1"}, {"b", "2"}}},
      {{{"a", "2"}, {"a", "1"}}, {{"a", "1"}, {"a", "2"}}},
      {{{"a", "1"}, {"B", "1"}}, {{"B", "1"}, {"a", "1"}}},
      {{{"ab", "1"}, {"a", "2"}}, {{"a", "2"}, {"ab", "1"}}},
      {{{"a", ""}, {"a", "x"}}, {{"a", ""}, {"a", "x"}}},
      {{{"\xC3\xA9", "1"}, {"z", "1"}}, {{"z", "1"}, {"\xC3\xA9", "1"}}},
  };
  for (auto [input, expected] : cases) {
    sort_query_pairs(input);
    EXPECT_EQ(input, expected);
  }
}

TEST(QueryPairOrder, LongListsFollowTheSameRules) {
  for (const std::size_t count : {5u, 20u, 21u, 25u}) {
    std::vector<QueryPair> pairs;
    for (std::size_t i = count; i > 0; --i) {
      pairs.emplace_back("p" + std::to_string(100 + i), i % 2 == 0 ? "B" : "a");
    }
    std::vector<QueryPair> expected = pairs;
    std::reverse(expected.begin(), expected.end());
    sort_query_pairs(pairs);
    EXPECT_EQ(pairs, expected) << count;
  }
  // Mixed equal names over the insertion-sort boundary.
  std::vector<QueryPair> many;
  for (int i = 0; i < 30; ++i) many.emplace_back(i % 3 == 0 ? "a" : "B", std::to_string(29 - i));
  sort_query_pairs(many);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](const QueryPair& x, const QueryPair& y) {
    const int c = compare_bytes(x.first, y.first);
    return c != 0 ? c < 0 : compare_bytes(x.second, y.second) < 0;
  }));
  EXPECT_EQ(many.front().first, "B");
}

TEST(DonorOrder, HighestScoreThenUrl) {
  std::vector<Donor> candidates = {{80, "/b"}, {90, "/z"}, {80, "/a"}};
  sort_donor_candidates(candidates);
  EXPECT_EQ(candidates[0].url, "/z");
  EXPECT_EQ(candidates[1].url, "/a");
  EXPECT_EQ(candidates[2].url, "/b");
}

TEST(TextOrder, ByteOrder) {
  std::vector<std::string> texts = {"b", "B", "a", "ab", "\xC3\xA9", "a"};
  sort_text_values(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"B", "a", "a", "ab", "b", "\xC3\xA9"}));
}

}  // namespace
}  // namespace veldcrawl::base

// Issue-list rows live in their own namespace; the sort finds their comparison by lookup there.
namespace issue_rows {

struct Row {
  std::string issue_type;
  std::int64_t affected = 0;
  int id = 0;
};

bool compare_issue_list_rows(std::string_view sort_key, bool ascending, const Row& a, const Row& b) {
  if (sort_key == "affected") return ascending ? a.affected < b.affected : a.affected > b.affected;
  return ascending ? a.issue_type < b.issue_type : a.issue_type > b.issue_type;
}

TEST(IssueListOrder, UsesTheRowsComparisonAndKeepsTiesInInputOrder) {
  std::vector<Row> rows = {{"b", 5, 1}, {"a", 9, 2}, {"c", 5, 3}, {"d", 1, 4}};
  veldcrawl::base::sort_issue_list_rows(rows, "affected", false);
  std::vector<int> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 3, 4}));

  veldcrawl::base::sort_issue_list_rows(rows, "issue_type", true);
  ids.clear();
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 3, 4}));
  veldcrawl::base::sort_issue_list_rows(rows, "affected", true);
  ids.clear();
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 3, 2}));
}

}  // namespace issue_rows
