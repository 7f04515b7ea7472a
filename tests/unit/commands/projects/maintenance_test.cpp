#include "commands/projects/maintenance.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../storage/storage_test_support.hpp"
#include "base/time.hpp"
#include "storage/database.hpp"
#include "storage/search_index.hpp"

namespace veldcrawl::commands::projects {
namespace {

using storage::Value;
using storage::testing::count_rows;
using storage::testing::expect_ok;
using storage::testing::insert_project;
using storage::testing::insert_scan;

// A time stamp `days` days (and `extra_seconds` seconds) before now, in the stored form.
std::string days_ago(std::int64_t days, std::int64_t extra_seconds = 0) {
  return base::format_rfc3339(std::chrono::system_clock::now() - std::chrono::hours(24 * days) -
                              std::chrono::seconds(extra_seconds));
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.emplace(expect_ok(storage::open_database(folder_.path()))); }

  storage::DatabasePool& pool() { return *pool_; }

  std::optional<std::string> archived_at(const std::string& id) {
    return expect_ok(expect_ok(pool().fetch_one("SELECT archived_at FROM projects WHERE id = ?", {Value(id)}))
                         .opt_text("archived_at"));
  }

  void archive_at(const std::string& id, const std::string& stamp) {
    expect_ok(pool().execute("UPDATE projects SET archived_at = ? WHERE id = ?", {Value(stamp), Value(id)}));
  }

  bool project_exists(const std::string& id) {
    return count_rows(pool(), "SELECT COUNT(*) AS n FROM projects WHERE id = ?", {Value(id)}) == 1;
  }

  void insert_url(const std::string& id, const std::string& scan_id, const std::string& title) {
    expect_ok(
        pool().execute("INSERT INTO urls (id, scan_id, url, normalized_url, title, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, 'x', 'x')",
                       {Value(id), Value(scan_id), Value("https://site.test/" + id),
                        Value("https://site.test/" + id), Value(title)}));
  }

  void insert_issue(const std::string& id, const std::string& scan_id, const std::string& url_id) {
    expect_ok(
        pool().execute("INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
                       "recommendation, created_at) "
                       "VALUES (?, ?, ?, 'missing_title', 'high', 't', 'd', 'r', 'x')",
                       {Value(id), Value(scan_id), Value(url_id)}));
  }

  void insert_tag(const std::string& project_id, const std::string& tag) {
    expect_ok(pool().execute("INSERT INTO project_tags (project_id, tag, created_at) VALUES (?, ?, 'x')",
                             {Value(project_id), Value(tag)}));
  }

  void insert_settings(const std::string& project_id) {
    expect_ok(
        pool().execute("INSERT INTO crawl_settings (project_id, max_url_limit, respect_robots_txt, "
                       "use_sitemap, crawl_depth, "
                       "request_delay_ms, concurrency, user_agent, created_at, updated_at) "
                       "VALUES (?, 1000, 1, 1, 5, 0, 4, 'VeldcrawlBot', 'x', 'x')",
                       {Value(project_id)}));
  }

