// The summary PDF against its golden bytes, its fixed object offsets, the list limits and the
// 48-line cut, escaping, and qpdf and pdftotext reading it back; and the report workbook's five
// sheets read back by openpyxl.
#include "commands/reports/summary_pdf.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/reports/workbook.hpp"
#include "formats/formats_test_support.hpp"
#include "shown_urls.hpp"

namespace veldcrawl::commands::reports {
namespace {

using formats::testing::read_file;
using formats::testing::run;
using formats::testing::ScratchFolder;
using formats::testing::write_file;
using nlohmann::json;
using namespace testing;

ReportPackage sample_package() {
  ReportPackage package;
  package.scan = {"s-1", "completed", 12, 10, 1, "Shop (main) \\ site", "https://shop.localhost/"};
  package.status_distribution = {{"200", 8}, {"404", 1}, {"ERR", 1}};
  package.issue_groups = {{"critical", "missing_title", "Missing title", "Add a title.", "high", "low", "urgent", 3,
                           4, 84, 26, 100}};
  package.technical_tasks = {{"Fix: Missing title (3 pages)",
                              "Priority urgent.",
                              "SEO/content",
                              "urgent",
                              {"Every page has a title.", "b", "c"},
                              {"https://shop.localhost/a", "https://shop.localhost/b"},
                              100,
                              84,
                              26}};
  package.critical_urls = {{"https://shop.localhost/a", "Missing title", "200"}, {"", "Scan issue", ""}};
  package.generated_at = "2026-03-05T10:00:00+00:00";
  package.prepared_by = "Агентство";
  package.template_texts = report_template_texts(std::nullopt);
  package.severity_counts = {1, 0, 0, 1};
  package.health_score = 95;
  return package;
}

// The offsets the cross-reference table gives for objects 1 to 5.
std::vector<std::size_t> xref_offsets(const std::string& pdf) {
  std::vector<std::size_t> offsets;
  std::size_t at = pdf.find("0000000000 65535 f \n");
  for (int i = 0; i < 5 && at != std::string::npos; ++i) {
    at += 20;
    offsets.push_back(std::stoul(pdf.substr(at, 10)));
  }
  return offsets;
}

TEST(SummaryPdf, MatchesTheGoldenFileWithItsFixedOffsets) {
  const std::string pdf = write_summary_pdf(sample_package());
  EXPECT_EQ(pdf, read_file(std::string(VELDCRAWL_FIXTURES) + "/reports/summary.pdf"));
  EXPECT_EQ(xref_offsets(pdf), (std::vector<std::size_t>{19, 68, 125, 251, 321}));
  for (int object = 1; object <= 5; ++object) {
    const std::size_t offset = xref_offsets(pdf)[static_cast<std::size_t>(object - 1)];
    EXPECT_EQ(pdf.substr(offset, 8), std::to_string(object) + " 0 obj\n");
  }
  const std::size_t startxref = pdf.rfind("startxref\n");
  EXPECT_EQ(std::stoul(pdf.substr(startxref + 10)), pdf.find("xref\n0 6\n"));
  EXPECT_NE(pdf.find("(SEO Audit Report: Shop \\(main\\) \\\\ site) Tj\nT*\n"), std::string::npos);
  EXPECT_NE(pdf.find("(Prepared by: " + std::string(9, '?') + ") Tj"), std::string::npos);
  EXPECT_NE(pdf.find("(Prepared for: -) Tj"), std::string::npos);
  EXPECT_EQ(pdf.find("Note: "), std::string::npos);

  ScratchFolder folder;
  write_file(folder.path() / "s.pdf", pdf);
  EXPECT_EQ(run("qpdf --check '" + (folder.path() / "s.pdf").string() + "' > /dev/null 2>&1"), 0);
  ASSERT_EQ(run("pdftotext -layout '" + (folder.path() / "s.pdf").string() + "' '" +
                (folder.path() / "s.txt").string() + "'"),
            0);
  const std::string text = read_file(folder.path() / "s.txt");
  EXPECT_NE(text.find("SEO Audit Report: Shop (main) \\ site"), std::string::npos);
  EXPECT_NE(text.find("[urgent 100] impact 84 / effort 26 - Missing title (3 pages) - Add a title."),
            std::string::npos);
  EXPECT_NE(text.find("200 | Missing title | https://shop.localhost/a"), std::string::npos);
}

TEST(SummaryPdf, ListsAreCutAndTheLinesStopAtFortyEight) {
  ReportPackage package = sample_package();
  package.issue_groups.resize(9, package.issue_groups[0]);
  package.technical_tasks.resize(7, package.technical_tasks[0]);
  package.critical_urls.resize(11, package.critical_urls[0]);
  package.report_note = "Thanks";
  package.prepared_for = "Client";
  const std::vector<std::string> lines = summary_pdf_lines(package);
  // 14 head lines, 3 statuses, 2 + 8 groups, 2 + 6 tasks, 2 + 10 URLs, 2 note lines.
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_EQ(lines[3], "Prepared for: Client");
  EXPECT_EQ(lines[11], empty_report_notice(package.severity_counts, 10));
  EXPECT_EQ(lines[47], "");
  EXPECT_EQ(lines[48], "Note: Thanks");
  const std::string pdf = write_summary_pdf(package);
  EXPECT_EQ(pdf.find("Note: Thanks"), std::string::npos);
  std::size_t shown = 0;
  for (std::size_t at = pdf.find(") Tj\nT*\n"); at != std::string::npos; at = pdf.find(") Tj\nT*\n", at + 1)) ++shown;
  EXPECT_EQ(shown, 48u);
  EXPECT_EQ(xref_offsets(pdf), (std::vector<std::size_t>{19, 68, 125, 251, 321}));
  ScratchFolder folder;
  write_file(folder.path() / "s.pdf", pdf);
  EXPECT_EQ(run("qpdf --check '" + (folder.path() / "s.pdf").string() + "' > /dev/null 2>&1"), 0);
}

// The words pdftotext reads from the page with their boxes, in reading order.
struct PdfWord {
  double x_min = 0;
  double x_max = 0;
  std::string text;
};
std::vector<PdfWord> pdf_words(const std::string& pdf) {
  ScratchFolder folder;
  write_file(folder.path() / "s.pdf", pdf);
  EXPECT_EQ(run("pdftotext -bbox '" + (folder.path() / "s.pdf").string() + "' '" + (folder.path() / "s.html").string() +
                "'"),
            0);
  const std::string html = read_file(folder.path() / "s.html");
  std::vector<PdfWord> words;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const auto number = [&](std::string_view name) {
      const std::size_t from = html.find(std::string(name) + "=\"", at) + name.size() + 2;
      return std::stod(html.substr(from, html.find('"', from) - from));
    };
    const std::size_t open = html.find('>', at) + 1;
    words.push_back({number("xMin"), number("xMax"), html.substr(open, html.find("</word>", open) - open)});
  }
  return words;
}

TEST(SummaryPdf, LongLinesWrapBetweenThePageMargins) {
  ReportPackage package = sample_package();
  std::string recommendation;
  for (int i = 0; i < 12; ++i) recommendation += "Rewrite the page title so that it names the product ";
  recommendation.pop_back();
  package.issue_groups[0].recommendation = recommendation;
  const std::string url = "https://shop.localhost/" + std::string(180, 'w') + "/" + std::string(120, 'M');
  package.critical_urls[0].url = url;
  const std::string pdf = write_summary_pdf(package);

  const std::vector<PdfWord> words = pdf_words(pdf);
  ASSERT_FALSE(words.empty());
  std::string joined;
  for (const PdfWord& word : words) {
    // Between x 50 and the right margin at 562 of the 612-point page, measured by the reader.
    EXPECT_GE(word.x_min, 49.5) << word.text;
    EXPECT_LE(word.x_max, 562.5) << word.text;
    joined += word.text;
  }
  // Nothing is lost by the wrapping: the unbroken URL and every word of the long text are there.
  EXPECT_NE(joined.find(url), std::string::npos);
  std::string squeezed = recommendation;
  std::erase(squeezed, ' ');
  EXPECT_NE(joined.find(squeezed), std::string::npos);
  std::size_t shown = 0;
  for (std::size_t at = pdf.find(") Tj\nT*\n"); at != std::string::npos; at = pdf.find(") Tj\nT*\n", at + 1)) ++shown;
  EXPECT_LE(shown, 48u);
  ScratchFolder folder;
  write_file(folder.path() / "s.pdf", pdf);
  EXPECT_EQ(run("qpdf --check '" + (folder.path() / "s.pdf").string() + "' > /dev/null 2>&1"), 0);
}

TEST(SummaryPdf, WrappingCutsAtSpacesAndCutsAWordWiderThanTheLine) {
  // "a" is 556/1000 em wide: 83 of them fit in 512 pt at 11 pt, a continued line holds two spaces
  // (278 each) and 82.
  EXPECT_EQ(wrap_summary_pdf_line(std::string(200, 'a')),
            (std::vector<std::string>{std::string(83, 'a'), "  " + std::string(82, 'a'), "  " + std::string(35, 'a')}));
  EXPECT_EQ(wrap_summary_pdf_line(""), std::vector<std::string>{""});
  EXPECT_EQ(wrap_summary_pdf_line("  200: 8"), std::vector<std::string>{"  200: 8"});
  // Every character outside printable ASCII prints as "?" (556) and is measured so.
  std::string cyrillic;
  for (int i = 0; i < 84; ++i) cyrillic += "ж";
  const auto cut = wrap_summary_pdf_line(cyrillic);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 83u * 2);

