// PDF printing: the engine's command line, stand-in engines for every way a print ends (exit
// codes, a signal, a hang, no output, output that is no PDF), the job folder gone after each, and
// real prints with the Debian engine read back by qpdf and poppler: the remediation plan of a
// client report keeps each task number whole beside long criteria, and Japanese text prints in the
// system's CJK fallback face.
#include "commands/reports/chrome_pdf.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "commands/reports/document.hpp"
#include "formats/formats_test_support.hpp"
#include "process_table.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using namespace std::chrono_literals;

class ChromePdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("veldcrawl-pdf-test-" + base::new_uuid_v4());
    std::filesystem::create_directories(root_);
    base::set_app_root_override(root_);
  }
  void TearDown() override {
    base::set_app_root_override(std::nullopt);
    set_pdf_engine_override(std::nullopt);
    std::filesystem::remove_all(root_);
  }
  // A stand-in engine: a shell script that finds the output path among its arguments as $out.
  std::filesystem::path engine(const std::string& name, const std::string& body) {
    const auto path = root_ / name;
    std::ofstream(path) << "#!/bin/sh\n"
                           "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; "
                           "esac; done\n"
                        << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  [[nodiscard]] std::vector<std::string> cache_entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "Cache", error))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Whether any process's command line names a path below the test root.
  [[nodiscard]] bool process_names_root() const {
    return process_table::live_process_mentions((root_ / "Cache").string());
  }
  std::filesystem::path root_;
};

TEST_F(ChromePdfTest, TheCommandLineHasTheSeventeenArgumentsAndNoSandboxOnlyAsRoot) {
  const std::vector<std::string> expected{"--headless",
                                          "--disable-gpu",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-extensions",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--no-pdf-header-footer",
                                          "--run-all-compositor-stages-before-draw",
                                          "--timeout=30000",
                                          "--host-resolver-rules=MAP * ~NOTFOUND",
                                          "--proxy-server=http://127.0.0.1:9",
                                          "--proxy-bypass-list=<-loopback>",
                                          "--user-data-dir=/c/pdf-1/profile",
                                          "--print-to-pdf=/c/pdf-1/report.pdf",
                                          "file:///c/pdf-1/report.html"};
  EXPECT_EQ(pdf_engine_arguments("/c/pdf-1", "file:///c/pdf-1/report.html", false), expected);
  std::vector<std::string> as_root = expected;
  as_root.insert(as_root.end() - 1, "--no-sandbox");
  EXPECT_EQ(pdf_engine_arguments("/c/pdf-1", "file:///c/pdf-1/report.html", true), as_root);
}

TEST_F(ChromePdfTest, EveryFailingEngineGivesItsTextAndLeavesNoJobFolder) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  const std::array<Case, 6> cases{{
      {"exit21", "exit 21", "Движок PDF завершился с ошибкой exit code: 21"},
      {"exit139", "exit 139", "Движок PDF завершился с ошибкой exit code: 139"},
      {"segv", "kill -SEGV $$", "Движок PDF завершился с ошибкой signal: 11"},
      {"nooutput", "exit 0", "PDF не создан: No such file or directory"},
      {"short", "printf '%%PDF' > \"$out\"", "Движок вернул некорректный PDF"},
      {"html", "printf '<html>%%PDF-1.4' > \"$out\"", "Движок вернул некорректный PDF"},
  }};
  for (const Case& c : cases) {
    auto printed = print_html_to_pdf("<p>x</p>", engine(c.name, c.body));
    ASSERT_FALSE(printed) << c.name;
    EXPECT_EQ(printed.error(), c.message) << c.name;
    EXPECT_TRUE(cache_entries().empty()) << c.name;
  }
}