  void insert_export(const std::string& id, const std::string& project_id, const std::string& scan_id) {
    expect_ok(pool().execute(
        "INSERT INTO export_history (id, project_id, scan_id, file_name, file_path, format, resources_json, "
        "request_json, created_at) VALUES (?, ?, ?, 'f.csv', 'f.csv', 'csv', '[]', '{}', 'x')",
        {Value(id), Value(project_id), Value(scan_id)}));
  }

  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

// ---------------------------------------------------------------------------------------------
// Archiving.

using ArchiveProject = MaintenanceTest;

TEST_F(ArchiveProject, ScansThatAreNotAtWorkDoNotBlock) {
  for (const char* status : {"paused", "completed", "cancelled", "failed"}) {
    const std::string id = std::string("p-") + status;
    insert_project(pool(), id);
    insert_scan(pool(), id + "-scan", id, status);
    EXPECT_TRUE(expect_ok(archive_project(pool(), id))) << status;
    const auto row =
        expect_ok(pool().fetch_one("SELECT archived_at, updated_at FROM projects WHERE id = ?", {Value(id)}));
    const std::optional<std::string> stamp = expect_ok(row.opt_text("archived_at"));
    ASSERT_TRUE(stamp.has_value()) << status;
    // One time stamp for both columns, in the stored form with the "+00:00" offset.
    EXPECT_EQ(expect_ok(row.text("updated_at")), *stamp);
    EXPECT_EQ(stamp->substr(stamp->size() - 6), "+00:00") << *stamp;
    EXPECT_GT(*stamp, std::string("2026-01-01T00:00:00+00:00"));
  }
}

TEST_F(ArchiveProject, PendingOrRunningScanRefusesAndChangesNothing) {
  for (const char* status : {"pending", "running"}) {
    const std::string id = std::string("p-") + status;
    insert_project(pool(), id);
    insert_scan(pool(), id + "-done", id, "completed");
    insert_scan(pool(), id + "-busy", id, status);
    auto result = archive_project(pool(), id);
    ASSERT_FALSE(result.ok()) << status;
    EXPECT_EQ(result.error(), kArchiveWhileScanningMessage);
    EXPECT_EQ(archived_at(id), std::nullopt) << status;
    EXPECT_EQ(
        expect_ok(expect_ok(pool().fetch_one("SELECT updated_at FROM projects WHERE id = ?", {Value(id)}))
                      .text("updated_at")),
        "2026-01-01T00:00:00+00:00");
  }
}

TEST_F(ArchiveProject, AnotherProjectsRunningScanDoesNotBlock) {
  insert_project(pool(), "quiet");
  insert_project(pool(), "busy");
  insert_scan(pool(), "busy-scan", "busy", "running");
  EXPECT_TRUE(expect_ok(archive_project(pool(), "quiet")));
  EXPECT_EQ(archived_at("busy"), std::nullopt);
}

TEST_F(ArchiveProject, SecondCallAnswersFalseAndKeepsTheFirstArchiveTime) {
  insert_project(pool(), "p");
  EXPECT_TRUE(expect_ok(archive_project(pool(), "p")));
  const std::optional<std::string> first = archived_at("p");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(expect_ok(archive_project(pool(), "p")));
  EXPECT_EQ(archived_at("p"), first);

  insert_project(pool(), "early");
  archive_at("early", "2020-05-01T10:00:00+00:00");
  EXPECT_FALSE(expect_ok(archive_project(pool(), "early")));
  EXPECT_EQ(archived_at("early"), "2020-05-01T10:00:00+00:00");
}

TEST_F(ArchiveProject, UnknownIdAnswersFalse) {
  insert_project(pool(), "p");
  EXPECT_FALSE(expect_ok(archive_project(pool(), "no-such-project")));
  EXPECT_FALSE(expect_ok(archive_project(pool(), "")));
  EXPECT_EQ(archived_at("p"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Deleting.

using DeleteProject = MaintenanceTest;

TEST_F(DeleteProject, CascadesRemoveEverythingOfTheProjectAndNothingElse) {
  for (const std::string& id : std::vector<std::string>{"gone", "kept"}) {
    insert_project(pool(), id);
    insert_tag(id, "seo");
    insert_settings(id);
    insert_scan(pool(), id + "-s", id, "completed");
    insert_url(id + "-u", id + "-s", id + " page");
    insert_issue(id + "-i", id + "-s", id + "-u");
    insert_export(id + "-e", id, id + "-s");
  }
  expect_ok(
      pool().execute("INSERT INTO export_presets (id, name, request_json, created_at, updated_at) VALUES "
                     "('preset', 'Mine', '{}', 'x', 'x')"));

  EXPECT_TRUE(expect_ok(delete_project(pool(), "gone")));

  struct Remaining {
    const char* table_sql;
    std::int64_t gone;
    std::int64_t kept;
  };
  const Remaining tables[] = {
      {"SELECT COUNT(*) AS n FROM projects WHERE id = ?", 0, 1},
      {"SELECT COUNT(*) AS n FROM project_tags WHERE project_id = ?", 0, 1},
      {"SELECT COUNT(*) AS n FROM crawl_settings WHERE project_id = ?", 0, 1},
      {"SELECT COUNT(*) AS n FROM scans WHERE project_id = ?", 0, 1},
      {"SELECT COUNT(*) AS n FROM urls WHERE scan_id = ? || '-s'", 0, 1},
      {"SELECT COUNT(*) AS n FROM issues WHERE scan_id = ? || '-s'", 0, 1},
      {"SELECT COUNT(*) AS n FROM export_history WHERE project_id = ?", 0, 1},
      {"SELECT COUNT(*) AS n FROM url_search_index WHERE scan_id = ? || '-s'", 0, 1},
  };
  for (const Remaining& t : tables) {
    EXPECT_EQ(count_rows(pool(), t.table_sql, {Value("gone")}), t.gone) << t.table_sql;
    EXPECT_EQ(count_rows(pool(), t.table_sql, {Value("kept")}), t.kept) << t.table_sql;
  }
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM export_presets"), 1);
}

// The issue search's index holds nothing of the deleted issues once the delete answered, whether
// the deleted project had few issues beside the one kept (their texts taken out one by one) or
// many (every kept issue indexed again), and with a kept issue changed since the last fill.
TEST_F(DeleteProject, TheIssueSearchIndexKeepsNothingOfTheDeletedIssues) {
  struct SizeCase {
    int gone;
    int kept;
  };
  for (const SizeCase c : {SizeCase{2, 5}, SizeCase{5, 2}}) {
    SCOPED_TRACE(std::to_string(c.gone) + " issues deleted, " + std::to_string(c.kept) + " kept");
    const std::string gone = "gone" + std::to_string(c.gone);
    const std::string kept = "kept" + std::to_string(c.gone);
    for (const auto& [project, issues] : {std::pair{gone, c.gone}, std::pair{kept, c.kept}}) {
      insert_project(pool(), project);
      insert_scan(pool(), project + "-s", project, "completed");
      for (int k = 0; k < issues; ++k) {
        expect_ok(pool().execute(
            "INSERT INTO issues (id, scan_id, issue_type, severity, title, description, recommendation, "
            "created_at) VALUES (?, ?, 'missing_title', 'warning', ?, 'd', 'r', 'x')",
            {Value(project + "-i" + std::to_string(k)), Value(project + "-s"), Value(project + " lantern")}));
      }
    }
    expect_ok(storage::fill_issue_search_index(pool()));
    expect_ok(pool().execute("UPDATE issues SET title = 'kept beacon' WHERE id = ?", {Value(kept + "-i0")}));

    EXPECT_TRUE(expect_ok(delete_project(pool(), gone)));
    EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM issue_search_pending"), 0);
    EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM issue_search_stale"), 0);
    expect_ok(pool().execute_script(
        "INSERT INTO issue_search_index(issue_search_index, rank) VALUES ('integrity-check', 1)"));
    // Index entries holding the first and last trigram of a word.
    const auto hits = [&](const std::string& word) {
      return count_rows(pool(),
                        "SELECT COUNT(*) AS n FROM issue_search_index WHERE issue_search_index MATCH ?",
                        {Value("\"" + word.substr(0, 3) + "\" \"" + word.substr(word.size() - 3) + "\"")});
    };
    EXPECT_EQ(hits(gone), 0);
    EXPECT_EQ(hits(kept), c.kept - 1);
    EXPECT_EQ(hits("beacon"), 1);
    EXPECT_EQ(hits("lantern"), c.kept - 1);
    expect_ok(pool().execute("DELETE FROM projects"));
    expect_ok(storage::fill_issue_search_index(pool()));
  }
}

TEST_F(DeleteProject, ArchivedProjectIsDeletedLikeAnActiveOne) {
  insert_project(pool(), "p");
  insert_scan(pool(), "s", "p", "completed");
  archive_at("p", "2020-01-01T00:00:00+00:00");
  EXPECT_TRUE(expect_ok(delete_project(pool(), "p")));
  EXPECT_FALSE(project_exists("p"));
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM scans"), 0);
}

TEST_F(DeleteProject, ScanAtWorkRefusesTheDeletion) {
  struct StatusCase {
    const char* status;
    bool refused;
  };
  const StatusCase cases[] = {
      {"pending", true},    {"running", true},    {"paused", false},
      {"completed", false}, {"cancelled", false}, {"failed", false},
  };
  for (const StatusCase& c : cases) {
    const std::string id = std::string("p-") + c.status;
    insert_project(pool(), id);
    insert_scan(pool(), id + "-scan", id, c.status);
    insert_url(id + "-u", id + "-scan", "page");
    auto result = delete_project(pool(), id);
    if (c.refused) {
      ASSERT_FALSE(result.ok()) << c.status;
      EXPECT_EQ(result.error(), kDeleteWhileScanningMessage);
      EXPECT_TRUE(project_exists(id)) << c.status;
      EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM urls WHERE scan_id = ?", {Value(id + "-scan")}),
                1);
    } else {
      ASSERT_TRUE(result.ok()) << c.status << ": " << result.error();
      EXPECT_TRUE(*result) << c.status;
      EXPECT_FALSE(project_exists(id)) << c.status;
    }
  }
}

TEST_F(DeleteProject, UnknownIdAnswersFalse) {
  insert_project(pool(), "p");
  EXPECT_FALSE(expect_ok(delete_project(pool(), "no-such-project")));
  EXPECT_TRUE(project_exists("p"));
  EXPECT_TRUE(expect_ok(delete_project(pool(), "p")));
  EXPECT_FALSE(expect_ok(delete_project(pool(), "p")));
}

// ---------------------------------------------------------------------------------------------
// Clean-up.

TEST(CleanupRetentionDays, DefaultsToThirtyAndClampsToTenYears) {
  struct RetentionCase {
    std::optional<std::int64_t> requested;
    std::int64_t days;
  };
  const RetentionCase cases[] = {
      {std::nullopt, 30},
      {0, 0},
      {-5, 0},
      {std::numeric_limits<std::int64_t>::min(), 0},
      {1, 1},
      {30, 30},
      {3650, 3650},
      {3651, 3650},
      {100000, 3650},
      {std::numeric_limits<std::int64_t>::max(), 3650},
  };
  for (const RetentionCase& c : cases) {
    EXPECT_EQ(cleanup_retention_days(c.requested), c.days)
        << (c.requested ? std::to_string(*c.requested) : "absent");
  }
}

using CleanupDatabase = MaintenanceTest;

TEST_F(CleanupDatabase, DefaultRetentionRemovesProjectsArchivedMoreThanThirtyDaysAgo) {
  insert_project(pool(), "d31");
  insert_scan(pool(), "d31-a", "d31", "completed");
  insert_scan(pool(), "d31-b", "d31", "failed");
  insert_url("d31-u", "d31-a", "old page");
  insert_tag("d31", "seo");
  archive_at("d31", days_ago(31));
  insert_project(pool(), "d29");
  insert_scan(pool(), "d29-a", "d29", "completed");
  archive_at("d29", days_ago(29));
  // Active projects are never touched, however old their scans.
  insert_project(pool(), "active", "2010-01-01T00:00:00+00:00");
  insert_scan(pool(), "active-a", "active", "completed", std::nullopt, "2010-01-01T00:00:00+00:00");

  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), std::nullopt));
  EXPECT_EQ(result.affected_projects, 1);
  EXPECT_EQ(result.archived_scans_deleted, 2);
  EXPECT_TRUE(result.vacuumed);
  EXPECT_FALSE(project_exists("d31"));
  EXPECT_TRUE(project_exists("d29"));
  EXPECT_TRUE(project_exists("active"));
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM scans WHERE project_id = 'd31'"), 0);
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM urls"), 0);
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM project_tags"), 0);
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM scans"), 2);
  EXPECT_EQ(codecs::serialize_database_cleanup_result(result),
            "{\"affectedProjects\":1,\"archivedScansDeleted\":2,\"vacuumed\":true}");
}

TEST_F(CleanupDatabase, RetentionDecidesWhichArchivedProjectsGo) {
  struct RetentionCase {
    const char* label;
    std::optional<std::int64_t> retention;
    std::vector<std::int64_t> archived_days_ago;  // project i is archived that many days ago
    std::vector<bool> removed;
  };
  const RetentionCase cases[] = {
      {"zero removes every archived project", 0, {0, 1, 400}, {true, true, true}},
      {"negative behaves as zero", -5, {0, 2}, {true, true}},
      {"one day", 1, {0, 2}, {false, true}},
      {"above the cap behaves as 3650", 100000, {3649, 3651}, {false, true}},
      {"3650 itself", 3650, {3649, 3651}, {false, true}},
  };
  for (const RetentionCase& c : cases) {
    expect_ok(pool().execute("DELETE FROM projects"));
    insert_project(pool(), "active");
    insert_scan(pool(), "active-s", "active", "completed");
    for (std::size_t i = 0; i < c.archived_days_ago.size(); ++i) {
      const std::string id = "p" + std::to_string(i);
      insert_project(pool(), id);
      insert_scan(pool(), id + "-s", id, "completed");
      // A second back, so that a zero retention's cut-off (now) lies after it.
      archive_at(id, days_ago(c.archived_days_ago[i], 1));
    }
    const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), c.retention));
    std::int64_t expected_removed = 0;
    for (std::size_t i = 0; i < c.removed.size(); ++i) {
      EXPECT_EQ(project_exists("p" + std::to_string(i)), !c.removed[i]) << c.label << " project " << i;
      if (c.removed[i]) ++expected_removed;
    }
    EXPECT_EQ(result.affected_projects, expected_removed) << c.label;
    EXPECT_EQ(result.archived_scans_deleted, expected_removed) << c.label;
    EXPECT_TRUE(project_exists("active")) << c.label;
    EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM scans WHERE project_id = 'active'"), 1)
        << c.label;
  }
}

