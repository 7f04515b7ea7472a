// Export row counts and previews: each count under each filter, the focus count's critical
// default, the scan choice, and the preview's fields, appendix size, warning and errors.
#include "commands/reports/counts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;
using codecs::ExportRequest;
using codecs::ReportExportFilters;
using codecs::ReportOutputFormat;
using storage::testing::ScratchFolder;
using namespace testing;

// The source is the id of a page, and it is the link through which page filters reach resources: a
// row counts when its source page passes. The other columns are fixed because the counts do not
// depend on them.
void insert_resource_row(storage::Executor& db, const std::string& id, const std::string& scan,
                         const std::string& source) {
  expect_ok(db.execute(
      "INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, created_at) "
      "VALUES (?, ?, ?, 'https://site.localhost/a.js', 'script', '2026-01-01T00:00:00+00:00')",
      {Value(id), Value(scan), Value(source)}));
}

// As with resources, the source page id decides whether a row passes a page filter. The count is
// of rows, so two rows inserted for the same page add two.
void insert_redirect_row(storage::Executor& db, const std::string& id, const std::string& scan,
                         const std::string& source) {
  expect_ok(db.execute(
      "INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, created_at) "
      "VALUES (?, ?, ?, 'https://site.localhost/s', 0, 'https://site.localhost/r', "
      "'2026-01-01T00:00:00+00:00')",
      {Value(id), Value(scan), Value(source)}));
}

// Builds the data that the expected numbers are worked out from, so an extra row here shifts many
// of them. The older scan of p-1 has a page, an issue and a resource of its own, which would
// inflate the counts if a query forgot to restrict itself to one scan.
class ExportCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    auto& db = *pool_;
    insert_project(db, "p-1", "My Site");
    insert_project(db, "p-2", "Only recrawls");
    insert_project(db, "p-3", "Nothing");
    insert_scan(db, "s-old", "p-1", "2026-01-01T00:00:00+00:00");
    insert_scan(db, "s-new", "p-1", "2026-02-01T00:00:00+00:00", "full", "running");
    // This recrawl is the newest scan of p-1, yet the counts must come from s-new: selected
    // recrawls are passed over. Project p-2 has nothing but a recrawl and p-3 has no scan, so both
    // end in the same error.
    insert_scan(db, "s-recrawl", "p-1", "2026-03-01T00:00:00+00:00", "selected_recrawl");
    insert_scan(db, "s-p2", "p-2", "2026-03-01T00:00:00+00:00", "selected_recrawl");
    // Pages: two fine indexable, one redirect, one 404 noindex, one fetch error.
    insert_url(db, "u-ok", "s-new", "https://site.localhost/", 0, "indexable = 1");
    insert_url(db, "u-ok2", "s-new", "https://site.localhost/2", 1, "indexable = 1");
    insert_url(db, "u-redirect", "s-new", "https://site.localhost/r", 1,
               "status_code = 301, indexable = 0, indexability_status = 'redirected'");
    insert_url(db, "u-404", "s-new", "https://site.localhost/404", 1,
               "status_code = 404, indexable = 0, indexability_status = 'noindex'");
    // A null status code marks the page whose fetch failed. It falls under both errors and
    // fetchErrors.
    insert_url(db, "u-fail", "s-new", "https://site.localhost/f", 1, "status_code = NULL, indexable = 0");
    insert_url(db, "u-old", "s-old", "https://site.localhost/", 0);
    insert_issue(db, "i-1", "s-new", "u-ok", "title_missing", "critical");
    insert_issue(db, "i-2", "s-new", "u-404", "broken_page", "critical");
    insert_issue(db, "i-3", "s-new", "u-ok2", "thin_content", "warning");
    insert_issue(db, "i-4", "s-new", "u-fail", "fetch_failed", "notice");
    // This issue belongs to the scan and to no page, so page filters treat it specially: errors
    // and fetchErrors keep it, while the other status and indexability filters drop it.
    insert_issue(db, "i-5", "s-new", std::nullopt, "sitemap_missing", "warning");
    insert_issue(db, "i-old", "s-old", "u-old", "title_missing", "critical");
    insert_resource_row(db, "r-1", "s-new", "u-ok");
    insert_resource_row(db, "r-2", "s-new", "u-ok");
    insert_resource_row(db, "r-3", "s-new", "u-404");
    insert_resource_row(db, "r-4", "s-old", "u-old");
    insert_redirect_row(db, "c-1", "s-new", "u-redirect");
    insert_redirect_row(db, "c-2", "s-new", "u-redirect");
    insert_redirect_row(db, "c-3", "s-new", "u-fail");
  }
  storage::DatabasePool& pool() { return *pool_; }

  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