TEST_F(ChromePdfTest, TheEngineGetsTheHtmlAsAFileUrlAndItsOutputIsTheResult) {
  // The stand-in copies the page it was given (named by its last argument) behind a PDF header.
  const auto path = engine("copy", "for last in \"$@\"; do :; done\n"
                                   "page=\"${last#file://}\"\n"
                                   "{ printf '%%PDF-1.4\\n'; cat \"$page\"; } > \"$out\"");
  auto printed = print_html_to_pdf("<h1>Отчёт</h1>", path);
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(*printed, "%PDF-1.4\n<h1>Отчёт</h1>");
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ChromePdfTest, AHangingEngineIsKilledWithItsChildrenAtTheLimit) {
  const auto path = engine("hang", "sh -c 'sleep 30; :' child \"$out\" & sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto printed = print_html_to_pdf("<p>x</p>", path, PdfPrintOptions{300ms, 50ms});
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Превышено время создания PDF");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(process_names_root());
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(ChromePdfTest, AMissingEngineFailsBeforeAnyJobFolderExists) {
  auto printed = print_html_to_pdf("<p>x</p>", root_ / "none");
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "Встроенный движок PDF не найден");
  EXPECT_FALSE(std::filesystem::exists(root_ / "Cache"));
  auto folder = print_html_to_pdf("<p>x</p>", root_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Встроенный движок PDF не найден");

  set_pdf_engine_override(root_ / "none");
  auto resolved = resolve_pdf_engine_path();
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), kPdfEngineNotInstalled);
  set_pdf_engine_override(root_);
  EXPECT_FALSE(resolve_pdf_engine_path());
  const auto stand_in = engine("ok", "printf '%%PDF-1.4' > \"$out\"");
  set_pdf_engine_override(stand_in);
  EXPECT_EQ(resolve_pdf_engine_path().value(), stand_in);
}

TEST_F(ChromePdfTest, TwoPrintsAtOnceHaveTheirOwnFoldersAndResults) {
  const auto path = engine("slow", "sleep 0.2; for last in \"$@\"; do :; done\n"
                                   "{ printf '%%PDF-1.4 '; cat \"${last#file://}\"; } > \"$out\"");
  auto first = std::async(std::launch::async, [&] { return print_html_to_pdf("one", path); });
  auto second = std::async(std::launch::async, [&] { return print_html_to_pdf("two", path); });
  EXPECT_EQ(first.get().value(), "%PDF-1.4 one");
  EXPECT_EQ(second.get().value(), "%PDF-1.4 two");
  EXPECT_TRUE(cache_entries().empty());
}

// The words pdftotext reads after `marker`, in reading order (-layout keeps a cell's lines apart).
std::vector<std::string> words_after(const std::string& text, std::string_view marker) {
  std::vector<std::string> words;
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return words;
  std::istringstream in(text.substr(at + marker.size()));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST_F(ChromePdfTest, ThePrintedPlanKeepsEachTaskNumberWholeBesideLongCriteria) {
  auto engine_path = resolve_pdf_engine_path();
  ASSERT_TRUE(engine_path) << engine_path.error();
  const std::string criterion =
      "Every affected page answers 200 with a unique descriptive title that names the product and the shop";
  for (const std::string language : {"en", "ru"}) {
    ReportDocument document;
    document.language = language;
    document.title = "Plan";
    document.project_name = "Shop";
    document.start_url = "https://shop.localhost/";
    document.accent_color = "#0F6B78";
    document.agency_name = "Agency";
    document.sections = {"recommendations"};
    document.tasks = {{"Fix: Missing title", "SEO / Content and development team", "urgent · 84",
                       {criterion, criterion, criterion}},
                      {"Fix: Broken internal link", "Development team", "high · 70", {criterion, criterion, criterion}}};
    auto pdf = render_report_pdf(*engine_path, document);
    ASSERT_TRUE(pdf) << pdf.error();
    formats::testing::ScratchFolder folder;
    formats::testing::write_file(folder.path() / "plan.pdf", *pdf);
    ASSERT_EQ(formats::testing::run("pdftotext -layout '" + (folder.path() / "plan.pdf").string() + "' '" +
                                    (folder.path() / "plan.txt").string() + "'"),
              0);
    const std::string text = formats::testing::read_file(folder.path() / "plan.txt");
    // The header row, then the first task's row: its number first and whole, then its title.
    const std::vector<std::string> words = words_after(text, language == "ru" ? "ПРИЕМКИ" : "CRITERIA");
    ASSERT_GE(words.size(), 2U) << text;
    EXPECT_EQ(words[0], "01") << text;
    EXPECT_EQ(words[1], "Fix:") << text;
    EXPECT_NE(std::find(words.begin(), words.end(), "02"), words.end()) << text;
  }
}

// The text and the font list of a printed client report, as poppler reads them back.
struct PrintedReport {
  std::string text;
  std::string fonts;
};

PrintedReport print_and_read(const std::filesystem::path& engine, const ReportDocument& document) {
  auto pdf = render_report_pdf(engine, document);
  if (!pdf) {
    ADD_FAILURE() << pdf.error();
    return {};
  }
  formats::testing::ScratchFolder folder;
  const auto path = folder.path() / "report.pdf";
  formats::testing::write_file(path, *pdf);
  EXPECT_EQ(formats::testing::run("pdftotext '" + path.string() + "' '" + (folder.path() / "report.txt").string() + "'"),
            0);
  EXPECT_EQ(formats::testing::run("pdffonts '" + path.string() + "' > '" + (folder.path() / "fonts.txt").string() +
                                  "'"),
            0);
  return {formats::testing::read_file(folder.path() / "report.txt"),
          formats::testing::read_file(folder.path() / "fonts.txt")};
}

ReportDocument client_report(const std::string& language) {
  ReportDocument document;
  document.language = language;
  document.title = "Report";
  document.project_name = "Shop";
  document.start_url = "https://shop.localhost/";
  document.accent_color = "#0F6B78";
  document.agency_name = "Agency";
  document.prepared_on = "March 05, 2026";
  document.summary = "The scan covered 12 URLs.";
  document.sections = {"cover", "summary", "issues"};
  return document;
}

// The names of the fonts in a pdffonts listing, one a line below its two header lines.
std::vector<std::string> font_names(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream in(listing);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    if (fields >> name) names.push_back(name);
  }
  return names;
}

