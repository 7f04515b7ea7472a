// Shared set-up of the crawl control command tests: projects and scans in a scratch database,
// scans put into any state by hand, frontier and page rows, the crawl log's lines, and a launcher
// that records the crawl tasks it was asked to start.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../crawler/engine/engine_test_support.hpp"
#include "base/uuid.hpp"
#include "commands/crawl/lifecycle.hpp"

namespace veldcrawl::commands::crawl::testing {

using crawler::CrawlRunContext;
using storage::testing::expect_ok;

// Counts the crawl tasks it was asked to start and keeps their contexts.
class RecordingLauncher {
 public:
  CrawlLauncher launcher() {
    return [this](CrawlRunContext context) -> Result<void> {
      std::lock_guard lock(mutex_);
      launched_.push_back(std::move(context));
      return base::ok();
    };
  }
  std::vector<CrawlRunContext> launched() const {
    std::lock_guard lock(mutex_);
    return launched_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CrawlRunContext> launched_;
};

class CrawlCommandsTest : public crawler::testing::EngineDatabaseTest {
 protected:
  std::string project() { return make_project("https://example.com/"); }

  // A scan of the project created at `created_at`, then set to `status` (with `control_action`).
  std::string scan(const std::string& project_id, const std::string& created_at, const std::string& status,
                   std::optional<std::string> control_action = std::nullopt,
                   const std::string& kind = "full") {
    const std::string id = make_scan(project_id).scan_id;
    expect_ok(pool().execute(
        "UPDATE scans SET created_at = ?, status = ?, control_action = ?, scan_kind = ?, updated_at = ? "
        "WHERE id = ?",
        {created_at, status, control_action, kind, created_at, id}));
    return id;
  }

  void frontier_row(const std::string& scan_id, const std::string& url, const std::string& state) {
    expect_ok(pool().execute(
        "INSERT INTO crawl_frontier (id, scan_id, url, normalized_url, state, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 'old', 'old')",
        {base::new_uuid_v4(), scan_id, url, url, state}));
  }
  std::string page_row(const std::string& scan_id, const std::string& url) {
    const std::string id = base::new_uuid_v4();
    expect_ok(
        pool().execute("INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, 'old', 'old')",
                       {id, scan_id, url, url}));
    return id;
  }

  std::optional<std::string> text(const std::string& sql, const std::string& bound) {
    auto row = expect_ok(pool().fetch_one(sql, {bound}));
    return expect_ok(row.opt_text("v"));
  }
  std::int64_t number(const std::string& sql, const std::string& bound) {
    auto row = expect_ok(pool().fetch_one(sql, {bound}));
    return expect_ok(row.i64("v"));
  }
  std::optional<std::string> scan_column(const std::string& scan_id, const std::string& column) {
    return text("SELECT " + column + " AS v FROM scans WHERE id = ?", scan_id);
  }
  std::optional<std::string> project_column(const std::string& project_id, const std::string& column) {
    return text("SELECT " + column + " AS v FROM projects WHERE id = ?", project_id);
  }
  // The frontier states of a scan, by URL.
  std::vector<std::string> frontier_states(const std::string& scan_id) {
    auto rows = expect_ok(pool().fetch_all(
        "SELECT url || '=' || state AS v FROM crawl_frontier WHERE scan_id = ? ORDER BY url", {scan_id}));
    return expect_ok(storage::column_texts(rows, "v"));
  }
  // Every scan's status and every frontier row, to show that a call changed nothing.
  std::vector<std::string> database_state() {
    auto rows = expect_ok(pool().fetch_all(
        "SELECT id || ':' || status || ':' || COALESCE(control_action, '-') || ':' || updated_at AS v "
        "FROM scans UNION ALL SELECT scan_id || ':' || url || ':' || state || ':' || updated_at AS v FROM "
        "crawl_frontier UNION ALL SELECT id || ':' || COALESCE(last_scan_id, '-') || ':' || "
        "COALESCE(last_scan_status, '-') || ':' || updated_at AS v FROM projects ORDER BY v"));
    return expect_ok(storage::column_texts(rows, "v"));
  }

  // The messages of the crawl log's lines, without their time stamps.
  std::vector<std::string> log_messages() {
    std::ifstream in(crawl_log_file());
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find(' ') + 1));
    return messages;
  }
};

}  // namespace veldcrawl::commands::crawl::testing
