/*
 * Follows an export of the URL table from the format name to the finished file. The parsed format
 * picks a CSV, HTML table or workbook writer, the query supplies the rows under a header row, and
 * the bytes go to a sink or to a new file in the app's export folder. Rows stay raw until a text
 * writer guards formulas and escapes the cells. The tests take these stages in turn, first on rows
 * in memory, then on a test database, and last on real files.
 */
#include "commands/results/url_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "formats/xlsx.hpp"
#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using results::UrlExportFormat;
using Rows = std::vector<std::vector<std::string>>;

TEST(UrlExportFormat, ParsesTrimmedAnyCaseOrFails) {
  struct Case {
    std::optional<std::string> text;
    // Empty when parsing is expected to fail; the error text is compared only then.
    std::optional<UrlExportFormat> format;
    std::string error;
  };
  // No text at all means CSV, but an empty text is an error. The error quotes the name after
  // trimming and lowering, so " PDF " is reported as "pdf".
  const Case cases[] = {
      {std::nullopt, UrlExportFormat::csv, ""},
      {" XLSX ", UrlExportFormat::xlsx, ""},
      {"Xls", UrlExportFormat::xls, ""},
      {"csv", UrlExportFormat::csv, ""},
      {"", std::nullopt, "Unsupported URL overview export format: "},
      {" PDF ", std::nullopt, "Unsupported URL overview export format: pdf"},
      {"xlsx2", std::nullopt, "Unsupported URL overview export format: xlsx2"},
  };
  for (const Case& c : cases) {
    const auto parsed = results::parse_url_export_format(c.text);
    if (c.format) {
      // Has to stop the test on failure, because the next line reads the parsed value.
      ASSERT_TRUE(parsed.ok()) << c.text.value_or("(none)");
      EXPECT_EQ(*parsed, *c.format);
    } else {
      // Reading the text here relies on the table: its one case without a text expects a format
      // and takes the other branch.
      ASSERT_FALSE(parsed.ok()) << *c.text;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  EXPECT_EQ(results::url_export_extension(UrlExportFormat::xls), "xls");
  EXPECT_EQ(results::url_export_extension(UrlExportFormat::xlsx), "xlsx");
  EXPECT_EQ(results::url_export_extension(UrlExportFormat::csv), "csv");
}

// The guard's apostrophe is escaped like any other, so the cell reads back as the CSV's.
TEST(UrlExportHtmlTable, GuardsFormulasAsTheCsvDoes) {
  struct Case {
    std::string cell;
    std::string written;
  };
  // An apostrophe goes before a cell that starts with =, +, -, @, a tab or a carriage return,
  // unless the whole cell is a number. So "-A1" is guarded and "-5" is not, and "a=1" stays
  // because only the first character counts.
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "&#39;=HYPERLINK(&quot;http://x&quot;,&quot;y&quot;)"},
      {"+1+2", "&#39;+1+2"},
      {"-A1", "&#39;-A1"},
      {"@SUM(A1)", "&#39;@SUM(A1)"},
      {"\t=1", "&#39;\t=1"},
      {"\r=1", "&#39;\r=1"},
      {"-5", "-5"},
      {"+1.5", "+1.5"},
      {"a=1", "a=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(results::write_url_export_html_table(Rows{{c.cell}}),
              std::string(results::url_export_html_head()) + "<tr><td>" + c.written + "</td></tr>" +
                  std::string(results::url_export_html_tail()))
        << c.cell;
  }
}

TEST(UrlExportHtmlTable, EscapesEveryCellOnce) {
  // Text that already looks escaped is escaped again, "&amp;" to "&amp;amp;", so the reader sees
  // exactly what the cell held. The ampersands that escaping itself brings in must not be escaped
  // a second time: "<" ends as "&lt;".
  const Rows rows = {{"Title", "URL"}, {"<b>&'", "&amp;"}, {"say \"hi\"", ""}};
  const std::string html = results::write_url_export_html_table(rows);
  // Spelled out in full so that a change to the opening markup is noticed; the formula test above
  // takes it from the code under test.
  const std::string head = "<html><head><meta charset=\"utf-8\"></head><body><table border=\"1\">";
  EXPECT_EQ(head.size(), 65u);
  EXPECT_EQ(html,
            head +
                "<tr><td>Title</td><td>URL</td></tr><tr><td>&lt;b&gt;&amp;&#39;</td><td>&amp;amp;</td></tr>"
                "<tr><td>say &quot;hi&quot;</td><td></td></tr></table></body></html>");
}