TEST_F(CleanupDatabase, NothingArchivedAnswersZeroZeroTrue) {
  insert_project(pool(), "active", "2000-01-01T00:00:00+00:00");
  insert_scan(pool(), "s", "active", "completed", std::nullopt, "2000-01-01T00:00:00+00:00");
  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), 0));
  EXPECT_EQ(result.affected_projects, 0);
  EXPECT_EQ(result.archived_scans_deleted, 0);
  EXPECT_FALSE(result.vacuumed);
  EXPECT_TRUE(project_exists("active"));
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM scans"), 1);
  EXPECT_EQ(codecs::serialize_database_cleanup_result(result),
            "{\"affectedProjects\":0,\"archivedScansDeleted\":0,\"vacuumed\":false}");
}

// A plain connection to the pool's file that watches it from outside: the WAL's size, the free
// pages a VACUUM would drop, and the data version, which moves whenever another connection commits.
class FileWatch {
 public:
  explicit FileWatch(std::filesystem::path file) : file_(std::move(file)) {
    EXPECT_EQ(sqlite3_open(file_.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);  // the pool's own checkpoint may be running
  }
  ~FileWatch() { sqlite3_close(db_); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  std::int64_t pragma(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }
  // Copies the WAL back and cuts it to nothing; 0 when nothing stood in the way.
  std::int64_t truncate_wal() { return pragma("PRAGMA wal_checkpoint(TRUNCATE)"); }
  std::uintmax_t wal_bytes() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file_.string() + "-wal", error);
    return error ? 0 : size;
  }

