/*
 * Checks two opposite lookups over the stored references: the resources one page uses, and the
 * pages that use one resource. The first is filtered to a page of a scan, sorted and paged, and
 * takes the scope of each item from the inventory; the second merges repeated references into one
 * entry per page. Tests add references in an order unlike the expected one, so that a missing sort
 * key shows.
 */
#include "commands/resources/page_resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "resources_test_support.hpp"

namespace veldcrawl::commands::resources {
namespace {

using storage::testing::expect_ok;
using testing::InventoryRow;
using testing::ReferenceRow;

class PageResourcesTest : public testing::ResourcesDatabase {
 protected:
  // The base fixture has to be set up first, because page() adds its row to the database.
  void SetUp() override {
    ResourcesDatabase::SetUp();
    page_ = page("/p");
  }
  // The scan is fixed, but the page is filled in only when the test left it empty. Failures are
  // unwrapped here, so tests of errors call the query directly.
  PageResourceList list(codecs::PageResourceListQuery query) {
    query.scan_id = "s1";
    if (query.url_id.empty()) query.url_id = page_;
    return expect_ok(query_page_resources(db(), query));
  }
  std::vector<std::string> ids(codecs::PageResourceListQuery query) {
    std::vector<std::string> found;
    for (const auto& item : list(std::move(query)).items) found.push_back(item.id);
    return found;
  }
  std::string page_;
};

// Four references share status 200 and differ in one tie-break after another: 90 bytes before 10,
// then position 2 before 5, then a.js before z.js. Reversing the main key leaves those rules as
// they are and only moves the reference without a status from first to last.
TEST_F(PageResourcesTest, TiesGoByLengthDescendingThenPositionThenUrl) {
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/c.js", .status_code = 200,
                 .content_length = 10, .dom_order = 1, .id = "short"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/b.js", .status_code = 200,
                 .content_length = 90, .dom_order = 5, .id = "long-late"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/z.js", .status_code = 200,
                 .content_length = 90, .dom_order = 2, .id = "long-early-z"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/a.js", .status_code = 200,
                 .content_length = 90, .dom_order = 2, .id = "long-early-a"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/n.js", .id = "no-status"});
  EXPECT_EQ(ids({.sort_by = "statusCode"}),
            (std::vector<std::string>{"no-status", "long-early-a", "long-early-z", "long-late", "short"}));
  EXPECT_EQ(ids({.sort_by = "statusCode", .sort_direction = "desc"}),
            (std::vector<std::string>{"long-early-a", "long-early-z", "long-late", "short", "no-status"}));
  // "DESC" and unknown keys sort ascending by the normalized URL.
  for (const char* key : {"domOrder", "resourceUrl", "StatusCode"}) {
    // Under the fallback a.js comes first. An accepted "DESC" would put z.js in front instead, and
    // keys are matched with case, so "StatusCode" is unknown here although "statusCode" works
    // above.
    EXPECT_EQ(ids({.sort_by = key, .sort_direction = "DESC"}).front(), "long-early-a") << key;
  }
}

// A reference has no scope of its own that shows here: it is looked up in the inventory by URL and
// stays empty when no row matches. Ascending order puts the empty scope first, then "external",
// then "internal".
TEST_F(PageResourcesTest, ScopeComesFromTheInventoryAndRawUrlsStandIn) {
  add_inventory({.url = "https://site.localhost/known.js", .scope = "external"});
  add_inventory({.url = "https://site.localhost/raw"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/known.js", .id = "known"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/unknown.js", .id = "unknown"});
  // With no normalized URL the raw one takes its place, both in the reply and in the lookup that
  // finds the inventory row and its scope.
  add_reference({.source_url_id = page_, .normalized = std::nullopt, .id = "raw"});
  const auto result = list({.sort_by = "scope"});
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].id, "unknown");
  EXPECT_FALSE(result.items[0].scope.has_value());
  EXPECT_EQ(result.items[1].id, "known");
  EXPECT_EQ(result.items[1].scope, "external");
  EXPECT_EQ(result.items[2].id, "raw");
  EXPECT_EQ(result.items[2].normalized_resource_url, "https://site.localhost/raw");
  EXPECT_EQ(result.items[2].scope, "internal");
}

// The page exists with the same path in both scans, but its id belongs to "s2", so asking for it
// under "s1" is an error. A page that exists and has no resources is a success that still carries
// the page's own facts.
TEST_F(PageResourcesTest, PageFactsAndOtherScansPages) {
  add_scan({.id = "s2"});
  const std::string elsewhere = page("/p", "s2");
  auto missing = query_page_resources(db(), {.scan_id = "s1", .url_id = elsewhere});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Page URL was not found in this scan.");
  const auto empty = list({});
  EXPECT_EQ(empty.page_url, "https://site.localhost/p");
  EXPECT_FALSE(empty.page_title.has_value());
  EXPECT_EQ(empty.page_status_code, 200);
  EXPECT_EQ(empty.page_resource_total_size, 0);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(empty.total, 0);
  // The default limit is 100 here, whereas the inventory list uses 50.
  EXPECT_EQ(empty.limit, 100);
}

