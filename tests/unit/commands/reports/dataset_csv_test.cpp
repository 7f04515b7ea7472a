// The dataset tables: the URLs CSV against a golden file, the scan choice, filters, the issue
// priority order and cells, redirect and resource rows, and the same rows as an XLSX sheet.
#include "commands/reports/dataset_csv.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/reports/report_scan.hpp"
#include "formats/formats_test_support.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ReportExportFilters;
using formats::CsvRows;
using storage::testing::ScratchFolder;
using namespace testing;

constexpr const char* kProject = "p-1";
constexpr const char* kOtherProject = "p-2";
// The scan that is chosen when a test passes no scan id, though it is neither the oldest nor the
// newest one stored.
constexpr const char* kScan = "s-new";

// Two projects and four scans set up so that a wrong scan choice shows: the expected scan is still
// running, a later one of the same project is a partial recrawl, and the latest belongs to the
// other project. The pages of the chosen scan hold the cells that are hard to print.
class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    insert_project(pool(), kProject, "My Site");
    insert_project(pool(), kOtherProject, "Other");
    insert_scan(pool(), "s-old", kProject, "2026-01-01T00:00:00+00:00");
    insert_scan(pool(), kScan, kProject, "2026-02-01T00:00:00+00:00", "full", "running");
    insert_scan(pool(), "s-recrawl", kProject, "2026-03-01T00:00:00+00:00", "selected_recrawl");
    insert_scan(pool(), "s-other", kOtherProject, "2026-04-01T00:00:00+00:00");
    // 0.03125 lies exactly halfway between two four-place values, so it shows which way the
    // rounding goes.
    insert_url(pool(), "u-home", kScan, "https://site.localhost/", 0,
               "title = '=HYPERLINK(\"http://evil.test\")', text_to_code_ratio = 0.03125, indexable = 1, "
               "h1 = 'Главная', found_in_sitemap = 1, response_time_ms = 120");
    // Stored before /a, so the expected order has to come from sorting. The missing status
    // together with the error text makes it a page whose fetch failed.
    insert_url(pool(), "u-b", kScan, "https://site.localhost/b", 1,
               "status_code = NULL, indexable = 0, indexability_status = 'noindex', canonical = '', "
               "text_to_code_ratio = 0.25, error = 'timed out'");
    insert_url(pool(), "u-a", kScan, "https://site.localhost/a", 1,
               "title = 'Say \"hi\", world', text_to_code_ratio = 0.33333333333, word_count = -5");
    // Belongs to the older scan and must not appear unless that scan is named.
    insert_url(pool(), "u-old", "s-old", "https://site.localhost/old", 0);
  }
  // Valid only once SetUp has filled the optional.
  storage::DatabasePool& pool() { return *pool_; }

  // The folder outlives the pool, since members are destroyed in reverse order and the pool holds
  // files open in it.
  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST_F(DatasetTest, UrlsCsvEqualsTheGoldenFile) {
  const CsvTable table = build_urls_csv(pool(), kProject, std::nullopt, {}).value();
  EXPECT_EQ(table.project_name, "My Site");
  // Data rows only: the parsed table below has one more, its header.
  EXPECT_EQ(table.row_count, 3);
  const std::string golden =
      formats::testing::read_file(std::string(VELDCRAWL_FIXTURES) + "/reports/urls.csv");
  // A comparison of bytes, so the mark, line ends, quoting and guards count too. The cells checked
  // afterwards tell which rule broke when it fails.
  EXPECT_EQ(table.bytes, golden);

  const CsvRows rows = formats::parse_csv_text(table.bytes);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), 99u);
  EXPECT_EQ(rows[0][0], "URL");
  EXPECT_EQ(rows[0][98], "Crawled at");
  // Depth 0 first, then the two at depth 1 in byte order.
  EXPECT_EQ(rows[1][0], "https://site.localhost/");
  EXPECT_EQ(rows[2][0], "https://site.localhost/a");
  EXPECT_EQ(rows[3][0], "https://site.localhost/b");
  // The text is parsed without stripping, which leaves the guard's apostrophe in the cell.
  EXPECT_EQ(rows[1][2], "'=HYPERLINK(\"http://evil.test\")");
  EXPECT_EQ(rows[1][53], "0.0312");
  EXPECT_EQ(rows[2][53], "0.3333");
  EXPECT_EQ(rows[3][53], "0.2500");
  EXPECT_EQ(rows[3][1], "");
  EXPECT_EQ(rows[3][17], "no");
  EXPECT_EQ(rows[1][17], "yes");
  // A negative number starts with a minus sign but gets no apostrophe, so it still reads as a
  // number.
  EXPECT_EQ(rows[2][50], "-5");
  EXPECT_EQ(rows[3][5], "");
}