 private:
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

TEST_F(CleanupDatabase, NothingToDeleteRewritesNothing) {
  insert_project(pool(), "active");
  insert_scan(pool(), "s", "active", "completed");
  insert_project(pool(), "recent");
  insert_scan(pool(), "r", "recent", "completed");
  archive_at("recent", days_ago(2));
  // Pages deleted outside the clean-up leave free pages in the file that only a VACUUM drops.
  for (int i = 0; i < 300; ++i) insert_url("u" + std::to_string(i), "s", std::string(400, 'x'));
  expect_ok(pool().execute("DELETE FROM urls WHERE rowid % 3 <> 0"));
  FileWatch watch(pool().file());
  ASSERT_EQ(watch.truncate_wal(), 0);
  const std::int64_t free_pages = watch.pragma("PRAGMA freelist_count");
  ASSERT_GT(free_pages, 0);
  const std::int64_t version = watch.pragma("PRAGMA data_version");

  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), std::nullopt));
  EXPECT_EQ(result.affected_projects, 0);
  EXPECT_FALSE(result.vacuumed);
  EXPECT_EQ(watch.wal_bytes(), 0u);
  EXPECT_EQ(watch.pragma("PRAGMA data_version"), version);
  EXPECT_EQ(watch.pragma("PRAGMA freelist_count"), free_pages);
  EXPECT_TRUE(project_exists("recent"));
}

