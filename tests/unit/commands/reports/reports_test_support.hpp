// A scratch database with a project, its scans and their rows for the report and dataset tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../storage/storage_test_support.hpp"
#include "storage/database.hpp"

namespace veldcrawl::commands::reports::testing {

using storage::Value;
using storage::testing::expect_ok;

inline void insert_project(storage::Executor& db, const std::string& id, const std::string& name) {
  expect_ok(db.execute(
      "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
      "VALUES (?, ?, 'https://site.localhost', 'https://site.localhost/', '2026-01-01T00:00:00+00:00', "
      "'2026-01-01T00:00:00+00:00')",
      {Value(id), Value(name)}));
}

// A scan whose issues an analysis stored (as every scan whose issues the tests write), unless
// `analysed` is false: then one that ended before its analysis.
inline void insert_scan(storage::Executor& db, const std::string& id, const std::string& project_id,
                        const std::string& created_at, const std::string& kind = "full",
                        const std::string& status = "completed", bool analysed = true) {
  expect_ok(db.execute(
      "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
      "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at, scan_kind, total_discovered, "
      "total_crawled, error_count, analysed_at) VALUES (?, ?, ?, 500, 4, 100, 3, 'VeldcrawlBot', 1, 0, ?, ?, "
      "?, "
      "9, 8, 1, ?)",
      {Value(id), Value(project_id), Value(status), Value(created_at), Value(created_at), Value(kind),
       analysed ? Value(created_at) : Value()}));
}

inline void insert_url(storage::Executor& db, const std::string& id, const std::string& scan_id,
                       const std::string& url, std::int64_t depth, const std::string& extra_sets = "") {
  expect_ok(
      db.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, depth, url_depth, "
                 "created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, 200, ?, ?, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                 {Value(id), Value(scan_id), Value(url), Value(url), Value(depth), Value(depth)}));
  if (!extra_sets.empty())
    expect_ok(db.execute("UPDATE urls SET " + extra_sets + " WHERE id = ?", {Value(id)}));
}

inline void insert_issue(storage::Executor& db, const std::string& id, const std::string& scan_id,
                         std::optional<std::string> url_id, const std::string& type,
                         const std::string& severity, const std::string& title = "t") {
  expect_ok(db.execute(
      "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, 'd', 'r', '2026-01-02T00:00:00+00:00')",
      {Value(id), Value(scan_id), url_id ? Value(*url_id) : Value(), Value(type), Value(severity),
       Value(title)}));
}

}  // namespace veldcrawl::commands::reports::testing
