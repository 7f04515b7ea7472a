// The linking page exports: columns, cells, the three renderings and the written files.
#include "commands/linking/linking_exports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/app_root.hpp"
#include "linking_test_support.hpp"

namespace veldcrawl::commands::linking {
namespace {

using storage::testing::expect_ok;
using testing::Link;
using testing::Page;
using Strings = std::vector<std::string>;

TEST(ResolveLinkingExportColumns, Table) {
  EXPECT_EQ(resolve_linking_export_columns(Strings{"pagerank", " url ", "pagerank", "bogus"}),
            (Strings{"pagerank", "url"}));
  EXPECT_EQ(resolve_linking_export_columns(Strings{"bogus"}).size(), 16u);
  EXPECT_EQ(resolve_linking_export_columns(Strings{}).size(), 16u);
  const Strings all = resolve_linking_export_columns(std::nullopt);
  EXPECT_EQ(all.front(), "url");
  EXPECT_EQ(all.back(), "sitewide_delta");
  EXPECT_EQ(resolve_linking_export_columns(Strings{"URL"}).size(), 16u);
}

TEST(FormatExportReal, ShortestPositional) {
  const std::pair<double, std::string> cases[] = {
      {1e-7, "0.0000001"}, {0.0, "0"}, {1.0, "1"}, {0.25, "0.25"}, {0.1, "0.1"}, {1.5e-12, "0.0000000000015"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_export_real(value), expected);
}

LinkingPageMetrics sample_page() {
  LinkingPageMetrics page;
  page.url = "https://site.localhost/a";
  page.title = "=1+1 \"q\" <b>";
  page.priority = "key";
  page.pagerank = 1e-7;
  page.diagnostic = "weak";
  page.contextual_delta = -3;
  return page;
}

TEST(LinkingExportTable, HeadersCellsAndRenderings) {
  LinkingPageMetrics bare = sample_page();
  bare.title.reset();
  const Strings columns = {"url", "title", "http", "indexable", "pagerank", "contextual_delta"};
  const ExportTable english = build_linking_export_table({sample_page(), bare}, columns, "en");
  EXPECT_EQ(english[0], (Strings{"URL", "Title", "HTTP", "Indexable", "PageRank", "Contextual delta"}));
  EXPECT_EQ(english[1], (Strings{"https://site.localhost/a", "=1+1 \"q\" <b>", "", "false", "0.0000001", "-3"}));
  EXPECT_EQ(build_linking_export_table({}, Strings{"indexable", "diagnostic"}, "ru")[0],
            (Strings{"Индексируется", "Диагноз"}));

  const std::string csv = write_linking_export_csv(english, columns);
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF\"URL\",\"Title\",\"HTTP\",\"Indexable\",\"PageRank\",\"Contextual delta\"\n"
            "\"https://site.localhost/a\",\"'=1+1 \"\"q\"\" <b>\",\"\",\"false\",\"0.0000001\",\"-3\"\n"
            "\"https://site.localhost/a\",\"\",\"\",\"false\",\"0.0000001\",\"-3\"\n");
  // The HTML table guards the same cells as the CSV, then escapes them.
  const std::string html = write_linking_export_html_table(english, columns);
  EXPECT_TRUE(html.starts_with(R"(<html><head><meta charset="utf-8"></head><body><table border="1"><tr><td>URL</td>)"));
  EXPECT_NE(html.find("<td>'=1+1 &quot;q&quot; &lt;b&gt;</td>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<td>=1+1"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>-3</td>"), std::string::npos) << html;
  EXPECT_TRUE(html.ends_with("</tr></table></body></html>"));
  EXPECT_EQ(html.find('\n'), std::string::npos);
}

class LinkingExportTest : public testing::LinkingDatabase {
 protected:
  void SetUp() override {
    LinkingDatabase::SetUp();
    base::set_app_root_override(folder_.path());
    add_scan("s", "2026-01-01T00:00:00Z");
    const std::string home = add_page("s", {.path = "/", .depth = 0, .title = "Home"});
    add_page("s", {.path = "/a", .title = "=1+1"});
    add_link("s", {.from = home, .to_path = "/a"});
    build_graph("s");
  }
  void TearDown() override { base::set_app_root_override(std::nullopt); }

  codecs::ExportFileSummary run(codecs::LinkingExportOptions options) {
    codecs::LinkingPageListQuery query;
    query.project_id = "p1";
    query.limit = 1;  // ignored: every selected page is written
    return expect_ok(export_internal_linking_pages(db(), query, options));
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
};

TEST_F(LinkingExportTest, WritesNewFilesInTheExportsFolder) {
  const auto first = run({std::string(" XLSX "), std::nullopt, std::nullopt});
  EXPECT_EQ(first.row_count, 2);
  EXPECT_TRUE(first.file_name.starts_with("internal-linking-")) << first.file_name;
  EXPECT_TRUE(first.file_name.ends_with(".xlsx"));
  EXPECT_EQ(std::filesystem::path(first.file_path).parent_path(), folder_.path() / "Reports" / "Exports");
  EXPECT_TRUE(first.file_url.starts_with("file:///"));
  EXPECT_EQ(read(first.file_path).substr(0, 2), "PK");

  const auto a = run({std::string("csv"), std::nullopt, std::nullopt});
  const auto b = run({std::string("csv"), std::nullopt, std::nullopt});
  EXPECT_NE(a.file_path, b.file_path);  // two exports in one second still give two files
  const std::string csv = read(a.file_path);
  EXPECT_NE(csv.find("\"'=1+1\""), std::string::npos);
  const auto xls = run({std::string("xls"), Strings{"title"}, std::string("ru")});
  EXPECT_EQ(read(xls.file_path),
            R"(<html><head><meta charset="utf-8"></head><body><table border="1"><tr><td>Title</td></tr>)"
            R"(<tr><td>Home</td></tr><tr><td>'=1+1</td></tr></table></body></html>)");
}

TEST_F(LinkingExportTest, RefusesOtherFormatsAndPassesQueryErrors) {
  codecs::LinkingPageListQuery query;
  query.project_id = "p1";
  EXPECT_EQ(export_internal_linking_pages(db(), query, {std::string("json"), std::nullopt, std::nullopt}).error(),
            "Unsupported internal linking export format: json");
  EXPECT_EQ(export_internal_linking_pages(db(), query, {std::string("  "), std::nullopt, std::nullopt}).error(),
            "Unsupported internal linking export format: ");
  query.project_id = "other";
  EXPECT_EQ(export_internal_linking_pages(db(), query, {}).error(), "No completed scan");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "Reports" / "Exports"));
}

TEST_F(LinkingExportTest, OpenpyxlReadsTheSheet) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const auto file = run({std::string("xlsx"), Strings{"url", "title"}, std::nullopt});
  const std::string script = folder_.path().string() + "/read.py";
  std::ofstream(script) << "import sys, openpyxl\n"
                           "wb = openpyxl.load_workbook(sys.argv[1])\n"
                           "ws = wb['Internal linking']\n"
                           "print('|'.join(str(c.value) for row in ws.iter_rows() for c in row))\n";
  const std::string out = folder_.path().string() + "/out.txt";
  const std::string err = folder_.path().string() + "/err.txt";
  const std::string command = "/usr/bin/python3 " + script + " '" + file.file_path + "' > " + out + " 2> " + err;
  if (std::system(command.c_str()) != 0 && read(err).find("No module named") != std::string::npos) {
    GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  EXPECT_EQ(read(out), "URL|Title|https://site.localhost/|Home|https://site.localhost/a|=1+1\n");
}

}  // namespace
}  // namespace veldcrawl::commands::linking