// The values are passed on by position, so they must stay in the order status group, indexability,
// severity.
ReportExportFilters filters_of(std::optional<std::string> status, std::optional<std::string> indexability,
                               std::optional<std::string> severity) {
  return {std::move(status), std::move(indexability), std::move(severity)};
}

TEST_F(ExportCountsTest, EachCountUnderEachFilter) {
  struct Case {
    std::string name;
    ReportExportFilters filters;
    std::int64_t urls, issues, resources, redirects, focus;
  };
  // The focus count is the issue count with severity narrowed to critical when no known severity
  // is given. Under "errors", issues are i-2, i-4 and the pageless i-5, making 3, and only i-2 is
  // critical, making 1. Under "warning", i-3 and i-5 give 2 for both, so a pageless issue counts
  // towards focus as well. Severity leaves urls, resources and redirects alone.
  const Case cases[] = {
      {"no filters: focus is critical only", {}, 5, 5, 3, 3, 2},
      {"all and unknown values add nothing", filters_of("all", "all", "blocker"), 5, 5, 3, 3, 2},
      {"capitalised Success adds nothing", filters_of("Success", std::nullopt, std::nullopt), 5, 5, 3, 3, 2},
      {"success drops scan issues", filters_of("success", std::nullopt, std::nullopt), 2, 2, 2, 0, 1},
      {"redirects", filters_of("redirects", std::nullopt, std::nullopt), 1, 0, 0, 2, 0},
      {"errors keep scan issues", filters_of("errors", std::nullopt, std::nullopt), 2, 3, 1, 1, 1},
      {"fetchErrors keep scan issues", filters_of("fetchErrors", std::nullopt, std::nullopt), 1, 2, 0, 1, 0},
      {"indexable", filters_of(std::nullopt, "indexable", std::nullopt), 2, 2, 2, 0, 1},
      {"nonIndexable", filters_of(std::nullopt, "nonIndexable", std::nullopt), 3, 2, 1, 3, 1},
      {"noindex", filters_of(std::nullopt, "noindex", std::nullopt), 1, 1, 1, 0, 1},
      {"redirected", filters_of(std::nullopt, "redirected", std::nullopt), 1, 0, 0, 2, 0},
      {"warning: focus equals issues", filters_of(std::nullopt, std::nullopt, "warning"), 5, 2, 3, 3, 2},
      {"critical leaves the other counts", filters_of(std::nullopt, std::nullopt, "critical"), 5, 2, 3, 3, 2},
      {"criticalWarning", filters_of(std::nullopt, std::nullopt, "criticalWarning"), 5, 4, 3, 3, 4},
      {"notice", filters_of(std::nullopt, std::nullopt, "notice"), 5, 1, 3, 3, 1},
      {"errors and notice", filters_of("errors", std::nullopt, "notice"), 2, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const ExportCounts counts = count_export_rows(pool(), "p-1", c.filters).value();
    EXPECT_EQ(counts.scan_id, "s-new") << c.name;
    EXPECT_EQ(counts.scan_status, "running") << c.name;
    EXPECT_EQ(counts.urls, c.urls) << c.name;
    EXPECT_EQ(counts.issues, c.issues) << c.name;
    EXPECT_EQ(counts.resources, c.resources) << c.name;
    EXPECT_EQ(counts.redirects, c.redirects) << c.name;
    EXPECT_EQ(counts.html_focus_urls, c.focus) << c.name;
  }
}

TEST_F(ExportCountsTest, TheScanChoiceAndTheReply) {
  EXPECT_EQ(count_export_rows(pool(), "p-2", {}).error(), "No scan found for this project");
  EXPECT_EQ(count_export_rows(pool(), "p-3", {}).error(), "No scan found for this project");
  EXPECT_EQ(serialize_export_counts(count_export_rows(pool(), "p-1", {}).value()),
            R"({"scanId":"s-new","scanStatus":"running","urlsCount":5,"issuesCount":5,"resourcesCount":3,)"
            R"("redirectsCount":3,"htmlFocusUrlCount":2})");
  // A broken table is the database's text.
  expect_ok(pool().execute("DROP TABLE redirect_chains"));
  auto failed = count_export_rows(pool(), "p-1", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("redirect_chains"), std::string::npos) << failed.error();
}

// The single section matters for the numbers below, because it accounts for one selected field in
// every preview built from this helper.
ExportRequest preview_request(std::vector<ReportOutputFormat> outputs) {
  ExportRequest request;
  request.project_id = "p-1";
  request.outputs = std::move(outputs);
  request.sections = {"cover"};
  return request;
}

// The appendix size is 0 for HTML alone, the issue count when evidence is included, and the sum of
// the four datasets when a table is requested without it: 5 + 5 + 3 + 3 = 16. Fields are sections
// plus column keys.
TEST_F(ExportCountsTest, PreviewFieldsAppendixAndErrors) {
  struct Case {
    std::string name;
    ExportRequest request;
    std::int64_t appendix;
    std::int64_t fields;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"html alone has no appendix", preview_request({ReportOutputFormat::html}), 0, 1, ""});
  cases.push_back({"tables add every dataset",
                   preview_request({ReportOutputFormat::pdf, ReportOutputFormat::csv}), 5 + 5 + 3 + 3, 1,
                   ""});
  {
    ExportRequest r = preview_request({ReportOutputFormat::xlsx});
    r.include_evidence = true;
    cases.push_back({"evidence counts issues alone", r, 5, 1, ""});
  }
  {
    ExportRequest r = preview_request({ReportOutputFormat::html});
    // One section plus two keys makes 3, although both keys are the same; the empty list adds
    // nothing. The two keys under an unknown dataset then raise it to 5, so neither duplicates nor
    // names are checked here.
    r.columns = {{"urls", {"url", "url"}}, {"issues", {}}};
    cases.push_back({"fields count every key and section", r, 0, 3, ""});
    r.columns["nonsense"] = {"a", "b"};
    cases.push_back({"unknown datasets count too", r, 0, 5, ""});
  }
  {
    // Built without the helper, so there is no section and the field count is 0. The failed
    // request check lands in the preview's errors while the call itself succeeds and still
    // delivers the counts.
    ExportRequest r;
    r.project_id = "p-1";
    r.mode = "report";
    r.resources = {ExportDataset::issues};
    cases.push_back(
        {"an invalid request still previews", r, 0, 0, "Выберите HTML или PDF для клиентского отчёта"});
  }
  for (const Case& c : cases) {
    const ExportPreview preview = preview_export(pool(), c.request).value();
    EXPECT_EQ(preview.scan_id, "s-new") << c.name;
    EXPECT_EQ(preview.scan_status, "running") << c.name;
    EXPECT_EQ(preview.urls, 5) << c.name;
    EXPECT_EQ(preview.issues, 5) << c.name;
    EXPECT_EQ(preview.resources, 3) << c.name;
    EXPECT_EQ(preview.redirects, 3) << c.name;
    EXPECT_EQ(preview.appendix_row_count, c.appendix) << c.name;
    EXPECT_EQ(preview.selected_field_count, c.fields) << c.name;
    EXPECT_TRUE(preview.warnings.empty()) << c.name;
    EXPECT_EQ(preview.errors,
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
        << c.name;
  }

  // Outputs are reported as given, in order and with repeats. The filters combine: of the two
  // critical issues only i-1 sits on a successful page, leaving 1, while urls keeps both
  // successful pages because severity does not touch it.
  ExportRequest twice =
      preview_request({ReportOutputFormat::pdf, ReportOutputFormat::html, ReportOutputFormat::pdf});
  twice.filters.issue_severity = "critical";
  twice.filters.url_status_group = "success";
  const ExportPreview filtered = preview_export(pool(), twice).value();
  EXPECT_EQ(filtered.outputs, (std::vector<std::string>{"pdf", "html", "pdf"}));
  EXPECT_EQ(filtered.issues, 1);
  EXPECT_EQ(filtered.urls, 2);

  // Parsed with the ordered type so that the key order of the reply can be compared. The default
  // json type would hand the keys back sorted by name.
  const auto reply = nlohmann::ordered_json::parse(serialize_export_preview(filtered));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"scanId", "scanStatus", "counts", "selectedFieldCount",
                                            "warnings", "errors", "outputs", "appendixRowCount"}));
  EXPECT_EQ(reply["counts"].dump(), R"({"urls":2,"issues":1,"resources":2,"redirects":0})");
}

