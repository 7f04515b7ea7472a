// Shared fixture of the issue workflow tests: the results database with two projects, a scan of
// each, and readers of what a triage change leaves stored.
#pragma once

#include <string>

#include "../results/results_test_support.hpp"

namespace veldcrawl::commands::issues::testing {

using commands::testing::IssueRow;
using commands::testing::PageRow;
using storage::Value;
using storage::testing::expect_ok;

// The tests expect a project's updated_at to hold this value until a change marks it, so equality
// means the project was left alone.
inline constexpr const char* kStartStamp = "2026-01-01T00:00:00+00:00";

class IssueWorkflowDatabase : public commands::testing::ResultsDatabase {
 protected:
  // The base SetUp has to run first, since the rows below go into its database. s2 gets a later
  // creation stamp than s1, so one project has an older and a newer scan; q1 gives p2 a scan of
  // its own.
  void SetUp() override {
    ResultsDatabase::SetUp();
    storage::testing::insert_project(db(), "p2");
    add_scan({.id = "s1"});
    add_scan({.id = "s2", .created_at = "2026-02-01T00:00:00+00:00"});
    add_scan({.id = "q1", .project_id = "p2"});
  }

  // The path is appended to the host as it stands, so it has to begin with a slash. The result
  // serves as the url_id of an issue.
  std::string page(const std::string& scan, const std::string& path) {
    return add_url({.scan_id = scan, .url = "https://site.localhost" + path});
  }
  std::string project_updated_at(const std::string& project) {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT updated_at FROM projects WHERE id = ?", {Value(project)}))
            .text("updated_at"));
  }
  std::string issue_status(const std::string& id) {
    return expect_ok(expect_ok(db().fetch_one("SELECT issue_status FROM issues WHERE id = ?", {Value(id)}))
                         .text("issue_status"));
  }
  std::int64_t policy_count() {
    return expect_ok(expect_ok(db().fetch_one("SELECT COUNT(*) AS n FROM issue_triage_policies")).i64("n"));
  }
  // The table and the column are pasted into the SQL and only the values are bound, so pass
  // literal names. " = ?" is added here, so assignment is a bare column name.
  void set(const std::string& table, const std::string& id, const std::string& assignment, Value value) {
    expect_ok(db().execute("UPDATE " + table + " SET " + assignment + " = ? WHERE id = ?",
                           {std::move(value), Value(id)}));
  }
};

}  // namespace veldcrawl::commands::issues::testing
