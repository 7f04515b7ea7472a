/*
 * Checks the summary of a project's resources: which scan it is built from, and how rows are
 * sorted into categories, scopes, status groups and the broken and heavy counts. The tests add
 * scans and inventory rows, build the overview for a project and compare the struct or its JSON.
 * The same rows are counted along several independent lines, so the sums of one breakdown need not
 * match those of another.
 */
#include "commands/resources/overview.hpp"

#include <gtest/gtest.h>

#include "codecs/json_reader.hpp"
#include "resources_test_support.hpp"

namespace veldcrawl::commands::resources {
namespace {

using storage::testing::expect_ok;
using testing::InventoryRow;

class OverviewTest : public testing::ResourcesDatabase {
 protected:
  // Uses EXPECT and a default value because the fatal ASSERT macros return void and cannot be used
  // in a function with a result. When the overview is absent, the test goes on with an empty one
  // and fails on its values.
  ResourceOverview overview() {
    auto found = expect_ok(build_resource_overview(db(), "p1"));
    EXPECT_TRUE(found.has_value());
    return found.value_or(ResourceOverview{});
  }
};

// A project whose only scan is a recrawl of selected pages has no overview, and neither has an
// unknown project. Both are successful answers without a value, not errors.
TEST_F(OverviewTest, NoFullScanGivesNull) {
  storage::testing::insert_project(db(), "p2");
  add_scan({.id = "r1", .created_at = "2026-02-01T00:00:00+00:00", .scan_kind = "selected_recrawl",
            .project_id = "p2"});
  EXPECT_FALSE(expect_ok(build_resource_overview(db(), "p2")).has_value());
  EXPECT_FALSE(expect_ok(build_resource_overview(db(), "no-such-project")).has_value());
}

// The recrawl is newer and has a resource of its own, so picking it by mistake would show up both
// in the scan id and in the total.
TEST_F(OverviewTest, ANewerRecrawlIsSkippedAndAnEmptyScanAnswersZeros) {
  add_scan({.id = "r1", .created_at = "2026-03-01T00:00:00+00:00", .scan_kind = "selected_recrawl"});
  add_inventory({.url = "https://site.localhost/x.js", .scan_id = "r1"});
  const ResourceOverview result = overview();
  EXPECT_EQ(result.scan_id, "s1");
  EXPECT_EQ(result.total_resources, 0);
  // The five categories and two scopes are listed even when nothing was found, so their positions
  // are stable and a reader need not handle a missing key.
  ASSERT_EQ(result.totals_by_type.size(), 5u);
  ASSERT_EQ(result.category_breakdowns.size(), 5u);
  ASSERT_EQ(result.totals_by_scope.size(), 2u);
  const std::string json = serialize_resource_overview(result);
  // The 72 is the exact length of the expected prefix and must change along with it.
  EXPECT_EQ(json.substr(0, 72), "{\"scanId\":\"s1\",\"totalsByType\":[{\"key\":\"image\",\"count\":0,\"totalBytes\":0},");
  EXPECT_NE(json.find("\"totalsByScope\":[{\"key\":\"internal\",\"count\":0,\"totalBytes\":0},{\"key\":\"external\","), std::string::npos);
  EXPECT_NE(json.find("{\"key\":\"other\",\"count\":0,\"totalBytes\":0,\"brokenCount\":0,\"heavyCount\":0,\"internalCount\":0,"
                      "\"externalCount\":0}],\"statusGroups\":{\"success\":0,\"redirect\":0,\"clientError\":0,"
                      "\"serverError\":0,\"error\":0,\"total\":0},\"brokenCount\":0,\"heavyCount\":0,\"totalBytes\":0,"
                      "\"totalResources\":0}"),
            std::string::npos)
      << json;
}

TEST_F(OverviewTest, CategoriesHeavyThresholdsAndStatusGroups) {
  // The heavy limits are exclusive and depend on the category: an image of 500000 bytes is not
  // heavy and one of 500001 is, while a document may reach 1000000. The rows sit on or just past
  // those limits, so a comparison changed to "at least" fails.
  const struct {
    const char* type;
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> status;
    std::optional<std::string> error;
    std::string scope;
  } rows[] = {
      {"image", 500001, 200, std::nullopt, "internal"},   // heavy
      {"image", 500000, 200, std::nullopt, "internal"},   // not heavy
      {"document", 1000000, 404, "gone", "external"},     // broken once, not heavy
      {"documents", 1000001, 101, std::nullopt, "internal"},  // heavy, in no status group
      {"js", 300001, 600, std::nullopt, "external"},      // heavy, server error
      {"javascript", std::nullopt, std::nullopt, std::nullopt, "internal"},  // unprobed
      {"css", 300001, 301, std::nullopt, "internal"},     // heavy
      {"font", 10, 200, std::nullopt, "internal"},        // no category
  };
  int n = 0;
  for (const auto& r : rows) {
    add_inventory({.url = "https://site.localhost/" + std::to_string(n++), .type = r.type, .scope = r.scope,
                   .status_code = r.status, .content_length = r.length, .error = r.error});
  }
  const ResourceOverview result = overview();
  EXPECT_EQ(result.total_resources, 8);
  // The row of type font belongs to no category but counts in the overall figures: the categories
  // hold 7 resources, the total says 8, and its 10 bytes are included here. The row without a
  // length adds nothing.
  EXPECT_EQ(result.total_bytes, 500001 + 500000 + 1000000 + 1000001 + 300001 + 300001 + 10);
  EXPECT_EQ(result.broken_count, 2);  // the 404 with an error and the 600
  EXPECT_EQ(result.heavy_count, 4);
  const struct {
    const char* key;
    // The entries follow the order in which the overview lists its categories, since the loop
    // compares by index. The stored types "js" and "documents" are counted under "javascript" and
    // "document".
    std::int64_t count, bytes, broken, heavy, internal, external;
  } expected[] = {
      {"image", 2, 1000001, 0, 1, 2, 0},       {"css", 1, 300001, 0, 1, 1, 0},
      {"javascript", 2, 300001, 1, 1, 1, 1},   {"document", 2, 2000001, 1, 1, 1, 1},
      {"other", 0, 0, 0, 0, 0, 0},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& b = result.category_breakdowns[i];
    const auto& e = expected[i];
    EXPECT_EQ(b.key, e.key);
    EXPECT_EQ(b.count, e.count) << e.key;
    EXPECT_EQ(b.total_bytes, e.bytes) << e.key;
    EXPECT_EQ(b.broken_count, e.broken) << e.key;
    EXPECT_EQ(b.heavy_count, e.heavy) << e.key;
    EXPECT_EQ(b.internal_count, e.internal) << e.key;
    EXPECT_EQ(b.external_count, e.external) << e.key;
    EXPECT_EQ(result.totals_by_type[i].count, e.count);
  }
  EXPECT_EQ(result.totals_by_scope[0].key, "internal");
  EXPECT_EQ(result.totals_by_scope[0].count, 6);
  EXPECT_EQ(result.totals_by_scope[1].count, 2);
  // The external rows are the 404 document and the js file: 1000000 + 300001.
  EXPECT_EQ(result.totals_by_scope[1].total_bytes, 1300001);
  // The groups overlap and leave gaps. The 404 with an error counts under both client_error and
  // error, while the 101 and the unprobed row are in none. They add up to 7, whereas total is the
  // number of resources, 8.
  EXPECT_EQ(result.status_groups.success, 3);
  EXPECT_EQ(result.status_groups.redirect, 1);
  EXPECT_EQ(result.status_groups.client_error, 1);
  EXPECT_EQ(result.status_groups.server_error, 1);
  EXPECT_EQ(result.status_groups.error, 1);
  EXPECT_EQ(result.status_groups.total, 8);
}

}  // namespace
}  // namespace veldcrawl::commands::resources
