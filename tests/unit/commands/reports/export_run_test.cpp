// The export run's data runs: the file of each format and its reply, the names a request's file
// name gives, what a refused, failed or interrupted run leaves behind, and the history row.
#include "commands/reports/export_run.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "analyzer/catalogue.hpp"
#include "analyzer/impact_effort.hpp"
#include "base/app_root.hpp"
#include "commands/issues/issue_type_titles.hpp"
#include "commands/reports/bundle.hpp"
#include "commands/reports/chrome_pdf.hpp"
#include "commands/reports/constructor.hpp"
#include "formats/csv.hpp"
#include "formats/formats_test_support.hpp"
#include "formats/xlsx.hpp"
#include "formats/zip.hpp"
#include "reports_test_support.hpp"
#include "shown_urls.hpp"

namespace veldcrawl::commands::reports {
namespace {

namespace fs = std::filesystem;
using codecs::ExportDataset;
using codecs::ExportFormat;
using codecs::ExportRequest;
using codecs::ReportOutputFormat;
using storage::testing::ScratchFolder;
using namespace testing;

// True for "<prefix>YYYYMMDD-HHMMSS[-N].<extension>".
bool stamped_name(std::string_view name, std::string_view prefix, std::string_view extension) {
  // The caller's prefix includes the dash before the stamp, as in "my-site-urls-". Each step below
  // cuts the matched part off, so what is left must be the extension alone.
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  // A 0 stands for any digit and the dash for itself, so the stamp is 15 characters long with its
  // dash at index 8.
  const std::string_view shape = "00000000-000000";
  // Without this check the loop would index past the end of a short name, and the remove_prefix
  // after it would be undefined.
  if (rest.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast matters: isdigit is undefined for a negative char, which a byte of non-ASCII text
    // can be.
    if (shape[i] == '-' ? rest[i] != '-' : !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  rest.remove_prefix(shape.size());
  // The -N part is optional. For "my-site-urls-20260201-101500-2.csv" the rest is "-2.csv" here
  // and ".csv" after the loop.
  if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  }
  // Comparing the whole remainder also rejects a name with anything after the extension.
  return rest == "." + std::string(extension);
}

// Gives each test its own scratch folder holding both the application root and the database, with
// two projects of one scan each. The expected row counts in the tests rest on the rows inserted
// here, so a new row for p-1 changes them.
class ExportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any run: exports go under the application root, and the override keeps them
    // inside the scratch folder.
    base::set_app_root_override(folder_.path() / "app");
    fs::create_directories(folder_.path() / "app");
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    auto& db = *pool_;
    insert_project(db, "p-1", "My Site");
    // A name with no Latin letter leaves nothing to build a file name from, so runs of p-2 show
    // the fallback "marrowfield".
    insert_project(db, "p-2", "Только кириллица");
    insert_scan(db, "s-1", "p-1", "2026-02-01T00:00:00+00:00");
    insert_scan(db, "s-2", "p-2", "2026-02-01T00:00:00+00:00");
    // A title starting with an equals sign is one that a spreadsheet could take for a formula.
    insert_url(db, "u-home", "s-1", "https://site.localhost/", 0, "title = '=1+1'");
    insert_url(db, "u-a", "s-1", "https://site.localhost/a", 1, "status_code = 301");
    insert_issue(db, "i-1", "s-1", "u-home", "title_formula", "critical", "Formula");
    // This issue belongs to the scan but to no page. With i-1 it makes two issues of two types,
    // one critical and one notice; the severity case of the report test relies on there being no
    // warning.
    insert_issue(db, "i-2", "s-1", std::nullopt, "sitemap_missing", "notice", "No sitemap");
    // The single hop is the one row a redirects export of p-1 has.
    expect_ok(
        db.execute("INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, "
                   "created_at) "
                   "VALUES ('c-1', 's-1', 'u-a', 'https://site.localhost/a', 0, 'https://site.localhost/b', "
                   "'2026-01-01')"));
  }
  // The override outlives the fixture object, so it is cleared here, or later tests would work
  // under a folder of this one.
  void TearDown() override { base::set_app_root_override(std::nullopt); }