TEST_F(CleanupDatabase, DeletionsRebuildTheFileAndLeaveTheWalEmpty) {
  insert_project(pool(), "kept");
  insert_scan(pool(), "k", "kept", "completed");
  insert_project(pool(), "old");
  insert_scan(pool(), "o", "old", "completed");
  for (int i = 0; i < 300; ++i) {
    insert_url("o" + std::to_string(i), "o", std::string(400, 'o'));
    insert_url("k" + std::to_string(i), "k", std::string(400, 'k'));
  }
  archive_at("old", days_ago(90));
  FileWatch watch(pool().file());
  const std::int64_t pages_before = watch.pragma("PRAGMA page_count");

  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), std::nullopt));
  EXPECT_EQ(result.affected_projects, 1);
  EXPECT_TRUE(result.vacuumed);
  EXPECT_EQ(watch.pragma("PRAGMA freelist_count"), 0);
  EXPECT_LT(watch.pragma("PRAGMA page_count"), pages_before);
  // The rebuilt file passed through the WAL, which is copied back and cut to nothing after it.
  EXPECT_EQ(watch.wal_bytes(), 0u);
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM urls"), 300);
}

TEST_F(CleanupDatabase, ArchivedProjectWithoutScansCountsOnlyAsAProject) {
  insert_project(pool(), "empty");
  archive_at("empty", days_ago(60));
  insert_project(pool(), "with-scans");
  insert_scan(pool(), "w1", "with-scans", "completed");
  archive_at("with-scans", days_ago(5));
  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), std::nullopt));
  EXPECT_EQ(result.affected_projects, 1);
  EXPECT_EQ(result.archived_scans_deleted, 0);
  EXPECT_TRUE(project_exists("with-scans"));
}