// A page that was not read: its parser's cells are empty (not 0 words nor "no"), its fetch's are
// kept, and whether it is indexable is as unknown as its status says.
TEST_F(DatasetTest, UnreadPageLeavesTheParsersCellsEmpty) {
  // The word count and ratio are stored as nonzero on purpose: their cells must be empty because
  // of the skip reason, not because nothing was stored.
  insert_url(pool(), "u-unread", kScan, "https://site.localhost/unread", 2,
             "parse_skip_reason = 'parse_failed', indexable = 0, indexability_status = 'unknown', "
             "server = 'nginx', inlinks_count = 3, text_to_code_ratio = 0.5, word_count = 7");
  // This page was not parsed either, but its response header already says noindex, so its
  // indexability is known.
  insert_url(pool(), "u-header", kScan, "https://site.localhost/header", 2,
             "parse_skip_reason = 'parse_time_limit', indexable = 0, indexability_status = 'noindex', "
             "x_robots_tag = 'noindex', robots_noindex = 1");
  const CsvRows rows = formats::parse_csv_text(build_urls_csv(pool(), kProject, std::nullopt, {})->bytes);
  ASSERT_EQ(rows.size(), 6u);
  // Finds a cell by its header so that the checks do not depend on positions among 99 columns.
  const auto column = [&](std::string_view header) {
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
      if (rows[0][i] == header) return i;
    }
    // A fatal assertion cannot be used in a lambda that returns a value, so this one records the
    // failure and falls back to column 0.
    ADD_FAILURE() << "no column " << header;
    return std::size_t{0};
  };
  // Both added pages are at depth 2, after the three of the fixture in rows 1 to 3. Within that
  // depth /header sorts before /unread, which puts them in rows 4 and 5.
  const std::vector<std::string>& unread = rows[5];
  const std::vector<std::string>& header = rows[4];
  ASSERT_EQ(unread[0], "https://site.localhost/unread");
  ASSERT_EQ(header[0], "https://site.localhost/header");
  // Cells that come from reading the page body. They are empty on both pages, whichever skip
  // reason is stored.
  for (const std::string_view name : {"Words", "Text-to-code ratio", "Title", "H2", "Outlinks", "Viewport valid",
                                      "Canonical missing", "JSON-LD count", "Resource total size"}) {
    EXPECT_EQ(unread[column(name)], "") << name;
    EXPECT_EQ(header[column(name)], "") << name;
  }
  // The stored flag is 0, yet the cell is empty and not "no", because the status beside it is
  // unknown. The other page has the same flag with a known status and does print "no".
  EXPECT_EQ(unread[column("Indexable")], "");
  EXPECT_EQ(unread[column("Indexability status")], "unknown");
  EXPECT_EQ(unread[column("Server")], "nginx");
  EXPECT_EQ(unread[column("Inlinks")], "3");
  EXPECT_EQ(header[column("Indexable")], "no");
  // Known from the response header, so it is kept although other robots or content cells of the
  // body were not read.
  EXPECT_EQ(header[column("Robots noindex")], "yes");
  // A page that was read keeps its zeros.
  EXPECT_EQ(rows[2][column("Outlinks")], "0");
  EXPECT_EQ(rows[2][column("Viewport valid")], "no");
}