  // Builds a request for one dataset and leaves the scan, file name, columns, sections and outputs
  // at their defaults. With outputs left empty the run is chosen by format and dataset.
  static ExportRequest request(ExportFormat format, ExportDataset dataset, std::string project = "p-1") {
    ExportRequest r;
    r.project_id = std::move(project);
    r.format = format;
    r.resources = {dataset};
    return r;
  }
  // Where csv, xlsx and json data runs write. SetUp creates only "app", so this folder may not
  // exist until a run or a test makes it.
  fs::path exports() const { return folder_.path() / "app" / "Reports" / "Exports"; }
  // A missing folder gives an empty list, so "nothing was written" reads the same whether or not
  // the run got as far as creating it. Subfolders are listed as well as files.
  std::vector<std::string> files_in(const fs::path& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets two listings be compared as they are.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts the rows of every project, so a test sees a stray row under any of them.
  std::int64_t history_rows() {
    return pool_->fetch_one("SELECT COUNT(*) AS n FROM export_history")->i64("n").value();
  }

  // Declared before the pool because members are destroyed in reverse order: the database is let
  // go before the folder it lives in.
  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

// Checks three accounts of one run against each other: the returned result, the file on disk and
// the stored history row.
TEST_F(ExportRunTest, DataRunsWriteTheirFileAndRecordIt) {
  struct Case {
    ExportFormat format;
    ExportDataset dataset;
    std::string kind;
    std::string extension;
    std::int64_t rows;
  };
  // The counts follow from SetUp: one redirect hop, two URLs and two issues. The csv kind is the
  // dataset's name, while xlsx and json use a kind of their own.
  const Case cases[] = {
      {ExportFormat::csv, ExportDataset::redirects, "redirects", "csv", 1},
      {ExportFormat::csv, ExportDataset::urls, "urls", "csv", 2},
      {ExportFormat::xlsx, ExportDataset::issues, "workbook", "xlsx", 2},
      {ExportFormat::json, ExportDataset::issues, "data", "json", 2},
  };
  for (const Case& c : cases) {
    const ExportRequest r = request(c.format, c.dataset);
    // The kind worked out from the request alone has to be the one that appears in the file name
    // checked below.
    EXPECT_EQ(data_run_file_kind(r).kind, c.kind);
    const codecs::ExportResult result = execute_export_request(*pool_, r).value();
    EXPECT_TRUE(stamped_name(result.file_name, "my-site-" + c.kind + "-", c.extension)) << result.file_name;
    // The result's path has its symbolic links resolved, so the expected folder is resolved too.
    // canonical fails on a missing folder, which is why it is called after the run.
    EXPECT_EQ(fs::path(result.file_path).parent_path(), fs::canonical(exports()));
    EXPECT_EQ(result.format, c.extension);
    EXPECT_EQ(result.resources, std::vector<std::string>{std::string(export_enum_text(c.dataset))});
    EXPECT_EQ(result.row_count, c.rows);
    // file_size returns an unsigned type; the cast avoids comparing signed with unsigned.
    EXPECT_EQ(result.file_size, static_cast<std::int64_t>(fs::file_size(result.file_path)));
    // ASSERT rather than EXPECT, since the query below dereferences the id.
    ASSERT_TRUE(result.history_id.has_value());
    const auto row =
        pool_->fetch_one("SELECT * FROM export_history WHERE id = ?", {Value(*result.history_id)}).value();
    // The request names no scan, so the run has to find s-1, the scan of p-1, by itself.
    EXPECT_EQ(row.text("scan_id").value(), "s-1");
    EXPECT_EQ(row.text("file_name").value(), result.file_name);
    EXPECT_EQ(row.text("file_path").value(), result.file_path);
    EXPECT_EQ(row.text("format").value(), c.extension);
    EXPECT_EQ(row.i64("row_count").value(), c.rows);
    EXPECT_EQ(row.i64("file_size").value(), result.file_size);
  }
  // The files read back.
  const std::string json = formats::testing::read_file(
      execute_export_request(*pool_, request(ExportFormat::json, ExportDataset::urls)).value().file_path);
  EXPECT_EQ(nlohmann::ordered_json::parse(json)["data"]["urls"].size(), 2u);
}

// Covers how a requested name is cleaned, what happens when it is taken and when the stamped
// default is used instead. The cases share one folder, so their order matters.
TEST_F(ExportRunTest, TheRequestsFileNameNamesTheFile) {
  struct Case {
    std::string project;
    std::optional<std::string> file_name;
    std::string expected;  // the whole name, or the stamped name's prefix
    bool stamped;
  };
  // The outer spaces of " Audit: May " go, the colon and the inner space each become a dash and
  // the letters turn lower case, giving "audit--may". The second case finds that name taken and
  // gets "-1". A blank name counts as none and yields the stamped default, while "!!" is a name
  // with nothing usable in it and yields the bare fallback. A dot becomes a dash too, so
  // "report.pdf" can't bring its own extension.
  const Case cases[] = {
      {"p-1", " Audit: May ", "audit--may.csv", false}, {"p-1", " Audit: May ", "audit--may-1.csv", false},
      {"p-1", "   ", "my-site-redirects-", true},       {"p-1", "!!", "marrowfield.csv", false},
      {"p-1", "report.pdf", "report-pdf.csv", false},   {"p-2", std::nullopt, "marrowfield-redirects-", true},
  };
  for (const Case& c : cases) {
    ExportRequest r = request(ExportFormat::csv, ExportDataset::redirects, c.project);
    r.file_name = c.file_name;
    const codecs::ExportResult result = execute_export_request(*pool_, r).value();
    if (c.stamped) {
      EXPECT_TRUE(stamped_name(result.file_name, c.expected, "csv")) << result.file_name;
    } else {
      EXPECT_EQ(result.file_name, c.expected);
    }
  }
  // One row for each of the six cases, the repeated name included.
  EXPECT_EQ(history_rows(), 6);
}

// Each request is refused with its own message, and the file and history checks after the loop
// cover all four together.
TEST_F(ExportRunTest, RefusedRunsLeaveNothing) {
  struct Case {
    ExportRequest request;
    std::string message;
  };
  ExportRequest no_dataset = request(ExportFormat::csv, ExportDataset::issues);
  no_dataset.resources.clear();
  ExportRequest unknown_column = request(ExportFormat::csv, ExportDataset::issues);
  // Columns are keyed by the dataset's text name, and the message repeats both the column and that
  // key.
  unknown_column.columns["issues"] = {"Nope"};
  ExportRequest no_project = request(ExportFormat::csv, ExportDataset::issues, "p-none");
  ExportRequest other_scan = request(ExportFormat::csv, ExportDataset::issues);
  // s-2 exists but belongs to p-2. It gets the same message as an unknown project, so a scan is
  // looked up within the requested project only.
  other_scan.scan_id = "s-2";
  const Case cases[] = {
      {no_dataset, "Выберите хотя бы один набор данных"},
      {unknown_column, "Неизвестная колонка Nope для issues"},
      {no_project, "No scan found for this project"},
      {other_scan, "No scan found for this project"},
  };
  for (const Case& c : cases) EXPECT_EQ(execute_export_request(*pool_, c.request).error(), c.message);
  EXPECT_TRUE(files_in(exports()).empty());
  // A refusal may or may not come after the folders are made, so both an empty Reports and one
  // holding just Exports pass.
  EXPECT_TRUE(files_in(folder_.path() / "app" / "Reports").empty() ||
              files_in(folder_.path() / "app" / "Reports") == std::vector<std::string>{"Exports"});
  EXPECT_EQ(history_rows(), 0);
}

TEST_F(ExportRunTest, AWriteFailureLeavesNoFileAndNoHistoryRow) {
  // Files may not grow past 4 KiB while the run writes; the workbook is larger.
  fs::create_directories(exports());
  // The limit belongs to the whole process, so the old value is kept to be put back after the run.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write that passes
  // the limit fails with an error that the run can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Copying the saved limits leaves the hard limit alone. Only the soft one is lowered, and an
  // unprivileged process may raise that again up to the hard limit.
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = execute_export_request(*pool_, request(ExportFormat::xlsx, ExportDataset::urls));
  // Restored before the result is checked: a failed ASSERT leaves the test at once and would leave
  // the limit on every later test.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(files_in(exports()).empty()) << files_in(exports()).front();
  EXPECT_EQ(history_rows(), 0);
  // The same run without the limit succeeds.
  EXPECT_TRUE(execute_export_request(*pool_, request(ExportFormat::xlsx, ExportDataset::urls)).ok());
}

// The file is written before its history row, so a failure at the insert finds it already in
// place. The run then returns the database's error and the file stays.
TEST_F(ExportRunTest, AProjectDeletedDuringTheRunKeepsTheFileAndReportsTheDatabase) {
  // The project goes away just as the run records its file.
  expect_ok(
      pool_->execute("CREATE TRIGGER gone BEFORE INSERT ON export_history BEGIN "
                     "DELETE FROM projects WHERE id = NEW.project_id; END"));
  auto result = execute_export_request(*pool_, request(ExportFormat::csv, ExportDataset::issues));
  ASSERT_FALSE(result.ok());
  // The trigger removes the project before the row goes in, so the row refers to a project that is
  // gone and SQLite's foreign key check refuses it.
  EXPECT_NE(result.error().find("FOREIGN KEY"), std::string::npos) << result.error();
  const auto written = files_in(exports());
  // Stops here unless there is exactly one file, since the next line indexes the list.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(stamped_name(written[0], "my-site-issues-", "csv")) << written[0];
  EXPECT_EQ(history_rows(), 0);
}

// Covers the runs that give one document: a client report asked for by outputs, and an audit
// report and tracker tasks asked for by format and dataset. Reports go to "Reports", tracker tasks
// to "Reports/Exports".
TEST_F(ExportRunTest, ReportFilesOfOneDocument) {
  struct Case {
    std::string name;
    ExportRequest request;
    std::string file_name;  // the stamped name's prefix, or the whole name
    std::string folder;
    std::string format;
    std::vector<std::string> resources;
    std::int64_t rows;
  };
  ExportRequest client;
  client.project_id = "p-1";
  client.outputs = {ReportOutputFormat::html};
  client.sections = {"cover"};
  // Set to show that outputs win: the run still gives an html report, and its format is recorded
  // as html.
  client.format = ExportFormat::csv;
  ExportRequest audit = request(ExportFormat::html, ExportDataset::issues);
  // The second dataset shows up in the recorded resources but not in the count: the report is one
  // document and counts as 1.
  audit.resources.push_back(ExportDataset::resources);
  audit.sections = {"cover"};
  ExportRequest tracker = request(ExportFormat::json, ExportDataset::tracker_tasks);
  tracker.file_name = "Client audit";
  // The resources mean different things by run: the client report lists its output formats, the
  // others their datasets. The tracker run counts tasks, two here because the two issues of s-1
  // are of different types.
  const Case cases[] = {
      {"client report", client, "my-site-report-", "Reports", "html", {"html"}, 1},
      {"audit report", audit, "my-site-report-", "Reports", "html", {"issues", "resources"}, 1},
      {"tracker tasks", tracker, "client-audit.json", "Reports/Exports", "json", {"trackerTasks"}, 2},
  };
  for (const Case& c : cases) {
    const codecs::ExportResult result = execute_export_request(*pool_, c.request).value();
    // One check serves both kinds of case: file_name holds either the whole name or the prefix
    // before the stamp.
    EXPECT_TRUE(result.file_name == c.file_name || stamped_name(result.file_name, c.file_name, c.format))
        << c.name << ": " << result.file_name;
    EXPECT_EQ(fs::path(result.file_path).parent_path(), fs::canonical(folder_.path() / "app" / c.folder))
        << c.name;
    EXPECT_EQ(result.format, c.format) << c.name;
    EXPECT_EQ(result.resources, c.resources) << c.name;
    EXPECT_EQ(result.row_count, c.rows) << c.name;
    EXPECT_TRUE(result.history_id.has_value()) << c.name;
  }
  EXPECT_EQ(history_rows(), 3);
  const auto tasks =
      nlohmann::ordered_json::parse(formats::testing::read_file(exports() / "client-audit.json"));
  EXPECT_EQ(tasks["tasks"].size(), 2u);
}

// A stand-in PDF engine: writes a tiny PDF to the path given by --print-to-pdf.
fs::path stand_in_engine(const fs::path& folder) {
  const fs::path path = folder / "engine.sh";
  // The script loops over its arguments and keeps the path after the equals sign. The stream is a
  // temporary, closed at the end of this statement, so the script is complete on disk before it is
  // run.
  std::ofstream(path)
      << "#!/bin/sh\n"
         "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
         "printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n";
  // Includes the execute bit, without which the script could not be started.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Keeps the archive's order and any repeated name, so comparing with a one-element list also
// proves that nothing else is inside.
std::vector<std::string> entry_names(const std::string& archive) {
  std::vector<std::string> names;
  const formats::ZipReader reader = formats::ZipReader::open(archive).value();
  for (const auto& entry : reader.entries()) names.push_back(entry.name);
  return names;
}

// Covers when a client report stays a single file and when it becomes a zip, then that a missing
// engine stops the run before anything is written.
TEST_F(ExportRunTest, ReportRunsChooseASingleFileOrABundle) {
  set_pdf_engine_override(stand_in_engine(folder_.path()));
  struct Case {
    std::string name;
    std::vector<ReportOutputFormat> outputs;
    bool evidence;
    std::optional<std::string> severity;
    std::optional<std::string> file_name;
    std::string extension;
    std::string format;
    std::vector<std::string> resources;
    std::optional<std::int64_t> rows;  // unset: only checked to be positive
  };
  using enum ReportOutputFormat;
  // One html or pdf stays a plain file, while evidence workbooks or a second output turn it into a
  // zip. The filter on "warning" matches none of the fixture's issues, so there is no evidence and
  // the pdf stays single. A lone xlsx output is zipped all the same. Two html outputs are both
  // recorded as resources with a count of 0.
  const Case cases[] = {
      {"html", {html}, false, std::nullopt, std::nullopt, "html", "html", {"html"}, 1},
      {"pdf", {pdf}, false, std::nullopt, std::nullopt, "pdf", "pdf", {"pdf"}, 1},
      {"pdf with evidence", {pdf}, true, std::nullopt, std::nullopt, "zip", "zip", {"pdf"}, std::nullopt},
      {"pdf with evidence, no issues", {pdf}, true, "warning", std::nullopt, "pdf", "pdf", {"pdf"}, 1},
      {"html twice", {html, html}, false, std::nullopt, std::nullopt, "zip", "zip", {"html", "html"}, 0},
      {"xlsx", {xlsx}, false, std::nullopt, "Client audit", "zip", "zip", {"xlsx"}, std::nullopt},
  };
  for (const Case& c : cases) {
    ExportRequest r;
    r.project_id = "p-1";
    r.outputs = c.outputs;
    r.sections = {"cover", "issues"};
    r.include_evidence = c.evidence;
    r.filters.issue_severity = c.severity;
    r.file_name = c.file_name;
    const codecs::ExportResult result = execute_export_request(*pool_, r).value();
    const fs::path path(result.file_path);
    EXPECT_EQ(path.extension().string(), "." + c.extension) << c.name;
    EXPECT_EQ(path.parent_path(), fs::canonical(folder_.path() / "app" / "Reports")) << c.name;
    EXPECT_EQ(result.format, c.format) << c.name;
    EXPECT_EQ(result.resources, c.resources) << c.name;
    if (c.rows) {
      EXPECT_EQ(result.row_count, *c.rows) << c.name;
    } else {
      EXPECT_GT(result.row_count, 0) << c.name;
    }
    // A requested name replaces the whole stamped name, so it is compared in full; the default
    // name differs between a bundle and a single report.
    if (c.file_name) {
      EXPECT_EQ(result.file_name, "client-audit.zip");
    } else {
      EXPECT_TRUE(stamped_name(
          result.file_name, c.extension == "zip" ? "my-site-report-bundle-" : "my-site-report-", c.extension))
          << c.name << ": " << result.file_name;
    }
    const std::string bytes = formats::testing::read_file(path);
    // Both outputs have the same entry name, and the archive holds it once.
    if (c.name == "html twice") {
      EXPECT_EQ(entry_names(bytes), std::vector<std::string>{"report.html"});
    } else if (c.extension == "pdf") {
      EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    }
  }
  EXPECT_EQ(history_rows(), 6);
  // The resources are stored as compact JSON text, so the comparison is exact, with no spaces.
  EXPECT_EQ(pool_->fetch_one("SELECT resources_json FROM export_history WHERE file_name = 'client-audit.zip'")
                ->text("resources_json")
                .value(),
            R"(["xlsx"])");

  // Without the engine nothing is rendered or written.
  set_pdf_engine_override(folder_.path() / "no-engine");
  // The expected text is taken from the resolver itself, so the test holds whatever the wording,
  // as long as the run passes the error on unchanged.
  const std::string missing = resolve_pdf_engine_path().error();
  ExportRequest both;
  both.project_id = "p-1";
  both.outputs = {ReportOutputFormat::html, ReportOutputFormat::pdf};
  both.sections = {"cover"};
  // The folder already holds files from the cases above, so the check is for no change, not for
  // emptiness. The html half needs no engine, yet it must not be left behind either.
  const auto before = files_in(folder_.path() / "app" / "Reports");
  EXPECT_EQ(execute_export_request(*pool_, both).error(), missing);
  EXPECT_EQ(files_in(folder_.path() / "app" / "Reports"), before);
  EXPECT_EQ(history_rows(), 6);
  // The override is not tied to the fixture, so it is cleared for the tests that follow.
  set_pdf_engine_override(std::nullopt);
}

// A Russian report bundle of a scan with an issue of every type the analyzer raises, each stored
// with the analyzer's English title: every evidence entry is named in Russian, by its type's
// Russian title, and so are the issues of the bundle's issue table and its workbooks' texts.
TEST_F(ExportRunTest, ARussianBundleNamesEveryEntryInRussian) {
  auto& db = *pool_;
  insert_project(db, "p-ru", "Ратуша");
  insert_scan(db, "s-ru", "p-ru", "2026-03-01T00:00:00+00:00");
  // One page carries every issue, so the number of evidence workbooks depends on the types alone.
  insert_url(db, "u-ru", "s-ru", "https://site.localhost/ru/", 1);
  std::map<std::string, std::string> russian_name;  // cleaned Russian title -> type
  int n = 0;
  for (const analyzer::IssueType& type : analyzer::issue_catalogue()) {
    insert_issue(db, "i-ru-" + std::to_string(++n), "s-ru", "u-ru", std::string(type.key),
                 std::string(analyzer::severity_text(type.severity)), std::string(type.title));
    const issues::IssueTypeTitles* titles = issues::find_issue_type_titles(type.key);
    // A type without an entry in the title table stops the test here, before the pointer is used.
    ASSERT_NE(titles, nullptr) << type.key;
    // Keyed by the cleaned title because that is the form the entry names use. If two types
    // cleaned to the same title, one would replace the other and the size check on the named types
    // would fail.
    russian_name[clean_evidence_title(titles->russian)] = std::string(type.key);
  }
  ExportRequest r;
  r.project_id = "p-ru";
  r.locale = "ru";
  r.outputs = {ReportOutputFormat::html, ReportOutputFormat::csv};
  r.sections = {"cover", "issues"};
  r.include_evidence = true;
  const codecs::ExportResult result = execute_export_request(db, r).value();
  const std::string archive = formats::testing::read_file(result.file_path);
  const formats::ZipReader reader = formats::ZipReader::open(archive).value();

  // The entries that come from the html and csv outputs. Whatever else the archive holds is taken
  // for evidence and must pass the name checks.
  const std::set<std::string> fixed = {"report.html", "csv/urls.csv", "csv/issues.csv", "csv/resources.csv",
                                       "csv/redirects.csv"};
  const std::string prefix = "Приложение ";
  const std::string dash = " \u2014 ";
  std::set<std::string> named;
  std::size_t evidence_entries = 0;
  for (std::size_t k = 0; k < reader.entries().size(); ++k) {
    const std::string& name = reader.entries()[k].name;
    if (fixed.contains(name)) continue;
    SCOPED_TRACE(name);
    // Raised before the comparison below, so the first workbook has to be number 1 and the numbers
    // follow the archive's order without a gap.
    ++evidence_entries;
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".xlsx"));
    // The name is cut by byte offsets: the prefix is 21 bytes of UTF-8 and the dash with its
    // spaces 5. The number lies between the two.
    const std::size_t after_number = name.find(dash, prefix.size());
    ASSERT_NE(after_number, std::string::npos);
    EXPECT_EQ(name.substr(prefix.size(), after_number - prefix.size()), std::to_string(evidence_entries));
    // The 5 is the length of ".xlsx", so the title is what stands between the dash and the
    // extension.
    const std::string title =
        name.substr(after_number + dash.size(), name.size() - after_number - dash.size() - 5);
    const auto type = russian_name.find(title);
    ASSERT_NE(type, russian_name.end()) << "no type is titled " << title;
    named.insert(type->second);
    EXPECT_EQ(name.find("Appendix"), std::string::npos);
    // The workbook's own description says the same as its name, in Russian.
    const std::string workbook = reader.read(k).value();
    // An xlsx file is a zip itself. All its parts are joined into one text, so the search doesn't
    // depend on which part holds the description.
    const formats::ZipReader sheets = formats::ZipReader::open(workbook).value();
    std::string xml;
    for (std::size_t s = 0; s < sheets.entries().size(); ++s) xml += sheets.read(s).value();
    const std::optional<IssueText> text = report_issue_text(type->second, true);
    ASSERT_TRUE(text.has_value());
    // The description is escaped first, since inside the workbook's XML characters such as an
    // ampersand are stored escaped.
    EXPECT_NE(xml.find(formats::escape_xml(text->description)), std::string::npos) << text->description;
  }
  // The two checks work together: the first says every type was found, the second that none has
  // more than one workbook.
  EXPECT_EQ(named.size(), analyzer::issue_catalogue().size());
  EXPECT_EQ(evidence_entries, named.size());

  // The report links every entry by its name, and the issue table reads every type in Russian.
  std::string html;
  std::string issues_csv;
  for (std::size_t k = 0; k < reader.entries().size(); ++k) {
    if (reader.entries()[k].name == "report.html") html = reader.read(k).value();
    if (reader.entries()[k].name == "csv/issues.csv") issues_csv = reader.read(k).value();
  }
  EXPECT_EQ(html.find("Appendix"), std::string::npos);
  const formats::CsvRows rows = formats::parse_csv_text(issues_csv);
  // One row per type plus the header row.
  ASSERT_EQ(rows.size(), analyzer::issue_catalogue().size() + 1);
  // The column is found by its header, so moving it doesn't break the test. When it is missing,
  // the difference equals the row's size and the next check stops the test.
  const auto title_column = std::find(rows[0].begin(), rows[0].end(), "Title") - rows[0].begin();
  ASSERT_LT(static_cast<std::size_t>(title_column), rows[0].size());
  std::set<std::string> listed;
  // The table holds the title as written, so it is cleaned before being compared with the cleaned
  // keys of the map.
  for (std::size_t k = 1; k < rows.size(); ++k) listed.insert(clean_evidence_title(rows[k][title_column]));
  std::set<std::string> expected;
  for (const auto& [title, type] : russian_name) expected.insert(title);
  EXPECT_EQ(listed, expected);
}

// Here pdf is the format of a data run, not an output of a client report. It still goes to Reports
// under the report name and counts as one document.
TEST_F(ExportRunTest, TheSummaryPdfOfADataRun) {
  ExportRequest r = request(ExportFormat::pdf, ExportDataset::issues);
  r.sections = {"cover"};
  const codecs::ExportResult result = execute_export_request(*pool_, r).value();
  EXPECT_TRUE(stamped_name(result.file_name, "my-site-report-", "pdf")) << result.file_name;
  EXPECT_EQ(fs::path(result.file_path).parent_path(), fs::canonical(folder_.path() / "app" / "Reports"));
  EXPECT_EQ(result.row_count, 1);
  EXPECT_EQ(formats::testing::read_file(result.file_path).substr(0, 8), "%PDF-1.4");
}

// A shop whose page /x has five broken links and /y one: six issues on two pages; and two issues
// without a page, which are a page each.
class PageCountsTest : public ExportRunTest {
 protected:
  void SetUp() override {
    // Runs first because it opens the pool and sets the application root that the rest uses. The
    // base TearDown is inherited and clears that root.
    ExportRunTest::SetUp();
    auto& db = *pool_;
    insert_project(db, "p-3", "Shop");
    insert_scan(db, "s-3", "p-3", "2026-02-01T00:00:00+00:00");
    insert_url(db, "u-x", "s-3", "https://site.localhost/x", 1);
    insert_url(db, "u-y", "s-3", "https://site.localhost/y", 1);
    // Five issues on one page keep the two counts apart: with i-y there are six issues but two
    // pages.
    for (int i = 0; i < 5; ++i)
      insert_issue(db, "i-x" + std::to_string(i), "s-3", "u-x", "broken_internal_link", "critical",
                   "Broken internal link");
    insert_issue(db, "i-y", "s-3", "u-y", "broken_internal_link", "critical", "Broken internal link");
    for (int i = 0; i < 2; ++i)
      insert_issue(db, "i-s" + std::to_string(i), "s-3", std::nullopt, "sitemap_missing", "warning",
                   "No sitemap");
  }
  std::string export_text(ExportRequest r) {
    const codecs::ExportResult result = execute_export_request(*pool_, r).value();
    return formats::testing::read_file(result.file_path);
  }
  // Counts matches that don't overlap, resuming after the end of each: "aa" occurs twice in
  // "aaaa". The part must not be empty, or the search would stay at one position for ever.
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
  // Leaves evidence off and asks for one html output, so export_text reads the report itself and
  // not a zip.
  static ExportRequest client_report(const std::string& locale) {
    ExportRequest r;
    r.project_id = "p-3";
    r.locale = locale;
    r.outputs = {ReportOutputFormat::html};
    r.sections = {"issues", "recommendations"};
    return r;
  }
};

TEST_F(PageCountsTest, TrackerTasksCountPagesWhileTheScoresKeepTheIssueCount) {
  const auto document = nlohmann::ordered_json::parse(
      export_text(request(ExportFormat::json, ExportDataset::tracker_tasks, "p-3")));
  // One task per issue type, so eight issues give two tasks, with the broken links first.
  ASSERT_EQ(document["tasks"].size(), 2u);
  const auto& broken = document["tasks"][0];
  EXPECT_EQ(broken["title"], "Fix Broken internal link on 2 affected pages");
  const std::string description = broken["description"];
  EXPECT_NE(description.find(". Affected pages: 2. Recommendation: r"), std::string::npos) << description;
  // The criterion counts issues, and says so.
  EXPECT_EQ(
      broken["acceptanceCriteria"][1],
      "A follow-up crawl shows this issue count reduced from 6 to 0 or the remaining URLs are documented "
      "as intentional.");
  // Each page is given once, although /x has five of the issues.
  EXPECT_EQ(broken["exampleUrls"],
            (nlohmann::ordered_json::array({"https://site.localhost/x", "https://site.localhost/y"})));
  // Scored on its six issues, not on its two pages: the reach of six moves the score.
  const analyzer::IssueTypeScores six =
      analyzer::issue_type_impact_effort("critical", "broken_internal_link", 6, 1);
  // Guards the comparison below: if six and two gave the same priority, a score based on pages
  // would pass unnoticed.
  ASSERT_NE(six.priority_score,
            analyzer::issue_type_impact_effort("critical", "broken_internal_link", 2, 1).priority_score);
  EXPECT_EQ(broken["priorityScore"], six.priority_score);
  EXPECT_EQ(broken["impactScore"], six.impact_score);
  EXPECT_EQ(broken["effortScore"], six.effort_score);
  EXPECT_EQ(broken["priorityLabel"], six.priority_label);
  // Neither sitemap issue has a page, and each counts as one, which makes 2.
  EXPECT_EQ(document["tasks"][1]["title"], "Fix No sitemap on 2 affected pages");
  // A page with three broken links is one page.
  expect_ok(pool_->execute("DELETE FROM issues WHERE id IN ('i-y', 'i-x0', 'i-x1', 'i-s0', 'i-s1')"));
  const auto one = nlohmann::ordered_json::parse(
      export_text(request(ExportFormat::json, ExportDataset::tracker_tasks, "p-3")));
  // The three issues left are all on /x: one task, one page, and the title takes the singular. The
  // sitemap task went with its issues.
  ASSERT_EQ(one["tasks"].size(), 1u);
  EXPECT_EQ(one["tasks"][0]["title"], "Fix Broken internal link on 1 affected page");
}

// The audit report and the summary pdf are separate documents, so both are checked for the same
// page counts.
TEST_F(PageCountsTest, TheAuditReportAndTheSummaryPdfCountPages) {
  ExportRequest audit_request = request(ExportFormat::html, ExportDataset::issues, "p-3");
  audit_request.sections = {"cover"};
  const std::string audit = export_text(audit_request);
  EXPECT_NE(audit.find("<td>Broken internal link</td><td>2</td>"), std::string::npos);
  EXPECT_NE(audit.find("<td>No sitemap</td><td>2</td>"), std::string::npos);
  EXPECT_NE(audit.find("<strong>Fix Broken internal link on 2 affected pages</strong>"), std::string::npos);
  ExportRequest summary_request = request(ExportFormat::pdf, ExportDataset::issues, "p-3");
  summary_request.sections = {"cover"};
  const std::string summary = export_text(summary_request);
  // Parentheses delimit strings in PDF, so those in the text carry a backslash there. The search
  // reads the file's raw bytes and so relies on the text being stored uncompressed.
  EXPECT_NE(summary.find(" - Broken internal link \\(2 pages\\) - r"), std::string::npos);
  EXPECT_NE(summary.find(" - No sitemap \\(2 pages\\) - r"), std::string::npos);
  EXPECT_NE(summary.find("Fix Broken internal link on 2 affected pages"), std::string::npos);
}

TEST_F(PageCountsTest, TheClientReportCountsPagesAndListsEachExampleOnce) {
  struct Case {
    std::string locale;
    std::string pages;
    std::string criterion;
  };
  // The same data in both languages: the wording changes, the counts of 2 do not.
  for (const Case& c :
       {Case{"en", "<strong>2 pages</strong>", "<li>All 2 affected pages are reviewed.</li>"},
        Case{"ru", "<strong>2 стр.</strong>", "<li>Проверены все 2 затронутых страниц.</li>"}}) {
    const std::string page = export_text(client_report(c.locale));
    EXPECT_EQ(occurrences(page, c.pages), 2u) << c.locale;  // both groups
    // Two again, since the broken links and the missing sitemap each cover 2 pages.
    EXPECT_EQ(occurrences(page, c.criterion), 2u) << c.locale;
    // Five issues point at /x but its address is listed once. The address is printed in pieces,
    // each isolated for text direction, so a search for the plain URL would not find it.
    EXPECT_EQ(
        occurrences(
            page,
            "<li><span dir=\"ltr\">https://<bdi>site</bdi>.<bdi>localhost</bdi>/<bdi>x</bdi></span></li>"),
        1u)
        << c.locale;
    EXPECT_EQ(
        occurrences(
            page,
            "<li><span dir=\"ltr\">https://<bdi>site</bdi>.<bdi>localhost</bdi>/<bdi>y</bdi></span></li>"),
        1u)
        << c.locale;
  }
}

TEST_F(PageCountsTest, TheClientReportPrintsThePageCounts) {
  // A stand-in engine that keeps the page it was given to print.
  const fs::path engine = folder_.path() / "keeping-engine.sh";
  // Lies in the test's own folder, so the copy can be read after the run whatever becomes of the
  // files the run gave the engine.
  const fs::path printed = folder_.path() / "printed.html";
  // Copies the "report.html" that lies beside the requested PDF path, so it depends on the run
  // putting both in one folder. The target path goes into the script between single quotes and
  // must not contain one.
  std::ofstream(engine)
      << "#!/bin/sh\n"
         "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; "
         "done\n"
         "cp \"$(dirname \"$out\")/report.html\" '"
      << printed.string()
      << "'\n"
         "printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n";
  fs::permissions(engine, fs::perms::owner_all);
  set_pdf_engine_override(engine);
  ExportRequest r = client_report("en");
  // The same request as the html test but for the output, so the printed page must show the same
  // counts.
  r.outputs = {ReportOutputFormat::pdf};
  const std::string pdf = export_text(r);
  set_pdf_engine_override(std::nullopt);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  const std::string page = formats::testing::read_file(printed);
  EXPECT_EQ(occurrences(page, "<strong>2 pages</strong>"), 2u);
  EXPECT_EQ(
      occurrences(
          page,
          "<li><span dir=\"ltr\">https://<bdi>site</bdi>.<bdi>localhost</bdi>/<bdi>x</bdi></span></li>"),
      1u);
}

// A Greek site: the documents people read show its addresses readably, while the data exports keep
// the stored URL exactly, since other programs read them.
class ReadableUrlsTest : public ExportRunTest {
 protected:
  void SetUp() override {
    ExportRunTest::SetUp();
    auto& db = *pool_;
    insert_project(db, "p-4", "Ειδήσεις");
    insert_scan(db, "s-4", "p-4", "2026-02-01T00:00:00+00:00");
    insert_url(db, "u-g", "s-4", std::string(kGreekPathStored), 1, "status_code = 404");
    insert_url(db, "u-f", "s-4", std::string(kFullWidthSolidus), 1, "status_code = 404");
    // Both issues have the same type, so the two pages fall into one group and one tracker task.
    insert_issue(db, "i-g", "s-4", "u-g", "http_4xx_page", "critical", "Page returns 4xx");
    insert_issue(db, "i-f", "s-4", "u-f", "http_4xx_page", "critical", "Page returns 4xx");
  }
  // An ASSERT can't be used in a function that returns a value. A failed run is recorded with its
  // error and gives an empty text, and the test goes on.
  std::string export_text(const ExportRequest& r) {
    auto result = execute_export_request(*pool_, r);
    if (!result.ok()) {
      ADD_FAILURE() << result.error();
      return {};
    }
    return formats::testing::read_file(result->file_path);
  }
};

TEST_F(ReadableUrlsTest, DataExportsKeepTheStoredUrl) {
  // The decoded form, which must not turn up in any data export.
  const std::string greek_letters = "ειδήσεις";
  for (const ExportDataset dataset : {ExportDataset::urls, ExportDataset::issues}) {
    const std::string csv = export_text(request(ExportFormat::csv, dataset, "p-4"));
    EXPECT_NE(csv.find(kGreekPathStored), std::string::npos) << csv;
    EXPECT_EQ(csv.find(greek_letters), std::string::npos) << csv;
    // Parsing and dumping again undoes any escapes the file's JSON used, so neither search depends
    // on how the writer spelled its characters.
    const std::string json =
        nlohmann::json::parse(export_text(request(ExportFormat::json, dataset, "p-4"))).dump();
    EXPECT_NE(json.find(kGreekPathStored), std::string::npos) << json;
    EXPECT_EQ(json.find(greek_letters), std::string::npos) << json;
    formats::testing::ScratchFolder scratch;
    const std::string cells =
        formats::testing::openpyxl_cells(scratch, export_text(request(ExportFormat::xlsx, dataset, "p-4")));
    // Cells are read through openpyxl, and a text starting with "ERROR" means the reading failed.
    // Stopping here keeps that from being taken for cell content.
    ASSERT_FALSE(cells.starts_with("ERROR")) << cells;
    EXPECT_NE(cells.find(kGreekPathStored), std::string::npos) << cells;
    EXPECT_EQ(cells.find(greek_letters), std::string::npos) << cells;
  }
}

TEST_F(ReadableUrlsTest, DocumentsShowTheLettersAndKeepAFullWidthSolidusEscaped) {
  // Two forms of the same address: the first for plain text such as tracker descriptions and
  // cells, the second as the html reports draw it.
  const std::string shown = std::string(kGreekPathShown);
  const std::string drawn = std::string(kGreekPathHtml);
  ExportRequest audit_request = request(ExportFormat::html, ExportDataset::issues, "p-4");
  audit_request.sections = {"cover"};
  const std::string audit = export_text(audit_request);
  // The issue of a page is named by its type's title.
  EXPECT_NE(audit.find("<td>" + drawn + "</td><td>4xx page</td>"), std::string::npos);
  // A full-width solidus looks much like a slash, so decoding it could make the address seem to
  // have another path. It stays escaped while the Greek letters are decoded.
  EXPECT_NE(audit.find("<td>" + std::string(kFullWidthSolidusHtml) + "</td><td>4xx page</td>"),
            std::string::npos);
  // Searches the whole report, so the escaped form may not remain anywhere in it, not just in the
  // cell checked above.
  EXPECT_EQ(audit.find(kGreekEscapes), std::string::npos);

  for (const std::string locale : {"en", "ru"}) {
    ExportRequest client;
    client.project_id = "p-4";
    client.locale = locale;
    client.outputs = {ReportOutputFormat::html};
    client.sections = {"issues"};
    const std::string page = export_text(client);
    EXPECT_NE(page.find("<li>" + drawn + "</li>"), std::string::npos) << locale;
    EXPECT_NE(page.find("<li>" + std::string(kFullWidthSolidusHtml) + "</li>"), std::string::npos) << locale;
    EXPECT_EQ(page.find(kGreekEscapes), std::string::npos) << locale;
  }

  ExportRequest tasks = request(ExportFormat::json, ExportDataset::tracker_tasks, "p-4");
  const auto tracker = nlohmann::ordered_json::parse(export_text(tasks));
  // One task for both pages, so the description and the example URLs below each cover both
  // addresses.
  ASSERT_EQ(tracker["tasks"].size(), 1u);
  const std::string description = tracker["tasks"][0]["description"];
  EXPECT_NE(description.find("\n- " + shown), std::string::npos) << description;
  EXPECT_NE(description.find("\n- " + std::string(kFullWidthSolidus)), std::string::npos) << description;
  EXPECT_EQ(description.find(kGreekEscapes), std::string::npos) << description;
  // Within one task the two fields differ: the description is for people and shows the letters,
  // while exampleUrls keeps the stored addresses.
  EXPECT_EQ(tracker["tasks"][0]["exampleUrls"],
            nlohmann::ordered_json::array({std::string(kGreekPathStored), std::string(kFullWidthSolidus)}));

  formats::testing::ScratchFolder scratch;
  // Called directly and not through an export request, so this checks the workbook report itself.
  const std::string cells = formats::testing::openpyxl_cells(
      scratch, formats::testing::read_file(export_xlsx_report_file(*pool_, "p-4", {}).value().file_path));
  ASSERT_FALSE(cells.starts_with("ERROR")) << cells;
  EXPECT_NE(cells.find(shown), std::string::npos) << cells;
  EXPECT_EQ(cells.find(kGreekEscapes), std::string::npos) << cells;
}

// Needs no fixture: the kind follows from the request's format and datasets, with no database or
// folder.
TEST(ExportRunFileKind, TestedInTheirOrder) {
  struct Case {
    ExportFormat format;
    std::vector<ExportDataset> resources;
    std::string kind;
    std::string extension;
  };
  // The format comes first: tracker tasks as html are a "report", and only as json do they get
  // their own kind, ahead of the general "data". The csv kind is the one that follows the dataset.
  const Case cases[] = {
      {ExportFormat::html, {ExportDataset::tracker_tasks}, "report", "html"},
      {ExportFormat::pdf, {ExportDataset::issues, ExportDataset::resources}, "report", "pdf"},
      {ExportFormat::json, {ExportDataset::tracker_tasks}, "tracker-tasks", "json"},
      {ExportFormat::json, {ExportDataset::urls}, "data", "json"},
      {ExportFormat::xlsx, {ExportDataset::redirects}, "workbook", "xlsx"},
      {ExportFormat::csv, {ExportDataset::redirects}, "redirects", "csv"},
      {ExportFormat::csv, {ExportDataset::urls}, "urls", "csv"},
  };
  for (const Case& c : cases) {
    ExportRequest r;
    r.format = c.format;
    r.resources = c.resources;
    const ExportFileKind file = data_run_file_kind(r);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.extension, c.extension);
  }
}

}  // namespace
}  // namespace veldcrawl::commands::reports