TEST_F(ChromePdfTest, JapaneseTextPrintsThroughTheCjkFallbackAndALatinReportEmbedsOnlyTheReportFont) {
  auto engine_path = resolve_pdf_engine_path();
  ASSERT_TRUE(engine_path) << engine_path.error();
  // A Japanese project name (the cover's bold heading), note, page title in an issue and path, in
  // both report languages, beside the Latin text of the report font.
  for (const std::string language : {"en", "ru"}) {
    ReportDocument document = client_report(language);
    document.project_name = "東京ショップ";
    document.report_note = "日本語のメモです";
    ReportDocumentIssue issue;
    issue.issue_type = "duplicate_title";
    issue.severity = "warning";
    issue.severity_label = "warning";
    issue.title = "タイトル「はじめに」が重複しています";
    issue.description = "二つのページが同じタイトルです";
    issue.recommendation = "固有のタイトルを付けてください";
    issue.example_urls = {"https://shop.localhost/お問い合わせ"};
    issue.affected_pages = 2;
    document.issues = {issue};
    const PrintedReport printed = print_and_read(*engine_path, document);
    for (const std::string_view expected : {"東京ショップ", "日本語のメモです", "タイトル「はじめに」が重複しています",
                                            "二つのページが同じタイトルです", "固有のタイトルを付けてください",
                                            "お問い合わせ", "The scan covered 12 URLs."}) {
      EXPECT_NE(printed.text.find(expected), std::string::npos) << language << ": " << expected << "\n"
                                                                << printed.text;
    }
    // The report font has no CJK glyph: without the fallback face the text is drawn as the report
    // font's empty boxes (whose text pdftotext still reads back in part), so the PDF must hold a
    // font besides the report font's faces.
    const std::vector<std::string> names = font_names(printed.fonts);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& name) { return name.find("+NotoSans-") == std::string::npos; }))
        << language << "\n"
        << printed.fonts;
  }
  // A report without such text carries no fallback glyphs: its fonts are the report font's faces.
  const PrintedReport latin = print_and_read(*engine_path, client_report("en"));
  EXPECT_NE(latin.text.find("The scan covered 12 URLs."), std::string::npos) << latin.text;
  const std::vector<std::string> names = font_names(latin.fonts);
  ASSERT_FALSE(names.empty()) << latin.fonts;
  for (const std::string& name : names) EXPECT_NE(name.find("+NotoSans-"), std::string::npos) << latin.fonts;
}

}  // namespace
}  // namespace veldcrawl::commands::reports