  std::string line = "  [urgent 100] impact 84 / effort 26 -";
  for (int i = 0; i < 30; ++i) line += " Missing title";
  const std::vector<std::string> pieces = wrap_summary_pdf_line(line);
  ASSERT_GT(pieces.size(), 1u);
  std::string again = pieces[0];
  EXPECT_TRUE(pieces[0].starts_with("  ["));
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // Continued lines are indented two spaces further and no line ends in a space.
    EXPECT_TRUE(pieces[i].starts_with("    ") && pieces[i][4] != ' ') << pieces[i];
    again += " " + pieces[i].substr(4);
  }
  for (const std::string& piece : pieces) EXPECT_FALSE(piece.ends_with(' ')) << piece;
  EXPECT_EQ(again, line);
}

TEST(SummaryPdf, AnEmptyScanKeepsItsHeadingsAndTheEmptyScanNote) {
  ReportPackage package;
  package.scan = {"s-0", "completed", 0, 0, 0, "Пусто", "https://empty.localhost/"};
  package.prepared_by = "Veldcrawl";
  package.template_texts = report_template_texts(std::nullopt);
  const std::vector<std::string> lines = summary_pdf_lines(package);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[11], empty_report_notice({}, 0));
  EXPECT_EQ(lines[13], "HTTP status distribution");
  EXPECT_EQ(lines[15], "Top issues");
  EXPECT_EQ(lines[19], "Critical URLs");
  const std::string pdf = write_summary_pdf(package);
  EXPECT_NE(pdf.find("(SEO Audit Report: " + std::string(5, '?') + ") Tj"), std::string::npos);
  ScratchFolder folder;
  write_file(folder.path() / "s.pdf", pdf);
  EXPECT_EQ(run("qpdf --check '" + (folder.path() / "s.pdf").string() + "' > /dev/null 2>&1"), 0);
}