TEST_F(ExportCountsTest, PreviewScanByIdAndItsRefusals) {
  ExportRequest request = preview_request({ReportOutputFormat::html});
  // A scan id overrides the choice of the newest scan, so the older one can be previewed and its
  // own single page and resource are counted.
  request.scan_id = "s-old";
  const ExportPreview old = preview_export(pool(), request).value();
  EXPECT_EQ(old.scan_id, "s-old");
  EXPECT_EQ(old.scan_status, "completed");
  EXPECT_EQ(old.urls, 1);
  EXPECT_EQ(old.resources, 1);
  // A given id does not lift the scan rules: a recrawl is refused even in its own project, and so
  // is an id that does not exist. There is no falling back to the newest scan.
  for (const std::string scan : {"s-recrawl", "s-p2", "", "missing"}) {
    request.scan_id = scan;
    EXPECT_EQ(preview_export(pool(), request).error(), "No scan found for this project") << scan;
  }
  // No scan at all wins over an invalid request.
  ExportRequest invalid;
  // This request has no datasets either, which would fail the request check, but the scan lookup
  // comes first and its error ends the call.
  invalid.project_id = "p-3";
  EXPECT_EQ(preview_export(pool(), invalid).error(), "No scan found for this project");
}

TEST_F(ExportCountsTest, TheLargeAppendixWarningIsAboveTenThousandIssues) {
  // Clears the scan's issues before inserting, so the total is exact and the ids 'bulk-1',
  // 'bulk-2' and so on do not clash with an earlier round. The recursion starts from one row, so
  // the total must be at least 1. The issues carry no page, and the requests below set no filter
  // that could drop them.
  auto issues_to = [&](int total) {
    expect_ok(pool().execute("DELETE FROM issues WHERE scan_id = 's-new'"));
    expect_ok(pool().execute(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
        "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, "
        "created_at) SELECT 'bulk-' || k, 's-new', NULL, 'x', 'notice', 't', 'd', 'r', '2026-01-01' FROM n",
        {Value(total)}));
  };
  struct Case {
    int issues;
    std::vector<ReportOutputFormat> outputs;
    bool evidence;
    bool warned;
  };
  // The limit itself is still quiet: 10000 gives no warning and 10001 does. The count matters only
  // if the issues end up in an appendix, through a table output or through included evidence, so
  // HTML alone stays silent.
  const Case cases[] = {
      {10000, {ReportOutputFormat::xlsx}, false, false},
      {10001, {ReportOutputFormat::xlsx}, false, true},
      {10001, {ReportOutputFormat::html}, true, true},
      {10001, {ReportOutputFormat::html}, false, false},
  };
  for (const Case& c : cases) {
    issues_to(c.issues);
    ExportRequest request = preview_request(c.outputs);
    request.include_evidence = c.evidence;
    const ExportPreview preview = preview_export(pool(), request).value();
    EXPECT_EQ(preview.warnings, c.warned ? std::vector<std::string>{std::string(kLargeAppendixWarning)}
                                         : std::vector<std::string>{})
        << c.issues << " evidence " << c.evidence;
  }
  // The sum of the datasets above the line gives no warning while the issues are below it.
  issues_to(9999);
  expect_ok(pool().execute(
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20000) "
      "INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, created_at) "
      "SELECT 'bulk-r-' || k, 's-new', 'u-ok', 'https://site.localhost/x.js', 'script', '2026-01-01' FROM "
      "n"));
  const ExportPreview sum =
      preview_export(pool(), preview_request({ReportOutputFormat::pdf, ReportOutputFormat::csv})).value();
  EXPECT_TRUE(sum.warnings.empty());
  // The 20000 added resources join the 3 from the fixture, and the sum reaches 30010. It is far
  // above the limit and yet gives no warning, because only the 9999 issues are measured against
  // it.
  EXPECT_EQ(sum.appendix_row_count, 5 + 9999 + 20003 + 3);
}

}  // namespace
}  // namespace veldcrawl::commands::reports