// The issues' trigram index is keyed by the issues' rowids too: after the VACUUM every entry still
// belongs to its issue, and the triggers keep it right.
TEST_F(CleanupDatabase, IssueSearchIndexStillFollowsTheIssuesAfterVacuum) {
  insert_project(pool(), "kept");
  insert_scan(pool(), "kept-s", "kept", "completed");
  insert_project(pool(), "old");
  insert_scan(pool(), "old-s", "old", "completed");
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (const std::string scan : {"old", "kept"}) {
      const std::string id = scan + "-i" + std::to_string(i);
      expect_ok(
          pool().execute("INSERT INTO issues (id, scan_id, issue_type, severity, title, description, "
                         "recommendation, created_at) VALUES (?, ?, 'missing_title', 'warning', ?, 'd', "
                         "'r', 'x')",
                         {Value(id), Value(scan + "-s"), Value(scan + " " + words[i])}));
    }
  }
  expect_ok(pool().execute("DELETE FROM issues WHERE id IN ('kept-i1', 'kept-i4')"));
  expect_ok(storage::fill_issue_search_index(pool()));
  archive_at("old", days_ago(90));
  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), std::nullopt));
  ASSERT_TRUE(result.vacuumed);

  const auto check = [&] {
    expect_ok(pool().execute_script(
        "INSERT INTO issue_search_index(issue_search_index, rank) VALUES ('integrity-check', 1)"));
  };
  const auto match = [&](const std::string& word) {
    std::vector<std::string> found;
    for (const storage::Row& row : expect_ok(pool().fetch_all(
             "SELECT i.id FROM issue_search_index f JOIN issues i ON i.rowid = f.rowid WHERE "
             "issue_search_index "
             "MATCH ? ORDER BY i.id",
             {Value("\"" + word.substr(0, 3) + "\" \"" + word.substr(word.size() - 3) + "\"")}))) {
      found.push_back(expect_ok(row.text("id")));
    }
    return found;
  };
  check();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool deleted = i == 1 || i == 4;
    EXPECT_EQ(match(words[i]),
              deleted ? std::vector<std::string>{} : std::vector<std::string>{"kept-i" + std::to_string(i)})
        << words[i];
  }
  EXPECT_TRUE(match("old").empty());
  expect_ok(pool().execute("UPDATE issues SET title = 'kept hotel' WHERE id = 'kept-i5'"));
  expect_ok(pool().execute("DELETE FROM issues WHERE id = 'kept-i0'"));
  expect_ok(storage::fill_issue_search_index(pool()));
  check();
  EXPECT_EQ(match("hotel"), std::vector<std::string>{"kept-i5"});
  EXPECT_TRUE(match("foxtrot").empty());
  EXPECT_TRUE(match("alpha").empty());
}

