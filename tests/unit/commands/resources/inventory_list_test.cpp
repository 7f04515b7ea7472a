/*
 * Checks the filtered, sorted and paged list of a scan's resources against a real database filled
 * row by row. The two plain functions that normalize category names and status codes are tested on
 * their own first, since the list's leniency towards bad filter values rests on them. The other
 * tests add inventory rows, pages, references and images, run a query through the fixture's
 * helpers and compare totals, order or serialized text. Unless a sort is asked for, items come
 * back by ascending URL, and many expectations depend on that.
 */
#include "commands/resources/inventory_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "codecs/json_reader.hpp"
#include "resources_test_support.hpp"

namespace veldcrawl::commands::resources {
namespace {

using storage::testing::expect_ok;
using testing::InventoryRow;
using testing::ReferenceRow;

// Adds two shortcuts for running a query against scan "s1", so a test needs to spell out only the
// filter it is about.
class InventoryListTest : public testing::ResourcesDatabase {
 protected:
  // The scan id is overwritten whatever the caller set. A test that needs another scan, or the
  // error of a failed query, has to call query_resource_inventory itself.
  ResourceInventoryListResult list(codecs::ResourceListQuery query) {
    query.scan_id = "s1";
    return expect_ok(query_resource_inventory(db(), query));
  }
  // Keeps the order of the reply, so comparing with a vector checks the sorting along with the
  // filtering.
  std::vector<std::string> urls(codecs::ResourceListQuery query) {
    std::vector<std::string> found;
    for (const auto& item : list(std::move(query)).items) found.push_back(item.normalized_resource_url);
    return found;
  }
};

// Names are neither trimmed nor folded: "images" maps to "image" and "js" to "javascript", but
// "JS" and " css" give no category. No category means no filter, which is also how "all" and an
// absent name behave.
TEST(ResourceCategory, RequestNamesMatchExactly) {
  const struct {
    std::optional<std::string> name;
    std::optional<std::string_view> category;
  } cases[] = {
      {"image", "image"},        {"images", "image"},  {"IMAGES", std::nullopt},   {"css", "css"},
      {"js", "javascript"},      {"JS", std::nullopt}, {"javascript", "javascript"}, {"documents", "document"},
      {"document", "document"},  {"other", "other"},   {" css", std::nullopt},      {"", std::nullopt},
      {"all", std::nullopt},     {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resource_category_name(c.name), c.category) << c.name.value_or("<none>");
}

// Codes 100 and 599 are kept while 99 and 700 are dropped; what remains is sorted and freed of
// duplicates, so {599, 100, 301, 100} becomes {100, 301, 599}.
TEST(ResourceStatusFilter, KeepsCodesInRangeSortedOnce) {
  EXPECT_EQ(normalize_status_code_filter(std::vector<std::int64_t>{99, 404, 404, 700}),
            (std::vector<std::int64_t>{404}));
  EXPECT_EQ(normalize_status_code_filter(std::vector<std::int64_t>{599, 100, 301, 100}),
            (std::vector<std::int64_t>{100, 301, 599}));
  // A list with nothing valid in it ends up the same as no list at all. The caller therefore
  // cannot tell the two apart, and the query below returns every row for both.
  EXPECT_TRUE(normalize_status_code_filter(std::vector<std::int64_t>{99, 700}).empty());
  EXPECT_TRUE(normalize_status_code_filter(std::nullopt).empty());
}

// The eight rows are shared by all the cases, so adding a row changes the totals of those cases
// that filter nothing.
TEST_F(InventoryListTest, StatusCodesCategoryAndErrorFilters) {
  add_inventory({.url = "https://site.localhost/ok.js", .status_code = 200});
  add_inventory({.url = "https://site.localhost/gone.js", .status_code = 404});
  // Has a good status but a recorded error: it must count as broken although its code is 200.
  add_inventory({.url = "https://site.localhost/failed.js", .status_code = 200, .error = "timed out"});
  add_inventory({.url = "https://site.localhost/unprobed.js"});
  // Stored under the short type "js", unlike the rows above, to show that the category filter
  // covers both spellings.
  add_inventory({.url = "https://site.localhost/old.js", .type = "js", .status_code = 200});
  add_inventory({.url = "https://site.localhost/a.pdf", .type = "documents"});
  add_inventory({.url = "https://site.localhost/b.pdf", .type = "document", .scope = "external"});
  add_inventory({.url = "https://site.localhost/logo.png", .type = "image"});

  // An unrecognized value, such as "IMAGES", "Internal" or a code out of range, is ignored and
  // leaves all 8 rows. It does not produce an error or an empty list.
  const struct {
    const char* name;
    codecs::ResourceListQuery query;
    std::int64_t total;
  } cases[] = {
      {"404 kept alone", {.status_codes = std::vector<std::int64_t>{99, 404, 404, 700}}, 1},
      {"out of range filters nothing", {.status_codes = std::vector<std::int64_t>{99, 700}}, 8},
      {"empty list filters nothing", {.status_codes = std::vector<std::int64_t>{}}, 8},
      {"errorOnly: a 404 and an error with 200", {.error_only = true}, 2},
      {"js covers javascript and js", {.category = "js"}, 5},
      {"documents covers both", {.category = "documents"}, 2},
      {"IMAGES filters nothing", {.category = "IMAGES"}, 8},
      {"external", {.scope = "external"}, 1},
      {"Internal filters nothing", {.scope = "Internal"}, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.query).total, c.total) << c.name;
  // The row for gone.js was added first but is listed second: with no sort given the order is by
  // URL, not by insertion.
  const auto broken = urls({.error_only = true});
  EXPECT_EQ(broken, (std::vector<std::string>{"https://site.localhost/failed.js", "https://site.localhost/gone.js"}));
}

// A row with no length passes a maximum of 0 together with the one whose length is 0, giving 2. A
// minimum of -5 admits all three rows, and a minimum of 1 leaves only big.js.
TEST_F(InventoryListTest, ContentLengthBoundsTreatMissingLengthAsZero) {
  add_inventory({.url = "https://site.localhost/none.js"});
  add_inventory({.url = "https://site.localhost/zero.js", .content_length = 0});
  add_inventory({.url = "https://site.localhost/big.js", .content_length = 5000});
  EXPECT_EQ(list({.max_content_length = 0}).total, 2);
  EXPECT_EQ(list({.min_content_length = -5}).total, 3);
  EXPECT_EQ(list({.min_content_length = 1}).total, 1);
}

// References are counted by distinct source page, while image alts are counted one by one. The
// three rows sort as app.js, logo.png, unused.png, which is what the indexes below refer to.
TEST_F(InventoryListTest, SourcePageCountsAndImageAltCounts) {
  const std::string a = page("/a");
  const std::string b = page("/b");
  add_inventory({.url = "https://site.localhost/app.js", .first_seen = b});
  add_inventory({.url = "https://site.localhost/logo.png", .type = "image", .first_seen = a});
  add_inventory({.url = "https://site.localhost/unused.png", .type = "image"});
  // Three references from one page and one from another make four rows but only two source pages.
  for (int i = 0; i < 3; ++i) add_reference({.source_url_id = a, .normalized = "https://site.localhost/app.js"});
  add_reference({.source_url_id = b, .normalized = "https://site.localhost/app.js"});
  add_reference({.source_url_id = a, .normalized = "https://site.localhost/logo.png", .type = "image"});
  add_image(a, "https://site.localhost/logo.png", "Logo", true);
  // An alt text of blanks alone counts as missing, so logo.png has 2 images and 1 missing alt.
  add_image(a, "https://site.localhost/logo.png", "   ", true);

  const auto all = list({});
  ASSERT_EQ(all.items.size(), 3u);
  EXPECT_EQ(all.items[0].normalized_resource_url, "https://site.localhost/app.js");
  EXPECT_EQ(all.items[0].source_pages_count, 2);
  // The sample page is the one recorded as first seen, here /b, although /a holds more references.
  // The unused image has no such page and so no sample.
  EXPECT_EQ(all.items[0].sample_source_url, "https://site.localhost/b");
  EXPECT_EQ(all.items[1].image_alt_total, 0) << "counts only for the image category";
  EXPECT_FALSE(all.items[2].sample_source_url.has_value());

  // Both spellings must switch the alt counts on; with no category asked for, the same row
  // reported 0 above.
  for (const char* name : {"images", "image"}) {
    const auto images = list({.category = name});
    ASSERT_EQ(images.items.size(), 2u);
    EXPECT_EQ(images.items[0].image_alt_total, 2) << name;
    EXPECT_EQ(images.items[0].image_alt_missing, 1) << name;
    EXPECT_EQ(images.items[0].source_pages_count, 1);
    // A resource without images or references still appears, with zeros; it is not dropped from
    // the list for having nothing to join.
    EXPECT_EQ(images.items[1].image_alt_total, 0);
    EXPECT_EQ(images.items[1].source_pages_count, 0);
  }

  // The page counts are 2, 1 and 0, so no ties are involved. With no direction given the same key
  // sorts ascending and the unused image comes first.
  const auto by_pages = urls({.sort_by = "sourcePagesCount", .sort_direction = "desc"});
  EXPECT_EQ(by_pages, (std::vector<std::string>{"https://site.localhost/app.js", "https://site.localhost/logo.png",
                                                "https://site.localhost/unused.png"}));
  const auto ascending = urls({.sort_by = "sourcePagesCount"});
  EXPECT_EQ(ascending.front(), "https://site.localhost/unused.png");
}

// In an SQL LIKE pattern "_" and "%" are wildcards and the backslash is a common escape character,
// so a search containing them must still match them as plain text. The search is also trimmed,
// ignores case, and looks at the content type and the first page's address besides the resource's
// own URL.
TEST_F(InventoryListTest, SearchIsLiteralAndCoversTypeAndFirstSeenPage) {
  const std::string shop = page("/shop/");
  add_inventory({.url = "https://site.localhost/a_c.js"});
  // The counterpart of a_c.js: it would turn up in the search for "a_c" if the underscore matched
  // any character.
  add_inventory({.url = "https://site.localhost/abc.js"});
  add_inventory({.url = "https://site.localhost/100%.css", .type = "css"});
  add_inventory({.url = "https://site.localhost/back\\slash.js"});
  add_inventory({.url = "https://cdn.localhost/font", .type = "other", .content_type = "font/woff2"});
  add_inventory({.url = "https://cdn.localhost/x.js", .first_seen = shop});
  const struct {
    const char* search;
    std::vector<std::string> found;
  } cases[] = {
      {"a_c", {"https://site.localhost/a_c.js"}},
      {"0%.", {"https://site.localhost/100%.css"}},
      {"k\\s", {"https://site.localhost/back\\slash.js"}},
      {"  ABC.JS ", {"https://site.localhost/abc.js"}},
      {"WOFF2", {"https://cdn.localhost/font"}},
      {"/shop/", {"https://cdn.localhost/x.js"}},
      {"nothing-like-this", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls({.search = c.search}), c.found) << c.search;
  // Blanks alone trim to nothing and filter nothing, so all 6 rows are counted.
  EXPECT_EQ(list({.search = "   "}).total, 6);
}

// The resource's address and its first page's hold their letters percent-encoded; a search typed
// in letters finds both as they are drawn, in any case.
TEST_F(InventoryListTest, SearchInLettersFindsTheAddressesThatHoldThemPercentEncoded) {
  const std::string catalog = page("/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/");  // /каталог/
  const std::string greek = "https://site.localhost/%CE%BC%CF%8C%CE%BD%CE%BF.css";   // μόνο.css
  const std::string cyrillic = "https://site.localhost/%D0%A8%D1%80%D0%B8%D1%84%D1%82.woff2";  // Шрифт
  add_inventory({.url = greek, .type = "css"});
  add_inventory({.url = cyrillic, .type = "other"});
  add_inventory({.url = "https://cdn.localhost/app.js", .first_seen = catalog});
  // What an encoded form would match if its "%" were a wildcard.
  add_inventory({.url = "https://site.localhost/CEBCCF8CCEBDCEBF.css", .type = "css"});
  // The lists are compared whole, so the row without percent signs would show up as an extra item
  // if a case matched it by mistake.
  const struct {
    const char* search;
    std::vector<std::string> found;
  } cases[] = {
      {"μόνο", {greek}},
      // Any case, the address's and the search's folded alike.
      {"ΜΌΝΟ.css", {greek}},
      {"шрифт", {cyrillic}},
      {"шРИФТ", {cyrillic}},
      // The first page's address.
      {"Каталог", {"https://cdn.localhost/app.js"}},
      // The escape typed as it is stored: an ASCII search, matched literally.
      {"%CE%BC", {greek}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls({.search = c.search}), c.found) << c.search;
}

// All 30 rows share one status code, so the order rests entirely on the tie-break. Without a
// unique one the database could order equal rows differently from query to query, and a row could
// then be repeated on one page and missing from another.
TEST_F(InventoryListTest, PagingThroughEqualSortValuesListsEachOnce) {
  std::vector<std::string> expected;
  for (int i = 29; i >= 0; --i) {
    // The multiplication scatters the names so that insertion order differs from URL order: i = 29
    // gives 229651 % 1000 = 651, hence "r651-29". The suffix keeps the URLs distinct even if two
    // remainders were equal.
    const std::string url = "https://site.localhost/r" + std::to_string(i * 7919 % 1000) + "-" + std::to_string(i);
    add_inventory({.url = url, .status_code = 200});
    expected.push_back(url);
  }
  std::sort(expected.begin(), expected.end());
  // The expected order is the same for both directions: ties go by ascending URL even when the
  // main key is descending.
  for (const char* direction : {"asc", "desc"}) {
    std::vector<std::string> seen;
    // The offsets 0, 7, 14, 21 and 28 give four full pages and a last one of 2 rows.
    for (std::int64_t offset = 0; offset < 35; offset += 7) {
      const auto page = list({.sort_by = "statusCode", .sort_direction = direction, .limit = 7, .offset = offset});
      // The total counts all the matching rows, not those on the page.
      EXPECT_EQ(page.total, 30);
      for (const auto& item : page.items) seen.push_back(item.normalized_resource_url);
    }
    EXPECT_EQ(seen, expected) << direction;
  }
}

// The limit is held between 1 and 1000 and defaults to 50; a negative offset becomes 0. The reply
// reports the values actually used. An offset of 2 is past the last row and is left as it is: the
// page is empty and the total is still 2.
TEST_F(InventoryListTest, LimitAndOffsetAreClamped) {
  add_inventory({.url = "https://site.localhost/a.js"});
  add_inventory({.url = "https://site.localhost/b.js"});
  const struct {
    std::optional<std::int64_t> limit, offset;
    std::int64_t used_limit, used_offset;
    std::size_t items;
  } cases[] = {
      {0, -10, 1, 0, 1}, {5000, std::nullopt, 1000, 0, 2}, {-3, 1, 1, 1, 1}, {std::nullopt, 2, 50, 2, 0},
  };
  for (const auto& c : cases) {
    const auto result = list({.limit = c.limit, .offset = c.offset});
    EXPECT_EQ(result.limit, c.used_limit);
    EXPECT_EQ(result.offset, c.used_offset);
    EXPECT_EQ(result.items.size(), c.items);
    EXPECT_EQ(result.total, 2);
  }
}

// Tables are dropped one after another and stay dropped, so the cases run from the latest step of
// the query back to the earliest. In the second case the images table is missing as well, yet the
// source page step is the one reported, because its failure comes first. Reordering the cases
// would break the expected prefixes.
TEST_F(InventoryListTest, AFailingStepAnswersItsPrefix) {
  const std::string a = page("/a");
  add_inventory({.url = "https://site.localhost/logo.png", .type = "image", .first_seen = a});
  const struct {
    const char* drop;
    const char* prefix;
  } cases[] = {
      {"images", "resource image alt query failed: "},
      {"resources", "resource source page query failed: "},
  };
  for (const auto& c : cases) {
    expect_ok(db().execute_script(std::string("DROP TABLE ") + c.drop));
    // The image category is needed here, since the alt texts are counted only for it and the
    // missing images table might otherwise go unnoticed.
    codecs::ResourceListQuery query{.scan_id = "s1", .category = "images"};
    auto result = query_resource_inventory(db(), query);
    ASSERT_FALSE(result.ok()) << c.drop;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the database's own message open.
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
  }
  // The total is queried before the other steps, so its prefix wins although all three tables are
  // gone by now.
  expect_ok(db().execute_script("DROP TABLE resource_inventory"));
  auto result = query_resource_inventory(db(), {.scan_id = "s1"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("resource total query failed: ", 0), 0u) << result.error();
}

// The names are collected in the order of iteration, so moving a member fails the test just as
// renaming one does.
TEST_F(InventoryListTest, ReplyHasEveryMemberInOrder) {
  add_inventory({.url = "https://site.localhost/a.js", .status_code = 200});
  const std::string json = serialize_resource_inventory_list(list({.limit = 10}));
  const auto value = expect_ok(codecs::read_json(json));
  std::vector<std::string> keys;
  for (const auto& [key, member] : value["items"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "resourceUrl", "normalizedResourceUrl", "resourceType", "scope",
                                            "statusCode", "contentType", "contentLength", "error", "discoverySource",
                                            "sourcePagesCount", "sampleSourceUrl", "imageAltTotal", "imageAltMissing",
                                            "createdAt", "updatedAt"}));
  // A value that is not known is written as null, and its key stays in place.
  EXPECT_TRUE(value["items"][0]["contentType"].is_null());
  // With a single item the first "]," closes the items array, so the rest of the text must be
  // exactly the paging members.
  EXPECT_EQ(json.substr(json.find("],")), "],\"total\":1,\"limit\":10,\"offset\":0}");
}

}  // namespace
}  // namespace veldcrawl::commands::resources