// Runs the row query alone, without a writer, so its tests see the cells before any guard or
// escaping.
class UrlExportRowsTest : public UrlTableDatabase {
 protected:
  results::UrlExportTable rows(codecs::UrlListQuery query, std::optional<std::vector<std::string>> columns) {
    return expect_ok(results::url_export_rows(db(), query, columns));
  }
};

TEST_F(UrlExportRowsTest, ExportsEveryMatchingPageWithoutPaging) {
  for (int k = 0; k < 80; ++k) add_page("s1", "/p" + std::to_string(100 + k), {{"status_code", 200}});
  add_page("s1", "/logo.png", {{"content_type", "image/png"}});
  // The limit of 25 and the offset of 50 must have no effect: all 80 pages come out. The image
  // added above matches no page and is not exported.
  const auto table = rows({.scan_id = "s1", .limit = 25, .offset = 50}, std::nullopt);
  EXPECT_EQ(table.row_count, 80);
  // The header is the first row but is not part of row_count, hence 81 rows for 80 pages.
  ASSERT_EQ(table.rows.size(), 81u);
  ASSERT_EQ(table.rows[0].size(), 30u);
  EXPECT_EQ(table.rows[0][0], "URL");
  EXPECT_EQ(table.rows[0][29], "Crawled at");
  for (const auto& row : table.rows) EXPECT_EQ(row.size(), 30u);
}

TEST_F(UrlExportRowsTest, UnknownScanGivesTheHeaderAlone) {
  add_page("s1", "/a");
  // A scan that does not exist is not an error; it gives the requested headers, in the requested
  // order, and no rows.
  const auto table = rows({.scan_id = "no-such-scan"}, std::vector<std::string>{"title", "url"});
  EXPECT_EQ(table.row_count, 0);
  EXPECT_EQ(table.rows, (Rows{{"Title", "URL"}}));
}

TEST_F(UrlExportRowsTest, HonoursEveryTableFilterAndItsOrder) {
  // The id is kept because the issue added below has to point at this page, which makes it the
  // only match for has_issues.
  const std::string with_issue =
      add_page("s1", "/b", {{"title", "=HYPERLINK(\"x\")"}, {"inlinks_count", -5}});
  add_page("s1", "/a", {{"title", "Plain"}});
  add_page("s1", "/c", {{"indexable", 0}, {"title", "Off"}});
  add_issue({.scan_id = "s1", .url_id = with_issue});
  const std::vector<std::string> cols{"url", "title", "inlinks"};
  const std::string base = "https://site.localhost";
  // The cells are raw: no guard here.
  EXPECT_EQ(rows({.scan_id = "s1", .has_issues = true}, cols).rows,
            (Rows{{"URL", "Title", "Inlinks"}, {base + "/b", "=HYPERLINK(\"x\")", "-5"}}));
  EXPECT_EQ(rows({.scan_id = "s1", .indexable = false}, cols).row_count, 1);
  // Equal creation times: the id breaks the tie, so "DESC" (not exactly "desc") and "desc" differ by
  // the URL order only.
  const auto ascending = rows({.scan_id = "s1", .sort_by = "url", .sort_direction = "DESC"}, cols);
  const auto descending = rows({.scan_id = "s1", .sort_by = "url", .sort_direction = "desc"}, cols);
  // The header and three pages; the lines below index up to row 3.
  ASSERT_EQ(ascending.rows.size(), 4u);
  EXPECT_EQ(ascending.rows[1][0], base + "/a");
  EXPECT_EQ(ascending.rows[3][0], base + "/c");
  EXPECT_EQ(descending.rows[1][0], base + "/c");
  EXPECT_EQ(rows({.scan_id = "s1", .found_in_sitemap = true}, cols).row_count, 0);
  // The node key has slashes on both sides and selects the page stored under "/b".
  EXPECT_EQ(rows({.scan_id = "s1", .structure_node_key = "/b/"}, cols).row_count, 1);
}

TEST_F(UrlExportRowsTest, VisitorFailureEndsTheRun) {
  add_page("s1", "/a");
  add_page("s1", "/b");
  int calls = 0;
  const auto run = results::for_each_url_export_row(db(), {.scan_id = "s1"}, std::nullopt,
                                                    [&](std::span<const std::string>) -> Result<void> {
                                                      // The second call fails. Its error must come back
                                                      // unchanged, and the visitor must not be called
                                                      // again after it.
                                                      if (++calls == 2) return base::fail("disk full");
                                                      return base::ok();
                                                    });
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "disk full");
  EXPECT_EQ(calls, 2);
}

