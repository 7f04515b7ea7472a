#include "commands/results/url_export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using results::UrlExportFormat;
using Rows = std::vector<std::vector<std::string>>;

TEST(UrlExportFormat, ParsesTrimmedAnyCaseOrFails) {
  struct Case {
    std::optional<std::string> text;
    std::optional<UrlExportFormat> format;
    std::string error;
  };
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
      ASSERT_TRUE(parsed.ok()) << c.text.value_or("(none)");
      EXPECT_EQ(*parsed, *c.format);
    } else {
      ASSERT_FALSE(parsed.ok()) << *c.text;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  EXPECT_EQ(results::url_export_extension(UrlExportFormat::xls), "xls");
  EXPECT_EQ(results::url_export_extension(UrlExportFormat::xlsx), "xlsx");
  EXPECT_EQ(results::url_export_extension(UrlExportFormat::csv), "csv");
}

TEST(UrlExportHtmlTable, EscapesEveryCellOnce) {
  const Rows rows = {{"Title", "URL"}, {"<b>&'", "&amp;"}, {"say \"hi\"", ""}};
  const std::string html = results::write_url_export_html_table(rows);
  const std::string head = "<html><head><meta charset=\"utf-8\"></head><body><table border=\"1\">";
  EXPECT_EQ(head.size(), 65u);
  EXPECT_EQ(html, head +
                      "<tr><td>Title</td><td>URL</td></tr><tr><td>&lt;b&gt;&amp;&#39;</td><td>&amp;amp;</td></tr>"
                      "<tr><td>say &quot;hi&quot;</td><td></td></tr></table></body></html>");
}

class UrlExportRowsTest : public UrlTableDatabase {
 protected:
  results::UrlExportTable rows(codecs::UrlListQuery query, std::optional<std::vector<std::string>> columns) {
    return expect_ok(results::url_export_rows(db(), query, columns));
  }
};

TEST_F(UrlExportRowsTest, ExportsEveryMatchingPageWithoutPaging) {
  for (int k = 0; k < 80; ++k) add_page("s1", "/p" + std::to_string(100 + k), {{"status_code", 200}});
  add_page("s1", "/logo.png", {{"content_type", "image/png"}});
  const auto table = rows({.scan_id = "s1", .limit = 25, .offset = 50}, std::nullopt);
  EXPECT_EQ(table.row_count, 80);
  ASSERT_EQ(table.rows.size(), 81u);
  ASSERT_EQ(table.rows[0].size(), 30u);
  EXPECT_EQ(table.rows[0][0], "URL");
  EXPECT_EQ(table.rows[0][29], "Crawled at");
  for (const auto& row : table.rows) EXPECT_EQ(row.size(), 30u);
}

TEST_F(UrlExportRowsTest, UnknownScanGivesTheHeaderAlone) {
  add_page("s1", "/a");
  const auto table = rows({.scan_id = "no-such-scan"}, std::vector<std::string>{"title", "url"});
  EXPECT_EQ(table.row_count, 0);
  EXPECT_EQ(table.rows, (Rows{{"Title", "URL"}}));
}

TEST_F(UrlExportRowsTest, HonoursEveryTableFilterAndItsOrder) {
  const std::string with_issue = add_page("s1", "/b", {{"title", "=HYPERLINK(\"x\")"}, {"inlinks_count", -5}});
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
  ASSERT_EQ(ascending.rows.size(), 4u);
  EXPECT_EQ(ascending.rows[1][0], base + "/a");
  EXPECT_EQ(ascending.rows[3][0], base + "/c");
  EXPECT_EQ(descending.rows[1][0], base + "/c");
  EXPECT_EQ(rows({.scan_id = "s1", .found_in_sitemap = true}, cols).row_count, 0);
  EXPECT_EQ(rows({.scan_id = "s1", .structure_node_key = "/b/"}, cols).row_count, 1);
}

TEST_F(UrlExportRowsTest, VisitorFailureEndsTheRun) {
  add_page("s1", "/a");
  add_page("s1", "/b");
  int calls = 0;
  const auto run = results::for_each_url_export_row(db(), {.scan_id = "s1"}, std::nullopt,
                                                    [&](std::span<const std::string>) -> Result<void> {
                                                      if (++calls == 2) return base::fail("disk full");
                                                      return base::ok();
                                                    });
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "disk full");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace veldcrawl::commands::testing