TEST_F(DatasetTest, ScanChoiceAndItsErrors) {
  // The running scan of February wins over the recrawl of March, so a scan need not be finished to
  // be chosen.
  EXPECT_EQ(load_report_scan(pool(), kProject, std::nullopt)->id, kScan);
  const ReportScan old = load_report_scan(pool(), kProject, "s-old").value();
  EXPECT_EQ(old.id, "s-old");
  EXPECT_EQ(old.status, "completed");
  EXPECT_EQ(old.project_name, "My Site");
  EXPECT_EQ(old.start_url, "https://site.localhost");
  EXPECT_EQ(old.total_discovered, 9);
  // Naming an older scan switches the rows as well: s-old holds one URL.
  EXPECT_EQ(build_urls_csv(pool(), kProject, "s-old", {})->row_count, 1);
  // A partial recrawl is refused even when asked for by id. A scan of another project, an unknown
  // project and an unknown scan give the same message, so the caller cannot tell these cases
  // apart.
  for (const auto& [project, scan] : std::vector<std::pair<std::string, std::optional<std::string_view>>>{
           {kProject, "s-recrawl"}, {kProject, "s-other"}, {"p-none", std::nullopt}, {kProject, "missing"}}) {
    for (const Dataset dataset : {Dataset::urls, Dataset::issues, Dataset::redirects, Dataset::resources}) {
      auto table = build_dataset_csv(pool(), dataset, project, scan, {});
      // Fatal, because error() is read next and has a meaning only on a failed result.
      ASSERT_FALSE(table.ok());
      EXPECT_EQ(table.error(), "No scan found for this project");
    }
  }
}

TEST_F(DatasetTest, FiltersNarrowTheRows) {
  auto rows_of = [&](ReportExportFilters filters) {
    const CsvRows rows =
        formats::parse_csv_text(build_urls_csv(pool(), kProject, std::nullopt, filters)->bytes);
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < rows.size(); ++i) urls.push_back(rows[i][0]);
    return urls;
  };
  // The page without a status falls in both groups: fetchErrors and the wider errors.
  EXPECT_EQ(rows_of({"fetchErrors", {}, {}}), std::vector<std::string>{"https://site.localhost/b"});
  EXPECT_EQ(rows_of({"errors", {}, {}}), std::vector<std::string>{"https://site.localhost/b"});
  EXPECT_EQ(rows_of({"success", "indexable", {}}),
            (std::vector<std::string>{"https://site.localhost/", "https://site.localhost/a"}));
  // "all" and an empty string filter nothing, and the severity has no effect on URL rows, so all
  // three pages remain.
  EXPECT_EQ(rows_of({"all", "", "notice"}).size(), 3u);
  // No page has a redirect status. The result is still a success, with the byte order mark and the
  // header but no rows.
  const CsvTable none = build_urls_csv(pool(), kProject, std::nullopt, {"redirects", {}, {}}).value();
  EXPECT_EQ(none.row_count, 0);
  EXPECT_EQ(formats::parse_csv_text(none.bytes).size(), 1u);
  EXPECT_TRUE(none.bytes.starts_with(formats::kUtf8Bom));
}