TEST(UrlExportCsv, GuardsFormulaTextsAndQuotesOnlyWhereNeeded) {
  const Rows rows = {{"Title", "Inlinks"}, {"=HYPERLINK(1)", "-5"}, {"a,b", "say \"hi\""}, {" lead", "@x"}};
  // The output starts with the UTF-8 byte order mark and ends each line with a bare newline. A
  // cell is quoted only for a comma or a quote inside it, and inner quotes are doubled. The
  // guard's apostrophe needs no quoting, and neither does a leading space.
  EXPECT_EQ(results::write_url_export_csv(rows),
            "\xEF\xBB\xBFTitle,Inlinks\n'=HYPERLINK(1),-5\n\"a,b\",\"say \"\"hi\"\"\"\n lead,'@x\n");
}

// A sink that takes `room` bytes, then fails.
class FailingSink final : public formats::SeekableSink {
 public:
  explicit FailingSink(std::size_t room) : room_(room) {}
  Result<void> write(std::string_view bytes) override {
    // A block that does not fit is refused whole and not counted. With room for 10000 and 9990
    // written, 20 more bytes fail while 10 would still pass.
    if (written_ + bytes.size() > room_) return base::fail("No space left on device");
    written_ += bytes.size();
    return base::ok();
  }
  std::uint64_t position() const override { return written_; }
  // Changing bytes already written takes no room, so only appending can fail.
  Result<void> write_at(std::uint64_t, std::string_view) override { return base::ok(); }

 private:
  std::size_t room_;
  std::size_t written_ = 0;
};

namespace fs = std::filesystem;

// Points the app root at a folder inside the test's own one, so exports land there and can be
// counted.
class UrlExportFileTest : public UrlTableDatabase {
 protected:
  void SetUp() override {
    // The base fixture is set up before its folder path is used on the next line.
    UrlTableDatabase::SetUp();
    root_ = fs::path(folder_.path()) / "app";
    fs::create_directories(root_);
    base::set_app_root_override(root_);
  }
  // The override is set outside the fixture object, so it is cleared here to keep it from reaching
  // the next test.
  void TearDown() override { base::set_app_root_override(std::nullopt); }