// Helvetica prints no Greek letter: the readable form would print as a row of "?", so the summary
// PDF keeps the stored URLs, whose escapes still name the page.
TEST(SummaryPdf, UrlsKeepTheStoredFormItsFontCanPrint) {
  ReportPackage package = sample_package();
  package.scan.start_url = kGreekHostStored;
  package.critical_urls = {{std::string(kGreekPathStored), "Missing title", "200"}};
  const std::vector<std::string> lines = summary_pdf_lines(package);
  EXPECT_EQ(lines[1], "Start URL: " + std::string(kGreekHostStored));
  EXPECT_EQ(lines.back(), "  200 | Missing title | " + std::string(kGreekPathStored));
  std::string joined;
  for (const PdfWord& word : pdf_words(write_summary_pdf(package))) joined += word.text;
  EXPECT_NE(joined.find(kGreekPathStored), std::string::npos) << joined;
  EXPECT_NE(joined.find(kGreekHostStored), std::string::npos) << joined;
}

json workbook_sheets(const ReportPackage& package) {
  ScratchFolder folder;
  const std::string text = formats::testing::openpyxl_cells(folder, write_report_workbook(package).value());
  EXPECT_FALSE(text.starts_with("ERROR")) << text;
  return json::parse(text)["sheets"];
}

