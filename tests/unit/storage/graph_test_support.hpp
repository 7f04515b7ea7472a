// Shared fixture of the link-graph and site-structure tests: a database with one project and two
// scans, pages written through page_store, and issues inserted directly.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage::testing {

// GoogleTest builds a new fixture object for each test and runs SetUp before the test body, so
// tests share no state through these members. The helpers unwrap results with expect_ok and hand
// back plain values, which leaves the test bodies to data and checks.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool has to come first: the inserts below go through db(), which dereferences pool_ and
    // must not meet an empty optional.
    pool_.emplace(expect_ok(open_database(folder_.path())));
    insert_project(db(), "p1");
    insert_scan(db(), "s1", "p1", "completed");
    insert_scan(db(), "s2", "p1", "completed");
  }
  DatabasePool& db() { return *pool_; }

  struct Page {
    std::string url;
    std::optional<std::int64_t> status_code = 200;
    bool indexable = true;
    std::string id{};  // a new UUID when empty
  };

  // Stores the page in `scan` and gives its id.
  std::string add_page(const Page& page, const std::string& scan = "s1") {
    UrlRecord record;
    record.id = page.id;
    record.scan_id = scan;
    record.url = page.url;
    // The normalized URL is the given URL unchanged, so a link matches this page only when its
    // target string is identical, trailing slash included.
    record.normalized_url = page.url;
    record.status_code = page.status_code;
    record.indexable = page.indexable;
    return expect_ok(upsert_url_record(db(), record));
  }
  std::string add_page(const std::string& url, const std::string& scan = "s1") {
    return add_page(Page{url}, scan);
  }

  static LinkRow link(std::optional<std::string> target, std::string placement = "main",
                      bool nofollow = false, std::string type = "internal") {
    LinkRow row;
    // value_or copies out of target, so this line must run before target is moved from. With no
    // target the raw URL is still filled in while normalized_target_url stays null.
    row.target_url = target.value_or("javascript:void(0)");
    row.normalized_target_url = std::move(target);
    row.link_type = std::move(type);
    row.nofollow = nofollow;
    row.placement = std::move(placement);
    return row;
  }
  void set_links(const std::string& page_id, const std::vector<LinkRow>& rows,
                 const std::string& scan = "s1") {
    // These rows take the place of the page's earlier links, so an empty vector removes them.
    expect_ok(replace_links(db(), PageRef{scan, page_id}, rows));
  }

  void add_issue(const std::optional<std::string>& url_id, const std::string& severity,
                 const std::string& status = "open", const std::string& scan = "s1") {
    expect_ok(db().execute(
        "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, title, description, "
        "recommendation, created_at) VALUES (?, ?, ?, 'missing_title', ?, ?, 'T', 'D', 'R', "
        "'2026-01-01T00:00:00+00:00')",
        {Value(base::new_uuid_v4()), Value(scan), Value(url_id), Value(severity), Value(status)}));
  }

  std::int64_t count(const std::string& sql, std::initializer_list<Value> params = {}) {
    return count_rows(db(), sql, params);
  }

  // Declared before pool_ and therefore destroyed after it, so the folder outlives the pool that
  // was opened in it.
  ScratchFolder folder_;
  std::optional<DatabasePool> pool_;
};

}  // namespace veldcrawl::storage::testing