TEST_F(DatasetTest, IssuesAreOrderedBySqlScoreWithCellsOfIssuePriority) {
  // The paths decide the page template and with it the business impact: 2 for the blog post and 4
  // for the product page, as the cells below show.
  insert_url(pool(), "u-blog", kScan, "https://site.localhost/blog/post", 1);
  insert_url(pool(), "u-product", kScan, "https://site.localhost/product/x", 1);
  insert_issue(pool(), "i-1", kScan, "u-blog", "b_type", "notice");
  // A severity outside the known set. The issue is kept and scored low instead of being refused.
  insert_issue(pool(), "i-2", kScan, "u-product", "a_type", "severe");
  insert_issue(pool(), "i-3", kScan, "u-home", "missing_h1", "critical", "Title, \"quoted\"");
  insert_issue(pool(), "i-4", kScan, std::nullopt, "fetch_failed", "warning");
  insert_issue(pool(), "i-5", kScan, "u-b", "fetch_failed", "warning");
  const CsvTable table = build_issues_csv(pool(), kProject, std::nullopt, {}).value();
  EXPECT_EQ(table.row_count, 5);
  // Expected order by issue id is i-3, i-4, i-5, i-2, i-1, which is far from the order of
  // insertion.
  const CsvRows rows = formats::parse_csv_text(table.bytes);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"Priority score", "Priority", "Business impact", "Page template",
                                      "Severity", "Issue type", "Title", "Description", "Recommendation",
                                      "URL", "Status", "Created at"}));
  // critical on the home page: 70 + 25.
  EXPECT_EQ(rows[1][0], "95");
  EXPECT_EQ(rows[1][1], "urgent");
  EXPECT_EQ(rows[1][3], "homepage");
  EXPECT_EQ(rows[1][6], "Title, \"quoted\"");
  // A warning without a URL (45 + 5) comes before the same issue type on /b (same score): NULL first.
  EXPECT_EQ(rows[2][5], "fetch_failed");
  EXPECT_EQ(rows[2][0], "50");
  EXPECT_EQ(rows[2][2], "1");
  EXPECT_EQ(rows[2][3], "other");
  // Without a page both the URL and the status cell are empty, and the template falls back to
  // "other" with an impact of 1.
  EXPECT_EQ(rows[2][9], "");
  EXPECT_EQ(rows[2][10], "");
  EXPECT_EQ(rows[3][5], "fetch_failed");
  EXPECT_EQ(rows[3][9], "https://site.localhost/b");
  // Here the page exists, but its status is NULL, which also prints as an empty cell.
  EXPECT_EQ(rows[3][10], "");
  // A notice on a weight-2 page and an unknown severity on a weight-4 page both score 30, ordered
  // by issue type.
  EXPECT_EQ(rows[4][5], "a_type");
  EXPECT_EQ(rows[4][0], "30");
  EXPECT_EQ(rows[4][2], "4");
  EXPECT_EQ(rows[5][5], "b_type");
  EXPECT_EQ(rows[5][0], "30");
  EXPECT_EQ(rows[5][2], "2");
  EXPECT_EQ(rows[5][9], "https://site.localhost/blog/post");
  EXPECT_EQ(rows[5][10], "200");

  // An issue without a URL passes the status filter along with that of the failed page, so i-4 and
  // i-5 remain under the header.
  const CsvRows fetch_errors = formats::parse_csv_text(
      build_issues_csv(pool(), kProject, std::nullopt, {"fetchErrors", {}, {}})->bytes);
  ASSERT_EQ(fetch_errors.size(), 3u);
  EXPECT_EQ(fetch_errors[1][9], "");
  EXPECT_EQ(fetch_errors[2][9], "https://site.localhost/b");
  const CsvRows critical = formats::parse_csv_text(
      build_issues_csv(pool(), kProject, std::nullopt, {{}, {}, "criticalWarning"})->bytes);
  // The header, one critical issue and two warnings. The notice and the unknown severity are both
  // left out.
  EXPECT_EQ(critical.size(), 4u);
}