TEST(ReportWorkbook, FiveSheetsOfTextInOrder) {
  const json sheets = workbook_sheets(sample_package());
  ASSERT_EQ(sheets.size(), 5u);
  std::vector<std::string> names;
  for (const auto& sheet : sheets) names.push_back(sheet[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Summary", "Status", "Top issues", "Technical tasks", "Critical URLs"}));
  const json& summary = sheets[0][1];
  ASSERT_EQ(summary.size(), 17u);
  EXPECT_EQ(summary[0], json::parse(R"(["Metric", "Value"])"));
  EXPECT_EQ(summary[7], json::parse(R"(["Prepared for", ""])"));
  EXPECT_EQ(summary[8], json::parse(R"(["Health score", "95"])"));
  EXPECT_EQ(summary[16][0], "Summary");
  EXPECT_EQ(summary[16][1], empty_report_notice({1, 0, 0, 1}, 10));
  EXPECT_EQ(sheets[1][1], json::parse(R"([["Status", "Count"], ["200", "8"], ["404", "1"], ["ERR", "1"]])"));
  EXPECT_EQ(sheets[2][1][1], json::parse(R"(["100", "urgent", "84", "high", "4", "26", "low", "critical",
      "missing_title", "Missing title", "3", "Add a title."])"));
  EXPECT_EQ(sheets[3][1][1][7], "Every page has a title.\nb\nc");
  EXPECT_EQ(sheets[3][1][1][8], "https://shop.localhost/a\nhttps://shop.localhost/b");
  EXPECT_EQ(sheets[4][1], json::parse(R"([["URL", "Issue", "Status"],
      ["https://shop.localhost/a", "Missing title", "200"], ["", "Scan issue", ""]])"));
}

// The report workbook is read by people: its start URL, task examples and critical URLs read so, and a
// full-width solidus stays escaped. It has no hyperlink to keep a stored target.
TEST(ReportWorkbook, UrlsReadAsPeopleReadThem) {
  ReportPackage package = sample_package();
  package.scan.start_url = kGreekHostStored;
  package.technical_tasks[0].example_urls = {std::string(kGreekPathStored), std::string(kFullWidthSolidus)};
  package.critical_urls = {{std::string(kCyrillicStored), "Missing title", "200"},
                           {std::string(kFullWidthSolidus), "Missing title", "404"}};
  const json sheets = workbook_sheets(package);
  ASSERT_EQ(sheets.size(), 5u);
  EXPECT_EQ(sheets[0][1][2], json::array({"Start URL", std::string(kGreekHostShown)}));
  EXPECT_EQ(sheets[3][1][1][8], std::string(kGreekPathShown) + "\n" + std::string(kFullWidthSolidus));
  EXPECT_EQ(sheets[4][1],
            json::array({json::array({"URL", "Issue", "Status"}),
                         json::array({std::string(kCyrillicShown), "Missing title", "200"}),
                         json::array({std::string(kFullWidthSolidus), "Missing title", "404"})}));
  EXPECT_EQ(sheets.dump().find(kGreekEscapes), std::string::npos);
}

TEST(ReportWorkbook, ANoteAddsTheEighteenthSummaryRowAndAnEmptyScanHasHeadersOnly) {
  ReportPackage noted = sample_package();
  noted.report_note = "Call us";
  const json with_note = workbook_sheets(noted);
  ASSERT_EQ(with_note[0][1].size(), 18u);
  EXPECT_EQ(with_note[0][1][17], json::parse(R"(["Report note", "Call us"])"));

  ReportPackage empty;
  empty.template_texts = report_template_texts(std::nullopt);
  const json sheets = workbook_sheets(empty);
  EXPECT_EQ(sheets[0][1][16][1], empty_report_notice({}, 0));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(sheets[i][1].size(), 1u) << i;
}

}  // namespace
}  // namespace veldcrawl::commands::reports
