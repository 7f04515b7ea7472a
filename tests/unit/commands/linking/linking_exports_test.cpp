// The linking page exports: columns, cells, the three renderings and the written files.
#include "commands/linking/linking_exports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>

#include "base/app_root.hpp"
#include "commands/linking/page_figures.hpp"
#include "formats/xlsx.hpp"
#include "formats/zip.hpp"
#include "linking_test_support.hpp"

namespace veldcrawl::commands::linking {
namespace {

using storage::testing::expect_ok;
using testing::Link;
using testing::Page;
using Strings = std::vector<std::string>;

// Names are trimmed, repeats and unknown names are dropped, and the caller's order is kept. If
// nothing is left, the full set of 16 columns is used, so an export is not left without columns.
// Matching is by exact case: "URL" is unknown and, being alone, gives all 16.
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

// Writes the shortest digits that read back as the same number, without an exponent: 1.5e-12
// becomes 0.0000000000015, and a whole number gets no decimal point.
TEST(FormatExportReal, ShortestPositional) {
  const std::pair<double, std::string> cases[] = {
      {1e-7, "0.0000001"}, {0.0, "0"}, {1.0, "1"}, {0.25, "0.25"}, {0.1, "0.1"}, {1.5e-12, "0.0000000000015"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_export_real(value), expected);
}

// The title sets off three rules at once: the leading = calls for the formula guard, the quotes
// for CSV doubling and the angle brackets for HTML escapes. The PageRank is small enough that
// common number formatting would give it an exponent. Fields not set here show their defaults.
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
  // A missing title must give an empty cell, so that the later cells keep their columns.
  LinkingPageMetrics bare = sample_page();
  bare.title.reset();
  const Strings columns = {"url", "title", "http", "indexable", "pagerank", "contextual_delta"};
  // Row 0 of the table is the header in the chosen language. The cells stay raw: the guard and the
  // escapes belong to the writers, so one table can serve each format.
  const ExportTable english = build_linking_export_table({sample_page(), bare}, columns, "en");
  EXPECT_EQ(english[0], (Strings{"URL", "Title", "HTTP", "Indexable", "PageRank", "Contextual delta"}));
  EXPECT_EQ(english[1], (Strings{"https://site.localhost/a", "=1+1 \"q\" <b>", "", "false", "0.0000001", "-3"}));
  EXPECT_EQ(build_linking_export_table({}, Strings{"indexable", "diagnostic"}, "ru")[0],
            (Strings{"Индексируется", "Диагноз"}));

  // The file starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. The title is first given an apostrophe against being read as a formula, then its
  // quotes are doubled. The -3 of contextual_delta begins with a minus but stays unguarded, as it
  // is a number.
  const std::string csv = write_linking_export_csv(english, columns);
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF\"URL\",\"Title\",\"HTTP\",\"Indexable\",\"PageRank\",\"Contextual delta\"\n"
            "\"https://site.localhost/a\",\"'=1+1 \"\"q\"\" <b>\",\"\",\"false\",\"0.0000001\",\"-3\"\n"
            "\"https://site.localhost/a\",\"\",\"\",\"false\",\"0.0000001\",\"-3\"\n");
  // The HTML table guards the same cells as the CSV, then escapes them.
  const std::string html = write_linking_export_html_table(english, columns);
  EXPECT_TRUE(html.starts_with(R"(<html><head><meta charset="utf-8"></head><body><table border="1"><tr><td>URL</td>)"));
  EXPECT_NE(html.find("<td>'=1+1 &quot;q&quot; &lt;b&gt;</td>"), std::string::npos) << html;
  // Looks for the unguarded form too, so a title written a second time without its apostrophe
  // would be noticed.
  EXPECT_EQ(html.find("<td>=1+1"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>-3</td>"), std::string::npos) << html;
  EXPECT_TRUE(html.ends_with("</tr></table></body></html>"));
  EXPECT_EQ(html.find('\n'), std::string::npos);
}

// Points the app root at the test's own folder, so exports land there and can be counted and read.
// The scan has two pages, the second with a title that looks like a formula.
class LinkingExportTest : public testing::LinkingDatabase {
 protected:
  void SetUp() override {
    LinkingDatabase::SetUp();
    base::set_app_root_override(folder_.path());
    add_scan("s", "2026-01-01T00:00:00Z");
    const std::string home = add_page("s", {.path = "/", .depth = 0, .title = "Home"});
    add_page("s", {.path = "/a", .title = "=1+1"});
    add_link("s", {.from = home, .to_path = "/a"});
    // Comes after the pages and links, since the graph is built from them.
    build_graph("s");
  }
  // The override outlives the test object, so it is cleared here; otherwise later tests in the
  // same process would still write below this folder.
  void TearDown() override { base::set_app_root_override(std::nullopt); }

  codecs::ExportFileSummary run(codecs::LinkingExportOptions options) {
    codecs::LinkingPageListQuery query;
    query.project_id = "p1";
    query.limit = 1;  // ignored: every selected page is written
    return expect_ok(export_internal_linking_pages(db(), query, options));
  }
  // Opened as binary so that the bytes, line ends included, come back as they were written.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
};

// The format name is trimmed and its case ignored, so " XLSX " gives an .xlsx file. A workbook is
// a ZIP archive, hence the PK at its start.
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
  // The title column is headed Title in Russian too, so only the choice of columns shows in this
  // header. The rows follow with the home page first and the guarded title second.
  const auto xls = run({std::string("xls"), Strings{"title"}, std::string("ru")});
  EXPECT_EQ(read(xls.file_path),
            R"(<html><head><meta charset="utf-8"></head><body><table border="1"><tr><td>Title</td></tr>)"
            R"(<tr><td>Home</td></tr><tr><td>'=1+1</td></tr></table></body></html>)");
}

// The message repeats the trimmed format, so a format of two spaces leaves nothing after the
// colon. A project without a scan gives the error of the page query unchanged.
TEST_F(LinkingExportTest, RefusesOtherFormatsAndPassesQueryErrors) {
  codecs::LinkingPageListQuery query;
  query.project_id = "p1";
  EXPECT_EQ(export_internal_linking_pages(db(), query, {std::string("json"), std::nullopt, std::nullopt}).error(),
            "Unsupported internal linking export format: json");
  EXPECT_EQ(export_internal_linking_pages(db(), query, {std::string("  "), std::nullopt, std::nullopt}).error(),
            "Unsupported internal linking export format: ");
  query.project_id = "other";
  EXPECT_EQ(export_internal_linking_pages(db(), query, {}).error(), "No completed scan");
  // None of the refused exports may create the folder, so the checks have to come before anything
  // is written to disk.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "Reports" / "Exports"));
}

// Has an independent reader open the workbook, which shows more than reading it with the project's
// own code. The test is skipped where Python or openpyxl is not installed.
TEST_F(LinkingExportTest, OpenpyxlReadsTheSheet) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const auto file = run({std::string("xlsx"), Strings{"url", "title"}, std::nullopt});
  const std::string script = folder_.path().string() + "/read.py";
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before Python starts.
  std::ofstream(script) << "import sys, openpyxl\n"
                           "wb = openpyxl.load_workbook(sys.argv[1])\n"
                           "ws = wb['Internal linking']\n"
                           "print('|'.join(str(c.value) for row in ws.iter_rows() for c in row))\n";
  const std::string out = folder_.path().string() + "/out.txt";
  const std::string err = folder_.path().string() + "/err.txt";
  const std::string command = "/usr/bin/python3 " + script + " '" + file.file_path + "' > " + out + " 2> " + err;
  // Only a missing module skips the test. After any other failure of the script, the comparison
  // below fails, because the output is not the expected line.
  if (std::system(command.c_str()) != 0 && read(err).find("No module named") != std::string::npos) {
    GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  // The workbook holds =1+1 without the apostrophe that the CSV and HTML files put before it.
  EXPECT_EQ(read(out), "URL|Title|https://site.localhost/|Home|https://site.localhost/a|=1+1\n");
}

// The scan above with 1,500 more pages, enough for every writer to hand its buffer on many times,
// with titles the formula guard, the CSV quoting and the XML and HTML escapes each change, and one
// page that is not HTML.
class LargeLinkingExportTest : public LinkingExportTest {
 protected:
  void SetUp() override {
    LinkingExportTest::SetUp();
    // The base SetUp keeps the id of its home page in a local variable, so the id is spelled out
    // here: the scan, a colon and the path.
    const std::string home = "s:/";
    // The 13 titles are used in turn by k modulo 13; the entry without a value gives pages that
    // have no title.
    const std::vector<std::optional<std::string>> titles = {
        "=SUM(A1:A9)", "+1 more", "-dash", "@handle", "\tTab", "'=already", "say \"hi\" & <b>", "Привет, мир",
        "two\nlines", "-5", "2e10", std::nullopt, "plain, with a comma"};
    // Adds bulk to each title so that the writers' buffers fill often. It follows the title, so
    // the leading character that calls for the guard stays first.
    const std::string padding(90, 'x');
    for (int k = 1; k <= 1500; ++k) {
      const auto& title = titles[static_cast<std::size_t>(k) % titles.size()];
      // Every seventh page has a path beginning with "/=p", which makes 214 of the 1500. The
      // search for "=p" in the test below finds just these.
      const std::string path = (k % 7 == 0 ? "/=p" : "/p") + std::to_string(k);
      const std::string id =
          add_page("s", {.path = path,
                         .depth = 1 + k % 5,
                         .title = title ? std::optional<std::string>(*title + " " + padding) : std::nullopt,
                         .status_code = k % 11 == 0 ? std::optional<std::int64_t>() : 200,
                         .indexable = k % 3 == 0 ? 0 : 1});
      // Placements alternate between main and footer, and every fourth page links back to the home
      // page, every second of those links being nofollow. The figures therefore differ between
      // pages.
      add_link("s", {.from = home, .to_path = path, .placement = k % 2 == 0 ? "main" : "footer"});
      if (k % 4 == 0) add_link("s", {.from = id, .to_path = "/", .placement = "nav", .nofollow = k % 8 == 0});
    }
    add_page("s", {.path = "/logo.png", .content_type = "image/png"});
    build_graph("s");  // again, over the new pages
  }
};

// The cells of the first worksheet's rows, read back from the workbook's XML.
std::vector<Strings> read_xlsx_rows(const std::string& workbook) {
  // A workbook that can't be opened is reported as a failure and gives no rows, so the caller's
  // comparison fails as well without touching a missing archive.
  const auto reader = formats::ZipReader::open(workbook);
  EXPECT_TRUE(reader.ok());
  if (!reader.ok()) return {};
  std::string sheet;
  for (std::size_t k = 0; k < reader->entries().size(); ++k) {
    if (reader->entries()[k].name == "xl/worksheets/sheet1.xml") sheet = reader->read(k).value();
  }
  // Decodes in a single pass from left to right and does not look at its own output again.
  // "&amp;lt;" thus becomes "&lt;" and not "<". An ampersand that starts none of the five entities
  // is copied as it is.
  const auto unescape = [](std::string_view text) {
    const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
      bool replaced = false;
      for (const auto& [entity, character] : entities) {
        if (text.substr(pos, entity.size()) == entity) {
          out.push_back(character);
          pos += entity.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) out.push_back(text[pos++]);
    }
    return out;
  };
  std::vector<Strings> rows;
  for (std::size_t row = sheet.find("<row "); row != std::string::npos; row = sheet.find("<row ", row + 1)) {
    const std::size_t row_end = sheet.find("</row>", row);
    Strings& cells = rows.emplace_back();
    // Stops at the end of the row; when no further cell is found, npos is not below row_end
    // either, which ends the loop. Cell text can't be mistaken for a tag, as its angle brackets
    // are escaped. An empty cell must still have its <t> element to be counted.
    for (std::size_t t = sheet.find("<t>", row); t < row_end; t = sheet.find("<t>", t + 1)) {
      cells.push_back(unescape(std::string_view(sheet).substr(t + 3, sheet.find("</t>", t) - t - 3)));
    }
  }
  return rows;
}

// The list's rows for the query, paged through 200 at a time, as JSON.
std::vector<std::string> listed_json(storage::DatabasePool& db, codecs::LinkingPageListQuery query) {
  std::vector<std::string> out;
  query.limit = 200;
  // The loop has no condition of its own and returns once the page reaches the total. With 1502
  // rows the last offset is 1400, so eight calls are made; a query with no rows returns after the
  // first.
  for (query.offset = 0;; query.offset = *query.offset + 200) {
    const LinkingPageListResult page = expect_ok(query_linking_pages(db, query));
    for (const LinkingPageMetrics& row : page.items) serialize_linking_page(row, out.emplace_back());
    if (*query.offset + 200 >= page.total) return out;
  }
}

// Each export file holds the bytes the whole table renders to in memory: the header, every
// selected page in the list's order and the guard and escapes of each format; the workbook's cells
// read back are the table's. An export before any list call reads the rows from the database and
// keeps no figures; one after it answers from the figures the list kept: the same bytes, and the
// list's own rows.
TEST_F(LargeLinkingExportTest, StreamedFilesHoldTheBytesOfTheWholeTable) {
  // One export to compare: the options of the file together with the sorting and search of the
  // page query.
  struct Case {
    std::string format;
    std::optional<Strings> columns;
    std::string language;
    std::optional<std::string> sort_by;
    std::optional<std::string> search;
  };
  const Case cases[] = {
      {"csv", std::nullopt, "en", std::nullopt, std::nullopt},
      {"csv", Strings{"title", "url", "pagerank"}, "ru", "pagerank", std::nullopt},
      {"csv", std::nullopt, "en", std::nullopt, "no-such-page"},
      {"xls", std::nullopt, "ru", std::nullopt, std::nullopt},
      {"xls", Strings{"title", "diagnostic"}, "en", "totalInlinks", std::nullopt},
      {"xlsx", std::nullopt, "en", std::nullopt, std::nullopt},
      {"xlsx", Strings{"url", "title", "http"}, "ru", "pagerank", "=p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.language + " " + c.sort_by.value_or("-") + " " + c.search.value_or("-"));
    codecs::LinkingPageListQuery query;
    query.project_id = "p1";
    query.sort_by = c.sort_by;
    query.sort_direction = std::string("desc");
    query.search = c.search;
    // Each case starts with a rebuilt graph, because the list call of the case before has kept
    // figures for the old one. Without this the first export would not take the path through the
    // database.
    build_graph("s");  // no figures kept for the scan's new graph
    const auto file = expect_ok(export_internal_linking_pages(db(), query, {c.format, c.columns, c.language}));
    // Has to be checked before listed_json runs, since the list call is what keeps the figures.
    EXPECT_EQ(expect_ok(kept_scan_linking_figures(db(), "s")), nullptr);
    std::vector<LinkingPageMetrics> pages;
    expect_ok(for_each_linking_page(db(), query, [&](LinkingPageMetrics&& page) -> Result<void> {
      pages.push_back(std::move(page));
      return base::ok();
    }));
    // The full count is the 1500 pages plus the two of the base fixture; the PNG page is left out.
    // The search "=p" gives 1500 / 7, rounded down to 214, and "no-such-page" gives none, which
    // leaves a file with only its header.
    EXPECT_EQ(pages.size(), c.search ? (c.search == "=p" ? 214u : 0u) : 1502u);
    std::vector<std::string> json;
    for (const LinkingPageMetrics& page : pages) serialize_linking_page(page, json.emplace_back());
    // Comparing the serialized text covers the order of the rows and every field the list sends.
    EXPECT_EQ(json, listed_json(db(), query));
    EXPECT_NE(expect_ok(kept_scan_linking_figures(db(), "s")), nullptr);
    const Strings columns = resolve_linking_export_columns(c.columns);
    const ExportTable table = build_linking_export_table(pages, columns, c.language);

    EXPECT_EQ(file.row_count, static_cast<std::int64_t>(pages.size()));
    const std::string bytes = read(file.file_path);
    // The same export again, now with figures kept by the list. It must give the same bytes, so
    // the two ways of getting the rows may not differ even in rounding or order.
    const auto kept = expect_ok(export_internal_linking_pages(db(), query, {c.format, c.columns, c.language}));
    EXPECT_EQ(read(kept.file_path), bytes);
    if (c.format == "csv") {
      EXPECT_EQ(bytes, write_linking_export_csv(table, columns));
    } else if (c.format == "xls") {
      EXPECT_EQ(bytes, write_linking_export_html_table(table, columns));
    } else {
      const formats::XlsxSheet sheet{"Internal linking", table};
      // The archive is compared byte for byte, so a value that varies between writes, such as a
      // time stamp, would break this check.
      EXPECT_EQ(bytes, formats::build_xlsx_workbook(std::span(&sheet, 1)).value());
      // The cells must equal the raw table, which also shows that titles go into the workbook
      // without the formula guard.
      EXPECT_EQ(read_xlsx_rows(bytes), table);
    }
  }
  // Nothing but the published files is left in the folder.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "Reports" / "Exports")) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("internal-linking-")) << entry.path();
    ++files;
  }
  // Each case exports twice, so 7 cases leave 14 files. A temporary file left behind would raise
  // the count or fail the name check.
  EXPECT_EQ(files, 2 * static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace veldcrawl::commands::linking
