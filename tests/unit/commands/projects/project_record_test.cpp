/*
 * Checks how a project's database row becomes the project record that the commands answer with.
 * The tests insert rows with raw SQL into a scratch database, and read() then follows the path
 * from the shared select text through the fetched row and the separately loaded tags to a
 * codecs::Project. Hand-written selects go straight to the row reader to show which columns it can
 * do without. Taking the host from a start URL is checked apart, with no database.
 */
#include "commands/projects/project_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../storage/storage_test_support.hpp"
#include "storage/database.hpp"

namespace veldcrawl::commands::projects {
namespace {

using storage::Value;
using storage::testing::expect_ok;

class ProjectRecordTest : public ::testing::Test {
 protected:
  // folder_ must stay declared before pool_. Members are built in declaration order, so the folder
  // is ready when open_database takes its path, and they are destroyed in reverse, so the pool
  // goes before the folder.
  storage::testing::ScratchFolder folder_;
  storage::DatabasePool pool_ = expect_ok(storage::open_database(folder_.path()));

  codecs::Project read(const std::string& id) {
    // The select text has to end where a WHERE clause can follow, and has to name the projects
    // table p. The id is bound as a value, not spliced into the SQL.
    const std::string sql = std::string(kProjectRowSelect) + " WHERE p.id = ?";
    const storage::Row row = expect_ok(pool_.fetch_one(sql, {Value(id)}));
    return expect_ok(read_project_row(row, expect_ok(load_project_tags(pool_, id))));
  }
};

// The host comes back in lower case and without its port, an IPv6 host keeps its brackets, and a
// non-ASCII host turns into punycode. A mailto address has a scheme but no host, so it falls back
// to the whole text just as unparsable input does.
TEST(ProjectDomain, HostOfTheStartUrlOrTheTextItself) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.COM:8443/shop", "example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"https://bücher.example/", "xn--bcher-kva.example"},
      {"not a url", "not a url"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& [start_url, domain] : cases) EXPECT_EQ(project_domain(start_url), domain) << start_url;
}

TEST_F(ProjectRecordTest, NeverScannedProjectHasNullLastScanAndZeroResourceCounts) {
  expect_ok(pool_.execute(
      "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
      "VALUES ('p1', 'Shop', 'https://Shop.example:8443/a', 'https://shop.example:8443/a', 't1', 't2')"));
  for (const char* tag : {"zeta", "Alpha", "beta"}) {
    expect_ok(pool_.execute("INSERT INTO project_tags (project_id, tag, created_at) VALUES ('p1', ?, 't1')",
                            {Value(tag)}));
  }
  const codecs::Project project = read("p1");
  EXPECT_EQ(project.id, "p1");
  EXPECT_EQ(project.name, "Shop");
  EXPECT_EQ(project.start_url, "https://Shop.example:8443/a");
  EXPECT_EQ(project.domain, "shop.example");
  EXPECT_EQ(project.tags, (std::vector<std::string>{"Alpha", "beta", "zeta"}));  // byte order
  EXPECT_EQ(project.created_at, "t1");
  EXPECT_EQ(project.updated_at, "t2");
  EXPECT_FALSE(project.last_scan_status || project.last_scan_phase || project.last_scanned_at ||
               project.last_scan_total_discovered || project.last_scan_total_crawled ||
               project.last_scan_error || project.health_score || project.archived_at);
  // last_scan_resource_total can also be null, so comparing it with 0 requires a value to be
  // present: without a scan the count is zero, not unknown.
  EXPECT_EQ(project.last_scan_resource_total, 0);
  EXPECT_EQ(project.last_scan_resource_checked, 0);
  EXPECT_EQ(project.issues_count, 0);
}

TEST_F(ProjectRecordTest, LastScanValuesComeFromTheJoinedScanAndItsInventory) {
  storage::testing::insert_project(pool_, "p1");
  storage::testing::insert_scan(pool_, "s1", "p1", "completed");
  expect_ok(
      pool_.execute("UPDATE scans SET total_discovered = 12, total_crawled = 9, error = 'boom', "
                    "phase = 'idle' WHERE id = 's1'"));
  // last_scan_id is the link to the scan row that supplies the totals, phase and error. The scan
  // time, health score and issue count are set here on the project row itself.
  expect_ok(
      pool_.execute("UPDATE projects SET last_scan_id = 's1', last_scan_status = 'completed', "
                    "last_scanned_at = 't3', health_score = 77, issues_count = 4 WHERE id = 'p1'"));
  // Three inventory rows, two of them checked (any one probe value set counts).
  const char* inventory =
      "INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, resource_type, "
      "discovery_source, status_code, content_type, error, created_at, updated_at) "
      "VALUES (?, 's1', ?, ?, 'css', 'page', ?, ?, ?, 't', 't')";
  expect_ok(pool_.execute(inventory, {Value("r1"), Value("https://a/1.css"), Value("https://a/1.css"),
                                      Value(200), Value(), Value()}));
  expect_ok(pool_.execute(inventory, {Value("r2"), Value("https://a/2.css"), Value("https://a/2.css"),
                                      Value(), Value(), Value("timeout")}));
  expect_ok(pool_.execute(inventory, {Value("r3"), Value("https://a/3.css"), Value("https://a/3.css"),
                                      Value(), Value(), Value()}));
  const codecs::Project project = read("p1");
  EXPECT_EQ(project.last_scan_status, "completed");
  EXPECT_EQ(project.last_scan_phase, "idle");
  EXPECT_EQ(project.last_scanned_at, "t3");
  EXPECT_EQ(project.last_scan_total_discovered, 12);
  EXPECT_EQ(project.last_scan_total_crawled, 9);
  EXPECT_EQ(project.last_scan_error, "boom");
  EXPECT_EQ(project.last_scan_resource_total, 3);
  // r1 counts through its status code 200 and r2 through its error text although it has no status.
  // r3 has none of the three probe values, so 2 of 3 are checked.
  EXPECT_EQ(project.last_scan_resource_checked, 2);
  EXPECT_EQ(project.health_score, 77);
  EXPECT_EQ(project.issues_count, 4);
}

TEST_F(ProjectRecordTest, OptionalLastScanColumnsMayBeMissingButRequiredOnesMayNot) {
  storage::testing::insert_project(pool_, "p1");
  // last_scan_phase and last_scan_resource_checked are left out of this select altogether, while
  // the totals and the error are present as NULL. The reader has to accept both forms.
  const storage::Row partial = expect_ok(pool_.fetch_one(
      "SELECT id, name, start_url, created_at, updated_at, last_scan_status, last_scanned_at, "
      "NULL AS last_scan_total_discovered, NULL AS last_scan_total_crawled, NULL AS last_scan_error, "
      "health_score, "
      "issues_count, archived_at, 'x' AS last_scan_resource_total FROM projects"));
  const auto project = read_project_row(partial, {});
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_FALSE(project->last_scan_phase);
  EXPECT_FALSE(project->last_scan_resource_total);  // unreadable text reads as null

  // Without start_url and the time stamps the reader must return an error, not a half-filled
  // project.
  const storage::Row missing = expect_ok(pool_.fetch_one("SELECT id, name FROM projects"));
  EXPECT_FALSE(read_project_row(missing, {}).ok());
}

}  // namespace
}  // namespace veldcrawl::commands::projects
