// Helpers of the URL table, row and details tests: pages written with any `urls` columns a test
// names, recrawl task rows, and the list command run with a query.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/url_list_query.hpp"
#include "commands/results/url_table.hpp"
#include "results_test_support.hpp"

namespace veldcrawl::commands::testing {

struct Column {
  const char* name;
  Value value;
};

class UrlTableDatabase : public ResultsDatabase {
 protected:
  void SetUp() override {
    ResultsDatabase::SetUp();
    add_scan({.id = "s1"});
    add_scan({.id = "s2", .created_at = "2026-02-01T00:00:00+00:00"});
  }

  // A page of `scan` at https://site.localhost + `path`; the columns are test-chosen names, and a
  // later value of a column replaces an earlier one.
  std::string add_page(const std::string& scan, const std::string& path,
                       std::initializer_list<Column> columns = {},
                       const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    const std::string id = base::new_uuid_v4();
    const std::string url = "https://site.localhost" + path;
    std::string names = "id, scan_id, url, normalized_url, created_at, updated_at";
    std::string marks = "?, ?, ?, ?, ?, ?";
    std::vector<Value> values{Value(id),  Value(scan),       Value(url),
                              Value(url), Value(created_at), Value(created_at)};
    std::vector<Column> chosen;
    for (const Column& column : columns) {
      const auto same = std::find_if(chosen.begin(), chosen.end(), [&](const Column& c) {
        return std::string_view(c.name) == column.name;
      });
      if (same != chosen.end()) {
        same->value = column.value;
      } else {
        chosen.push_back(column);
      }
    }
    for (const Column& column : chosen) {
      names += std::string(", ") + column.name;
      marks += ", ?";
      values.push_back(column.value);
    }
    expect_ok(db().execute("INSERT INTO urls (" + names + ") VALUES (" + marks + ")", values));
    return id;
  }

  // One task URL row of a selected recrawl of `url_id` in `scan`, with its task.
  void add_task_url(const std::string& scan, const std::string& url_id, const std::string& task_id,
                    const std::string& status, std::optional<std::string> error,
                    const std::string& created_at) {
    expect_ok(
        db().execute("INSERT OR IGNORE INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, "
                     "temp_scan_id, status, "
                     "created_at, updated_at) VALUES (?, 'p1', ?, ?, 'running', ?, ?)",
                     {Value(task_id), Value(scan), Value(scan), Value(created_at), Value(created_at)}));
    expect_ok(db().execute(
        "INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, source_url_id, "
        "normalized_url, status, error, created_at, updated_at) VALUES (?, ?, 'p1', ?, ?, 'x', ?, ?, ?, ?)",
        {Value(base::new_uuid_v4()), Value(task_id), Value(scan), Value(url_id), Value(status), Value(error),
         Value(created_at), Value(created_at)}));
  }

  results::UrlTablePage list(codecs::UrlListQuery query) {
    return expect_ok(results::list_scan_urls(db(), query));
  }

  // The paths of a page's rows, in row order.
  static std::vector<std::string> paths(const results::UrlTablePage& page) {
    std::vector<std::string> out;
    for (const results::UrlTableRow& row : page.items)
      out.push_back(row.url.substr(std::string("https://site.localhost").size()));
    return out;
  }
};

}  // namespace veldcrawl::commands::testing