  codecs::ExportResult export_with(codecs::UrlListQuery query, codecs::UrlOverviewExportOptions options) {
    return expect_ok(results::export_url_overview(db(), query, options));
  }
  static std::string read(const std::string& path) {
    // Binary mode keeps line ends and the byte order mark untouched, as the comparisons are byte
    // for byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    const fs::path exports = root_ / "Reports" / "Exports";
    // Iterating a missing folder would throw. No folder simply means that nothing was exported.
    if (!fs::exists(exports)) return names;
    for (const auto& entry : fs::directory_iterator(exports))
      names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path root_;
};

TEST_F(UrlExportFileTest, WritesEachFormatAndDescribesTheFile) {
  // One page tests the formula guard and a negative number, the other the characters that HTML has
  // to escape.
  add_page("s1", "/a", {{"title", "=HYPERLINK(\"x\")"}, {"inlinks_count", -5}});
  add_page("s1", "/b", {{"title", "<b>&'"}});
  const std::vector<std::string> cols{"title", "inlinks"};

  const auto csv =
      export_with({.scan_id = "s1", .sort_by = "url"}, {.format = std::nullopt, .columns = cols});
  EXPECT_EQ(csv.format, std::optional<std::string>("csv"));
  EXPECT_EQ(csv.row_count, 2);
  EXPECT_EQ(csv.history_id, std::nullopt);
  EXPECT_EQ(csv.resources, (std::vector<std::string>{"urls"}));
  // The expected folder is made canonical because the temporary path may run through a symbolic
  // link.
  EXPECT_EQ(fs::path(csv.file_path).parent_path(), fs::canonical(root_ / "Reports" / "Exports"));
  EXPECT_EQ(csv.file_name.rfind("url-overview-", 0), 0u);
  // The date and time in the name change with each run, so only its prefix and its length can be
  // compared.
  EXPECT_EQ(csv.file_name.size(), std::string("url-overview-20260101-000000.csv").size());
  // The guarded formula contains quotes, so the whole cell is quoted and they are doubled. The
  // second page has no inlink count set and shows 0.
  EXPECT_EQ(read(csv.file_path), "\xEF\xBB\xBFTitle,Inlinks\n\"'=HYPERLINK(\"\"x\"\")\",-5\n<b>&',0\n");
  EXPECT_EQ(csv.file_size, static_cast<std::int64_t>(read(csv.file_path).size()));

  const auto xls = export_with({.scan_id = "s1", .sort_by = "url"}, {.format = "xls", .columns = cols});
  EXPECT_EQ(xls.format, std::optional<std::string>("xls"));
  EXPECT_EQ(xls.resources, (std::vector<std::string>{"urls"}));
  // The "xls" file is the HTML table under another extension, so the in-memory writer gives its
  // expected content.
  EXPECT_EQ(read(xls.file_path), results::write_url_export_html_table(Rows{
                                     {"Title", "Inlinks"}, {"=HYPERLINK(\"x\")", "-5"}, {"<b>&'", "0"}}));
  EXPECT_NE(read(xls.file_path).find("<td>&lt;b&gt;&amp;&#39;</td>"), std::string::npos);
  // The formula is guarded as in the CSV (its apostrophe then escaped with the rest); a negative
  // number stays a number.
  EXPECT_NE(read(xls.file_path).find("<td>&#39;=HYPERLINK(&quot;x&quot;)</td><td>-5</td>"), std::string::npos)
      << read(xls.file_path);

  // The streamed workbook has the bytes of the one built in memory from the same rows.
  const auto xlsx =
      export_with({.scan_id = "s1", .sort_by = "url"}, {.format = " XLSX ", .columns = std::nullopt});
  // The format is reported in its parsed form, not as the " XLSX " that was requested.
  EXPECT_EQ(xlsx.format, std::optional<std::string>("xlsx"));
  // Uses the same query and sort order as the export; the bytes could not match with the rows in
  // another order.
  const auto table =
      expect_ok(results::url_export_rows(db(), {.scan_id = "s1", .sort_by = "url"}, std::nullopt));
  const formats::XlsxSheet sheet{"URLs", table.rows};
  EXPECT_EQ(read(xlsx.file_path), expect_ok(formats::build_xlsx_workbook(std::span(&sheet, 1))));
  // One file for each format, and nothing temporary left beside them.
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(UrlExportFileTest, UnknownFormatFailsBeforeAnyFileExists) {
  add_page("s1", "/a");
  for (const auto& [format, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "Unsupported URL overview export format: "},
           {"pdf", "Unsupported URL overview export format: pdf"}}) {
    const auto failed = results::export_url_overview(db(), {.scan_id = "s1"}, {.format = format});
    ASSERT_FALSE(failed.ok()) << format;
    EXPECT_EQ(failed.error(), error);
  }
  // The format has to be parsed before a file is created, or a failed call would leave an empty
  // one behind.
  EXPECT_TRUE(files().empty());
}

TEST_F(UrlExportFileTest, UnknownScanGivesTheHeaderLineAndTwoExportsTwoFiles) {
  // With no options given the export is a CSV with the default columns.
  const auto first = export_with({.scan_id = "no-such-scan"}, {});
  const auto second = export_with({.scan_id = "no-such-scan"}, {});
  EXPECT_EQ(first.row_count, 0);
  const std::string bytes = read(first.file_path);
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFURL,Status,Title,", 0), 0u);
  // One line end means the header stands alone.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
  // Both exports may run within the same second, so the time in the name is not enough: the second
  // must not overwrite the first.
  EXPECT_NE(first.file_path, second.file_path);
  EXPECT_EQ(read(second.file_path), bytes);
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(UrlExportFileTest, WriteFailureIsReturned) {
  // 50 titles of 2000 characters make at least 100000 bytes of CSV or HTML, far more than the
  // sink's 10000, so the failure comes in the middle of writing.
  for (int k = 0; k < 50; ++k) add_page("s1", "/p" + std::to_string(k), {{"title", std::string(2000, 'x')}});
  for (const auto format : {UrlExportFormat::csv, UrlExportFormat::xlsx, UrlExportFormat::xls}) {
    // A new sink for each format, because the count of written bytes is kept in the object.
    FailingSink sink(10000);
    const auto written = results::write_url_export(db(), {.scan_id = "s1"}, std::nullopt, format, sink);
    ASSERT_FALSE(written.ok());
    // The sink's own message must reach the caller unchanged from all three writers.
    EXPECT_EQ(written.error(), "No space left on device");
  }
}

}  // namespace
}  // namespace veldcrawl::commands::testing