// The references agree in URL, length and position, so only the id is left to order them. Without
// that last key, pages could repeat or miss a reference.
TEST_F(PageResourcesTest, PagingThroughEqualReferencesListsEachOnce) {
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    // 7919 % 30 is 29, which shares no factor with 30, so the 30 values are all different and run
    // backwards after the first: 100, 129, 128 and so on. Having three digits each, they sort as
    // text the way they do as numbers.
    const std::string id = "ref-" + std::to_string(i * 7919 % 30 + 100);
    add_reference({.source_url_id = page_, .normalized = "https://site.localhost/same.js", .content_length = 7,
                   .dom_order = 3, .id = id});
    expected.push_back(id);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> seen;
  for (std::int64_t offset = 0; offset < 35; offset += 7) {
    const auto page = list({.limit = 7, .offset = offset});
    EXPECT_EQ(page.total, 30);
    for (const auto& item : page.items) seen.push_back(item.id);
  }
  EXPECT_EQ(seen, expected);
}

// Limits are held between 1 and 1000 and a negative offset becomes 0. An offset past the end is
// reported unchanged with no items, and the total still counts both references.
TEST_F(PageResourcesTest, LimitAndOffsetAreClamped) {
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/a.js"});
  add_reference({.source_url_id = page_, .normalized = "https://site.localhost/b.js"});
  const struct {
    std::optional<std::int64_t> limit, offset;
    std::int64_t used_limit, used_offset;
    std::size_t items;
  } cases[] = {{0, -3, 1, 0, 1}, {-5, std::nullopt, 1, 0, 1}, {5000, 1, 1000, 1, 1}, {std::nullopt, 9, 100, 9, 0}};
  for (const auto& c : cases) {
    const auto result = list({.limit = c.limit, .offset = c.offset});
    EXPECT_EQ(result.limit, c.used_limit);
    EXPECT_EQ(result.offset, c.used_offset);
    EXPECT_EQ(result.items.size(), c.items);
    EXPECT_EQ(result.total, 2);
  }
}

class SourcePagesTest : public testing::ResourcesDatabase {};

// Entries are ordered by smallest position and then by URL: /a and /b tie at 4, and /late follows
// with 40. Pages are added in a different order so that insertion order cannot pass for it.
TEST_F(SourcePagesTest, OneEntryPerPageWithTheSmallestPositionAndLine) {
  const std::string b = page("/b");
  const std::string a = page("/a");
  const std::string late = page("/late");
  const std::string other = "https://site.localhost/app.js";
  const struct {
    std::string page;
    // The smallest position and the smallest line are taken separately. For /b they are 4 and 9,
    // which come from two different references, so the pair need not describe any single one.
    std::int64_t dom, line;
  } refs[] = {{b, 12, 9}, {b, 4, 80}, {b, 30, 50}, {a, 4, 3}, {late, 40, 1}};
  for (const auto& r : refs) {
    add_reference({.source_url_id = r.page, .normalized = other, .dom_order = r.dom, .source_line = r.line});
  }
  // Another resource on a page already listed; it must not add an entry or lower that page's
  // values.
  add_reference({.source_url_id = late, .normalized = "https://site.localhost/else.js"});
  const auto pages = expect_ok(query_resource_source_pages(db(), "s1", other));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].source_url, "https://site.localhost/a");
  EXPECT_EQ(pages[1].source_url, "https://site.localhost/b");
  EXPECT_EQ(pages[1].dom_order, 4);
  EXPECT_EQ(pages[1].source_line, 9);
  EXPECT_EQ(pages[1].source_url_id, b);
  EXPECT_EQ(pages[1].status_code, 200);
  EXPECT_FALSE(pages[1].source_title.has_value());
  EXPECT_EQ(pages[2].source_url, "https://site.localhost/late");
  // The URL must match exactly: a difference in case or a trailing slash finds nothing, and
  // finding nothing is an empty list, not an error.
  for (const char* near_miss : {"https://site.localhost/APP.js", "https://site.localhost/app.js/"}) {
    EXPECT_TRUE(expect_ok(query_resource_source_pages(db(), "s1", near_miss)).empty()) << near_miss;
  }
  EXPECT_TRUE(expect_ok(query_resource_source_pages(db(), "s2", other)).empty());
  EXPECT_EQ(serialize_resource_source_pages({pages[0]}),
            "[{\"sourceUrlId\":\"" + a +
                "\",\"sourceUrl\":\"https://site.localhost/a\",\"sourceTitle\":null,\"statusCode\":200,"
                "\"sourceLine\":3,\"domOrder\":4}]");
}

// The table is dropped to make the query fail; only the start of the message is compared, since
// the rest comes from the database.
TEST_F(SourcePagesTest, AFailureCarriesItsPrefix) {
  expect_ok(db().execute_script("DROP TABLE resources"));
  auto pages = query_resource_source_pages(db(), "s1", "x");
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error().rfind("resource source pages query failed: ", 0), 0u) << pages.error();
}

}  // namespace
}  // namespace veldcrawl::commands::resources