// Texts taken out of the issue search's index keep their room in it until its pieces merge: after
// the clean-up it is as small as an index built afresh from the issues kept.
TEST_F(CleanupDatabase, IssueSearchIndexTakesNoMoreRoomThanOneBuiltAfresh) {
  insert_project(pool(), "kept");
  insert_scan(pool(), "kept-s", "kept", "completed");
  insert_project(pool(), "old");
  insert_scan(pool(), "old-s", "old", "completed");
  for (const auto& [scan, issues] : {std::pair{std::string("kept"), 12}, std::pair{std::string("old"), 3}}) {
    for (int k = 0; k < issues; ++k) {
      expect_ok(pool().execute(
          "INSERT INTO issues (id, scan_id, issue_type, severity, title, description, recommendation, "
          "created_at) VALUES (?, ?, 'missing_title', 'warning', ?, ?, 'r', 'x')",
          {Value(scan + "-i" + std::to_string(k)), Value(scan + "-s"),
           Value(scan + " issue " + std::to_string(k)),
           Value("URL: https://site.test/" + scan + "/page-" + std::to_string(k))}));
    }
    // Each project's issues indexed by a fill of their own.
    expect_ok(storage::fill_issue_search_index(pool()));
  }
  archive_at("old", days_ago(90));
  ASSERT_TRUE(expect_ok(run_database_cleanup(pool(), std::nullopt)).vacuumed);
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM issue_search_stale"), 0);
  const auto room = [&] {
    // The segments' pages; below id 11 the table's totals and its structure with a write counter.
    return count_rows(pool(),
                      "SELECT COUNT(*) + SUM(LENGTH(block)) AS n FROM issue_search_index_data WHERE id > 10");
  };
  const std::int64_t after_cleanup = room();
  expect_ok(
      pool().execute_script("INSERT INTO issue_search_index(issue_search_index) VALUES ('rebuild'); "
                            "INSERT INTO issue_search_index(issue_search_index) VALUES ('optimize')"));
  EXPECT_EQ(after_cleanup, room());
}

TEST_F(CleanupDatabase, FullTextIndexStillFollowsThePagesAfterVacuum) {
  insert_project(pool(), "kept");
  insert_scan(pool(), "kept-s", "kept", "completed");
  insert_project(pool(), "old");
  insert_scan(pool(), "old-s", "old", "completed");
  // Pages of the two projects interleaved, and some kept pages deleted, so that the surviving rowids
  // have gaps that a rebuild of the file could close.
  const std::vector<std::string> words = {"alpha", "bravo",   "charlie", "delta",
                                          "echo",  "foxtrot", "golf",    "hotel"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    insert_url("old-u" + std::to_string(i), "old-s", "stale " + words[i]);
    insert_url("kept-u" + std::to_string(i), "kept-s", "fresh " + words[i]);
  }
  expect_ok(pool().execute("DELETE FROM urls WHERE id IN ('kept-u1', 'kept-u4')"));
  archive_at("old", days_ago(90));

  const codecs::DatabaseCleanupResult result = expect_ok(run_database_cleanup(pool(), std::nullopt));
  EXPECT_EQ(result.affected_projects, 1);
  EXPECT_EQ(result.archived_scans_deleted, 1);

  const auto match = [&](const std::string& query) {
    std::vector<std::string> found;
    for (const storage::Row& row : expect_ok(pool().fetch_all(
             "SELECT url_id FROM url_search_index WHERE url_search_index MATCH ? ORDER BY url_id",
             {Value(query)}))) {
      found.push_back(expect_ok(row.text("url_id")));
    }
    return found;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string id = "kept-u" + std::to_string(i);
    const bool deleted = i == 1 || i == 4;
    EXPECT_EQ(match(words[i]), deleted ? std::vector<std::string>{} : std::vector<std::string>{id})
        << words[i];
  }
  EXPECT_TRUE(match("stale").empty());
  // Every index row still sits at the rowid of its page, so the triggers keep working.
  EXPECT_EQ(count_rows(pool(), "SELECT COUNT(*) AS n FROM url_search_index"), 6);
  EXPECT_EQ(count_rows(pool(),
                       "SELECT COUNT(*) AS n FROM urls u JOIN url_search_index f ON f.rowid = u.rowid AND "
                       "f.url_id = u.id"),
            6);
  expect_ok(pool().execute("UPDATE urls SET title = 'renamed india' WHERE id = 'kept-u7'"));
  expect_ok(pool().execute("DELETE FROM urls WHERE id = 'kept-u0'"));
  EXPECT_EQ(match("india"), std::vector<std::string>{"kept-u7"});
  EXPECT_TRUE(match("hotel").empty());
  EXPECT_TRUE(match("alpha").empty());
  EXPECT_EQ(match("fresh"), (std::vector<std::string>{"kept-u2", "kept-u3", "kept-u5", "kept-u6"}));
}