TEST_F(DatasetTest, RedirectAndResourceRowsFollowTheirPage) {
  // Stored from the last hop to the first, so rows in ascending order prove that the query sorts
  // by hop index.
  for (int hop = 2; hop >= 0; --hop) {
    // The stored source URL is 'x', while the expected row shows the address of page u-a: the cell
    // comes from the linked page and not from this column.
    expect_ok(pool().execute(
        "INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, "
        "status_code, "
        "location, final_url, is_loop, created_at) VALUES (?, ?, 'u-a', 'x', ?, ?, ?, ?, NULL, ?, 'c')",
        {Value("r-" + std::to_string(hop)), Value(kScan), Value(std::int64_t{hop}),
         Value("https://site.localhost/h" + std::to_string(hop)),
         hop == 2 ? Value() : Value(std::int64_t{301}), Value("/next"),
         Value(std::int64_t{hop == 1 ? 1 : 0})}));
  }
  // The later element in the document is inserted first; the output has to follow dom_order, with
  // 1 before 3.
  expect_ok(pool().execute(
      "INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, status_code, "
      "content_length, "
      "dom_order, created_at) VALUES ('res-1', ?, 'u-b', '/app.js', 'script', NULL, 512, 3, 'c'), "
      "('res-2', ?, 'u-b', '/a.css', 'style', 200, NULL, 1, 'c')",
      {Value(kScan), Value(kScan)}));
  const CsvRows redirects =
      formats::parse_csv_text(build_redirects_csv(pool(), kProject, std::nullopt, {})->bytes);
  ASSERT_EQ(redirects.size(), 4u);
  EXPECT_EQ(redirects[0], (std::vector<std::string>{"Source URL", "Hop index", "Hop URL", "Status",
                                                    "Location", "Final URL", "Loop", "Created at"}));
  // A missing final URL prints as an empty cell and the loop flag as yes or no.
  EXPECT_EQ(redirects[1],
            (std::vector<std::string>{"https://site.localhost/a", "0", "https://site.localhost/h0", "301",
                                      "/next", "", "no", "c"}));
  EXPECT_EQ(redirects[2][6], "yes");
  // The last hop was stored without a status.
  EXPECT_EQ(redirects[3][3], "");
  // The filters test the redirecting page, not the hop.
  EXPECT_EQ(build_redirects_csv(pool(), kProject, std::nullopt, {"fetchErrors", {}, {}})->row_count, 0);
  // The page u-a is a success and indexable, so all three hops stay, although two have status 301
  // and one has none.
  EXPECT_EQ(build_redirects_csv(pool(), kProject, std::nullopt, {"success", "indexable", {}})->row_count, 3);

  const CsvRows resources =
      formats::parse_csv_text(build_resources_csv(pool(), kProject, std::nullopt, {})->bytes);
  ASSERT_EQ(resources.size(), 3u);
  // The style sheet has no content length, so that cell is empty, while the script's 512 shows in
  // the row after it.
  EXPECT_EQ(resources[1], (std::vector<std::string>{"https://site.localhost/b", "/a.css", "", "style", "200",
                                                    "", "", "", "1", "c"}));
  EXPECT_EQ(resources[2][6], "512");
  // Page u-b is stored as not indexable with the status noindex. Both of its resources pass this
  // filter, and neither passes the opposite one below.
  EXPECT_EQ(build_resources_csv(pool(), kProject, std::nullopt, {{}, "noindex", {}})->row_count, 2);
  EXPECT_EQ(build_resources_csv(pool(), kProject, std::nullopt, {{}, "indexable", {}})->row_count, 0);
}

TEST_F(DatasetTest, TheSameRowsStreamIntoAWorkbookSheet) {
  formats::StringSink bytes;
  // The workbook sink takes the place of the CSV one; the query and the row count come from the
  // same write_dataset call.
  XlsxDatasetSink sink(bytes, "URLs");
  const DatasetRun run = write_dataset(pool(), Dataset::urls, kProject, std::nullopt, {}, sink).value();
  EXPECT_EQ(run.row_count, 3);
  formats::testing::ScratchFolder scratch;
  const std::string read = formats::testing::openpyxl_cells(scratch, bytes.bytes());
  // The helper reports a failed read as text that starts with ERROR. Stopping here shows that text
  // instead of a JSON parse exception.
  ASSERT_FALSE(read.starts_with("ERROR")) << read;
  const auto json = nlohmann::json::parse(read);
  EXPECT_EQ(json["sheets"][0][0], "URLs");
  const auto& rows = json["sheets"][0][1];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "URL");
  // A workbook cell is text, never a formula: no guard there.
  EXPECT_EQ(rows[1][2], "=HYPERLINK(\"http://evil.test\")");
  // The ratio reaches the sheet already rounded, as the same text that the CSV has.
  EXPECT_EQ(rows[1][53], "0.0312");
}

TEST(DatasetNames, ParseBackAndFourPlacesRoundHalfToEven) {
  for (const Dataset dataset : {Dataset::urls, Dataset::issues, Dataset::redirects, Dataset::resources}) {
    // The two functions must stay inverse to each other for every dataset; a new one needs its
    // name in both and a place in this list.
    EXPECT_EQ(parse_dataset(dataset_name(dataset)), dataset);
  }
  // Names are case-sensitive: "URLs" is used above as a sheet title and is not a dataset name.
  EXPECT_FALSE(parse_dataset("URLs").has_value());
  // 0.03125 and 0.09375 are exact in binary and so are true ties. The first goes down to 0.0312
  // and the second up to 0.0938, since each time the even last digit is taken.
  const std::pair<double, std::string_view> cases[] = {{0.0, "0.0000"},     {0.25, "0.2500"},
                                                       {1.0 / 3, "0.3333"}, {0.03125, "0.0312"},
                                                       {0.09375, "0.0938"}, {-1.5, "-1.5000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_four_places(value), text) << value;
}

}  // namespace
}  // namespace veldcrawl::commands::reports
