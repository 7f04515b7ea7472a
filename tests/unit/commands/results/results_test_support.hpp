// Shared helpers of the scan-result and issue tests: a database with one project, and scans, pages
// and issues written as plain rows with only the columns a test cares about.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../../storage/storage_test_support.hpp"
#include "base/uuid.hpp"
#include "storage/database.hpp"

namespace veldcrawl::commands::testing {

using storage::Value;
using storage::testing::expect_ok;

struct ScanRow {
  std::string id;
  std::string status = "completed";
  std::string created_at = "2026-01-01T00:00:00+00:00";
  std::optional<std::string> finished_at{};
  std::optional<std::string> scan_kind{};
  std::string project_id = "p1";
  // When an analysis stored the scan's issues (a completed scan was analysed whatever this says),
  // and the last page row it read (none: every page row).
  std::optional<std::string> analysed_at{};
  std::optional<std::int64_t> analysed_page_rowid{};
};

struct PageRow {
  std::string scan_id;
  std::string url;
  std::optional<std::int64_t> status_code = 200;
  std::optional<std::string> content_type = "text/html";
  std::optional<std::string> title{};
  std::optional<std::string> canonical{};
  std::string indexability_status = "indexable";
  std::int64_t indexable = 1;
  std::optional<std::string> title_key{};
  std::optional<std::string> og_type{};
  std::int64_t url_depth = 1;
  std::optional<std::string> id{};
};

struct IssueRow {
  std::string scan_id;
  std::optional<std::string> url_id{};
  std::string issue_type = "missing_title";
  std::string severity = "warning";
  std::string title = "Missing title";
  std::string issue_status = "open";
  std::optional<std::string> evidence_json = "{}";
  std::string created_at = "2026-01-01T00:00:00+00:00";
  std::optional<std::string> id{};
  std::string description = "The page has no title.";
  std::string recommendation = "Add one.";
};

class ResultsDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path())));
    storage::testing::insert_project(db(), "p1");
  }
  storage::DatabasePool& db() { return *pool_; }

  void add_scan(const ScanRow& scan) {
    expect_ok(db().execute(
        "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
        "concurrency, user_agent, respect_robots_txt, use_sitemap, scan_kind, started_at, finished_at, "
        "total_discovered, total_crawled, error_count, current_url, created_at, updated_at, analysed_at, "
        "analysed_page_rowid) VALUES (?, ?, ?, "
        "'crawling', 1000, 5, 0, 4, 'VeldcrawlBot', 1, 1, COALESCE(?, 'full'), ?, ?, 12, 10, 1, "
        "'https://site.localhost/x', ?, "
        "?, ?, ?)",
        {Value(scan.id), Value(scan.project_id), Value(scan.status), Value(scan.scan_kind),
         Value(scan.created_at), Value(scan.finished_at), Value(scan.created_at), Value(scan.created_at),
         Value(scan.analysed_at), Value(scan.analysed_page_rowid)}));
  }
  std::string add_url(const PageRow& page) {
    const std::string id = page.id.value_or(base::new_uuid_v4());
    expect_ok(db().execute(
        "INSERT INTO urls (id, scan_id, url, normalized_url, status_code, content_type, title, canonical, "
        "indexability_status, indexable, title_key, og_type, url_depth, created_at, updated_at) VALUES (?, "
        "?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        {Value(id), Value(page.scan_id), Value(page.url), Value(page.url), Value(page.status_code),
         Value(page.content_type), Value(page.title), Value(page.canonical), Value(page.indexability_status),
         Value(page.indexable), Value(page.title_key), Value(page.og_type), Value(page.url_depth)}));
    return id;
  }
  std::string add_issue(const IssueRow& issue) {
    const std::string id = issue.id.value_or(base::new_uuid_v4());
    expect_ok(db().execute(
        "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, title, description, "
        "recommendation, evidence_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(id), Value(issue.scan_id), Value(issue.url_id), Value(issue.issue_type), Value(issue.severity),
         Value(issue.issue_status), Value(issue.title), Value(issue.description), Value(issue.recommendation),
         Value(issue.evidence_json), Value(issue.created_at)}));
    return id;
  }

  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

}  // namespace veldcrawl::commands::testing