// ---------------------------------------------------------------------------------------------
// URL lists stored with user information.

TEST(UrlListWithoutUserInformation, DropsUserAndPasswordAndTheRepeatsTheyHid) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    Strings stored;
    std::optional<Strings> expected;
  };
  const std::vector<Case> cases = {
      {"none carries them", {"https://a.test/", "https://a.test/@user", "not a url"}, std::nullopt},
      {"user and password, rest kept",
       {"http://user:pw@a.test:8080/p?q=1#f"},
       Strings{"http://a.test:8080/p?q=1#f"}},
      {"user only and password only",
       {"https://ann@a.test/x", "https://:pw@a.test/y"},
       Strings{"https://a.test/x", "https://a.test/y"}},
      {"a repeat of a later entry keeps the first place",
       {"https://u:p@a.test/1", "https://a.test/2", "https://a.test/1"},
       Strings{"https://a.test/1", "https://a.test/2"}},
      {"a repeat of an earlier entry goes",
       {"https://a.test/1", "https://a.test/2", "https://u@a.test/1", "https://v:w@a.test/1"},
       Strings{"https://a.test/1", "https://a.test/2"}},
      {"unparsable entries stay", {"junk", "https://u:p@a.test/"}, Strings{"junk", "https://a.test/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(url_list_without_user_information(c.stored), c.expected);
  }
}

using ClearStoredUrlListCredentials = MaintenanceTest;

TEST_F(ClearStoredUrlListCredentials, SettingsAndScanCopiesLoseThemAndNothingElseChanges) {
  insert_project(pool(), "p1");
  insert_settings("p1");
  insert_project(pool(), "p2");
  insert_settings("p2");
  insert_scan(pool(), "s1", "p1", "completed");
  insert_scan(pool(), "s2", "p2", "completed");
  const std::string credentialed = R"(["https://a.test/1","http://user:pw-secret@a.test/2","http://a.test/2"])";
  const std::string plain = R"(["https://a.test/@user","https://a.test/x?to=a@b"])";
  const std::string broken = R"(["http://user:pw@a.test/)";
  expect_ok(pool().execute("UPDATE crawl_settings SET crawl_url_list = ?, updated_at = 'kept' WHERE project_id = 'p1'",
                           {Value(credentialed)}));
  expect_ok(pool().execute("UPDATE crawl_settings SET crawl_url_list = ? WHERE project_id = 'p2'", {Value(plain)}));
  expect_ok(pool().execute("UPDATE scans SET crawl_url_list = ? WHERE id = 's1'", {Value(credentialed)}));
  expect_ok(pool().execute("UPDATE scans SET crawl_url_list = ? WHERE id = 's2'", {Value(broken)}));

  EXPECT_EQ(expect_ok(clear_stored_url_list_credentials(pool())), 2);
  const auto list = [&](const std::string& sql) {
    return expect_ok(expect_ok(pool().fetch_one(sql)).text("crawl_url_list"));
  };
  const std::string cleaned = R"(["https://a.test/1","http://a.test/2"])";
  EXPECT_EQ(list("SELECT crawl_url_list FROM crawl_settings WHERE project_id = 'p1'"), cleaned);
  EXPECT_EQ(list("SELECT crawl_url_list FROM scans WHERE id = 's1'"), cleaned);
  EXPECT_EQ(list("SELECT crawl_url_list FROM crawl_settings WHERE project_id = 'p2'"), plain);
  // A list that does not decode is not guessed at.
  EXPECT_EQ(list("SELECT crawl_url_list FROM scans WHERE id = 's2'"), broken);
  EXPECT_EQ(expect_ok(expect_ok(pool().fetch_one("SELECT updated_at FROM crawl_settings WHERE project_id = 'p1'"))
                          .text("updated_at")),
            "kept");
  // Done once: the next start-up finds nothing to rewrite.
  EXPECT_EQ(expect_ok(clear_stored_url_list_credentials(pool())), 0);
}

}  // namespace
}  // namespace veldcrawl::commands::projects
