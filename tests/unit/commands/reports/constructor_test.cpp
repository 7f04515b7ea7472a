// The export constructor's rules: the column catalogue and its labels, the catalogue reply, the
// request check with its exact messages, and the export history's rows and pages.
#include "commands/reports/constructor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/uuid.hpp"
#include "codecs/stored_documents.hpp"
#include "commands/results/url_export_columns.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;
using codecs::ExportRequest;
using codecs::ReportOutputFormat;
using storage::testing::ScratchFolder;
using namespace testing;

// The catalogue sizes are pinned as exact numbers, so adding or dropping a column must change this
// test too. Tracker tasks have an empty catalogue, which is why the request check further down
// refuses a column named for them.
TEST(ExportColumnCatalog, SizesDefaultsAndTheUrlKeysOfTheUrlExport) {
  EXPECT_EQ(export_column_catalog(ExportDataset::urls).size(), 133u);
  EXPECT_EQ(export_column_catalog(ExportDataset::issues).size(), 9u);
  EXPECT_EQ(export_column_catalog(ExportDataset::resources).size(), 7u);
  EXPECT_EQ(export_column_catalog(ExportDataset::redirects).size(), 7u);
  EXPECT_TRUE(export_column_catalog(ExportDataset::tracker_tasks).empty());

  // A vector keeps the catalogue's order, so the comparison below fixes both which columns are
  // preselected and the order they come in. The views are still read after the loop, so the id
  // text must outlive the range being walked.
  std::vector<std::string_view> defaults;
  std::set<std::string_view> ids;
  for (const ExportColumn& column : export_column_catalog(ExportDataset::urls)) {
    if (column.selected_by_default) defaults.push_back(column.id);
    ids.insert(column.id);
  }
  // The set drops repeats, so 133 distinct ids out of 133 entries means no id occurs twice. With
  // one duplicate the set would hold 132 while the size check above still passed.
  EXPECT_EQ(ids.size(), 133u);
  EXPECT_EQ(defaults, (std::vector<std::string_view>{"status", "url", "error", "title", "description", "h1",
                                                     "canonical", "indexability_status", "indexable",
                                                     "inlinks", "outlinks", "crawl_depth"}));
  // Every URL column key is one the URL export fills.
  std::set<std::string_view> export_keys;
  for (const auto& column : results::url_export_columns()) export_keys.insert(column.key);
  // Comparing whole sets works in both directions: an id offered here that the URL export lacks
  // fails, and so does an export column that the catalogue leaves out. The order of the two lists
  // plays no part.
  EXPECT_EQ(ids, export_keys);

  // The issue, resource and redirect ids are the headers of their tables, minus the ones not offered.
  const auto issues = export_column_catalog(ExportDataset::issues);
  EXPECT_EQ(issues.front().id, "Priority score");
  EXPECT_EQ(issues.back().id, "Status");
  EXPECT_FALSE(issues.back().selected_by_default);
  // Columns are reached by position here, so inserting one ahead of the fifth resource column
  // moves the index even when nothing else changes.
  EXPECT_EQ(export_column_catalog(ExportDataset::resources)[4].id, "Content-Type");
  EXPECT_FALSE(export_column_catalog(ExportDataset::resources)[4].selected_by_default);
}

// The cases fit a case-sensitive prefix rule: "ru", "ru-RU" and "rux" give Russian, while "RU",
// "r" and no locale give English. The dataset matters as well as the key, since "Source URL" has
// one Russian label for resources and another for redirects. A key the dataset does not know, such
// as "status" for issues where the id is "Status", comes back unchanged.
TEST(ExportColumnCatalog, ResolvesLabelsByLocale) {
  struct Case {
    ExportDataset dataset;
    std::string key;
    std::optional<std::string> locale;
    std::string header;
  };
  // The English header is read from the URL export instead of being spelled out, which ties the
  // resolver's English label to the header the export itself uses.
  const std::string english_depth = results::url_export_column_header("crawl_depth");
  const Case cases[] = {
      {ExportDataset::urls, "crawl_depth", "ru", "Глубина обхода"},
      {ExportDataset::urls, "crawl_depth", "ru-RU", "Глубина обхода"},
      {ExportDataset::urls, "crawl_depth", "rux", "Глубина обхода"},
      {ExportDataset::urls, "crawl_depth", "en", english_depth},
      {ExportDataset::urls, "crawl_depth", std::nullopt, english_depth},
      {ExportDataset::urls, "crawl_depth", "RU", english_depth},
      {ExportDataset::urls, "crawl_depth", "r", english_depth},
      {ExportDataset::issues, "Priority score", "ru-RU", "Оценка приоритета"},
      {ExportDataset::issues, "Priority score", "en", "Priority score"},
      {ExportDataset::issues, "status", "ru", "status"},
      {ExportDataset::issues, "Status", "ru", "HTTP статус"},
      {ExportDataset::resources, "Source URL", "ru", "Исходная страница"},
      {ExportDataset::redirects, "Source URL", "ru", "Исходный URL"},
      {ExportDataset::redirects, "nope", "en", "nope"},
      {ExportDataset::urls, "nope", "ru", "nope"},
      {ExportDataset::tracker_tasks, "Title", "ru", "Title"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_export_columns(c.dataset, c.key, c.locale), c.header)
        << c.key << " " << c.locale.value_or("(none)");
  // The English rows compare the resolver with the export's own header, so they would still pass
  // if both returned the Russian text. This line rules that out.
  EXPECT_NE(english_depth, "Глубина обхода");
}

TEST(ExportCatalogReply, IsStableAndShapedForTheConstructor) {
  const std::string first = serialize_export_catalog();
  EXPECT_EQ(first, serialize_export_catalog());
  // The ordered variant keeps keys in the order they were written. The default json type sorts
  // them by name, which would turn id, label, group, default into default, group, id, label and
  // break the exact dump comparisons below.
  const auto catalog = nlohmann::ordered_json::parse(first);
  std::vector<std::string> keys;
  for (const auto& [key, value] : catalog.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"formats", "resources", "sections"}));
  EXPECT_EQ(catalog["formats"].dump(), R"(["csv","xlsx","html","pdf","json"])");

  const auto& resources = catalog["resources"];
  // This has to be an ASSERT: the lines after it index up to 4 through a const reference, and
  // nlohmann's const operator[] does not check array bounds. The same goes for the field count
  // ahead of index 132 and for the section count.
  ASSERT_EQ(resources.size(), 5u);
  EXPECT_EQ(resources[0]["id"], "urls");
  EXPECT_EQ(resources[0]["label"], "URL");
  EXPECT_EQ(resources[0]["formats"].dump(), R"(["csv","xlsx","json"])");
  ASSERT_EQ(resources[0]["fields"].size(), 133u);
  // The reply takes no locale and carries the Russian labels. The first and last fields are
  // compared whole, which fixes the key order, the group names and both ends of the column list.
  EXPECT_EQ(resources[0]["fields"][0].dump(),
            R"({"id":"status","label":"Статус","group":"Базовые","default":true})");
  EXPECT_EQ(
      resources[0]["fields"][132].dump(),
      R"({"id":"redirect_loop","label":"Цикл редиректов","group":"Технические данные","default":false})");
  EXPECT_EQ(resources[1]["label"], "Проблемы");
  EXPECT_EQ(resources[1]["formats"].dump(), R"(["csv","xlsx","html","pdf","json"])");
  EXPECT_EQ(resources[1]["fields"].size(), 9u);
  // Index 3 is the redirects entry: its first label is the one the resolver gives for redirects,
  // not the one it gives "Source URL" under resources.
  EXPECT_EQ(resources[3]["fields"][0]["label"], "Исходный URL");
  // Tracker tasks are offered as JSON only and with no fields, in step with the request check,
  // which refuses them as CSV and refuses a column for them.
  EXPECT_EQ(resources[4].dump(),
            R"({"id":"trackerTasks","label":"Задачи для трекера","formats":["json"],"fields":[]})");

  const auto& sections = catalog["sections"];
  ASSERT_EQ(sections.size(), 7u);
  EXPECT_EQ(sections[0].dump(), R"({"id":"cover","label":"Обложка","group":"Отчёт","default":true})");
  EXPECT_EQ(sections[6]["id"], "contact");
  // Russian texts are written as UTF-8, not escaped.
  EXPECT_NE(first.find("Обложка"), std::string::npos);
  // This looks at the raw text because parsing turns escapes back into characters, so the
  // comparisons on the parsed reply could not tell the two spellings apart.
  EXPECT_EQ(first.find("\\u"), std::string::npos);
}

// Leaves outputs empty, which sends the request down the data path, where datasets, format and
// columns are checked. No sections are set, so an HTML or PDF case must add one to get past the
// section check.
ExportRequest data_request(ExportFormat format, std::vector<ExportDataset> resources) {
  ExportRequest request;
  request.project_id = "p-1";
  request.format = format;
  request.resources = std::move(resources);
  return request;
}

// Filling outputs is what makes this a client report. One section is set because a report without
// any is refused, and resources stay empty because the report path does not ask for a dataset.
ExportRequest report_request(std::vector<ReportOutputFormat> outputs) {
  ExportRequest request;
  request.project_id = "p-1";
  request.outputs = std::move(outputs);
  request.sections = {"cover"};
  return request;
}

// Folds both outcomes into one string, so a case can expect "valid" or the exact error text in the
// same column of the table.
std::string message_of(const ExportRequest& request) {
  auto checked = validate_export_request(request);
  return checked.ok() ? std::string("valid") : checked.error();
}

TEST(ExportRequestValidation, MessagesOfEachCheckInOrder) {
  struct Case {
    std::string name;
    ExportRequest request;
    std::string message;
  };
  std::vector<Case> cases;
  // The request is taken by value, so each case keeps a snapshot. The blocks below rely on that:
  // they go on changing the same r after adding it, and a later case in a block inherits the
  // earlier changes.
  auto add = [&](std::string name, ExportRequest request, std::string message) {
    cases.push_back({std::move(name), std::move(request), std::move(message)});
  };
  {
    ExportRequest r = report_request({ReportOutputFormat::html});
    // No dataset is set and CSV is not a report format, yet the request passes. Once outputs are
    // present, neither these fields nor the column keys added next are examined.
    r.format = ExportFormat::csv;
    add("client report ignores datasets, format, columns", r, "valid");
    r.columns["urls"] = {"nope"};
    add("client report ignores unknown columns", r, "valid");
  }
  {
    ExportRequest r = data_request(ExportFormat::csv, {ExportDataset::issues});
    // Mode "report" selects the report path even with no outputs, and the missing outputs are then
    // the error. "Report" is not recognised, so the same request is judged as a plain CSV export
    // of issues and passes.
    r.mode = "report";
    add("report mode without outputs", r, "Выберите HTML или PDF для клиентского отчёта");
    r.mode = "Report";
    add("mode is case-sensitive", r, "valid");
  }
  {
    ExportRequest r = report_request({ReportOutputFormat::pdf});
    r.mode = "report";
    r.sections.clear();
    add("client report without sections", r, "Выберите хотя бы одну секцию отчёта");
  }
  // A colour is '#' followed by exactly six hex digits in either case, or absent. "1234567" has
  // the right length but no '#', "#12345G" has the right length but a non-hex digit, and the
  // remaining '#' cases are one digit short or one too long.
  for (const auto& [color, message] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"#aB09fF", "valid"},
           {std::nullopt, "valid"},
           {"", "Акцентный цвет должен быть указан в формате #RRGGBB"},
           {"#12345", "Акцентный цвет должен быть указан в формате #RRGGBB"},
           {"1234567", "Акцентный цвет должен быть указан в формате #RRGGBB"},
           {"#12345G", "Акцентный цвет должен быть указан в формате #RRGGBB"},
           {"#1234567", "Акцентный цвет должен быть указан в формате #RRGGBB"},
       }) {
    ExportRequest r = report_request({ReportOutputFormat::html});
    r.branding.accent_color = color;
    add("accent " + color.value_or("(none)"), r, message);
  }
  {
    ExportRequest r = data_request(ExportFormat::csv, {ExportDataset::issues});
    r.branding.accent_color = "bad";
    add("data path does not look at the accent colour", r, "valid");
  }
  add("no dataset", data_request(ExportFormat::csv, {}), "Выберите хотя бы один набор данных");
  add("html without sections", data_request(ExportFormat::html, {ExportDataset::issues}),
      "Выберите хотя бы одну секцию отчёта");
  // Table and JSON formats take exactly one dataset. HTML is not bound by this, which lets the
  // cases further down pair two datasets and reach the later checks.
  add("two datasets in a table",
      data_request(ExportFormat::xlsx, {ExportDataset::issues, ExportDataset::redirects}),
      "Для табличного или JSON-экспорта выберите ровно один набор данных");
  add("tracker tasks as json", data_request(ExportFormat::json, {ExportDataset::tracker_tasks}), "valid");
  add("tracker tasks as csv", data_request(ExportFormat::csv, {ExportDataset::tracker_tasks}),
      "Задачи трекера доступны только как отдельный JSON-пакет");
  {
    ExportRequest r = data_request(ExportFormat::html, {ExportDataset::issues, ExportDataset::tracker_tasks});
    // With a section present, the missing-section message cannot be the answer, so the refusal
    // comes from the tracker dataset being combined with another one.
    r.sections = {"cover"};
    add("tracker tasks beside another dataset", r, "Задачи трекера доступны только как отдельный JSON-пакет");
  }
  {
    ExportRequest r = data_request(ExportFormat::json, {ExportDataset::tracker_tasks});
    // Asking for no particular column is fine even though the catalogue is empty. Any named key
    // must then be unknown, so "Title", a valid column for issues, is refused here.
    r.columns["trackerTasks"] = {};
    add("tracker tasks with an empty column list", r, "valid");
    r.columns["trackerTasks"] = {"Title"};
    add("tracker tasks with a column", r, "Неизвестная колонка Title для trackerTasks");
  }
  {
    // Datasets are checked in the order requested, columns included. With issues first, its
    // unknown "Nope" is reported before urls is found unavailable; once the key is the known
    // "Title", the check moves on and stops at urls. The made-up section name does not stop it, so
    // here a section only has to be present.
    ExportRequest r = data_request(ExportFormat::html, {ExportDataset::issues, ExportDataset::urls});
    r.sections = {"not-a-section"};
    add("urls in html without columns", r, "Набор urls недоступен для html");
    r.format = ExportFormat::pdf;
    r.columns["issues"] = {"Nope"};
    add("issues columns tested before urls is unavailable", r, "Неизвестная колонка Nope для issues");
    r.columns["issues"] = {"Title"};
    add("urls in pdf with columns", r, "Набор urls недоступен для pdf");
  }
  {
    ExportRequest r = data_request(ExportFormat::xlsx, {ExportDataset::urls});
    // The column ids are matched exactly: "status" is in the URL catalogue and "Status" is not.
    // The entry for issues added below is skipped because only urls is requested.
    r.columns["urls"] = {"status", "Status"};
    add("keys are case-sensitive", r, "Неизвестная колонка Status для urls");
    r.columns["urls"] = {"status", "crawl_depth"};
    r.columns["issues"] = {"whatever"};
    add("entries of datasets not requested are not looked at", r, "valid");
    r.columns["urls"] = {};
    add("an empty key list passes", r, "valid");
  }
  for (const Case& c : cases) EXPECT_EQ(message_of(c.request), c.message) << c.name;
}

// Gives each test its own database with two projects. They must exist before any history row is
// inserted, because the table refuses a row whose project is not there.
class ExportHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    insert_project(*pool_, "p-1", "My Site");
    insert_project(*pool_, "p-2", "Other");
  }
  // Scan "s-1", 3 rows and 42 bytes are fixed values that the row and JSON checks look for, so
  // changing them here means changing those expectations. A failed insert surfaces through value()
  // rather than returning an id.
  std::string insert(const ExportRequest& request, const std::string& file_name,
                     const std::string& path = "/x") {
    return insert_export_history(*pool_, request, "s-1", file_name, path, 3, 42).value();
  }
  // The declaration order matters: members are destroyed in reverse, so the pool goes before the
  // folder that holds its database file.
  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST_F(ExportHistoryTest, RecordsTheRowAsWritten) {
  ExportRequest request = report_request({ReportOutputFormat::html, ReportOutputFormat::pdf});
  // The request asks for JSON, but the row must say "zip": the stored format comes from the file
  // name. The resources column holds the output names for a client report, and the dataset ids for
  // a data export, as the last check of this test shows.
  request.format = ExportFormat::json;
  const std::string id = insert(request, "site-report-bundle.zip", "/r/site-report-bundle.zip");
  EXPECT_TRUE(base::is_uuid_text(id)) << id;
  const auto row = pool_->fetch_one("SELECT * FROM export_history WHERE id = ?", {Value(id)}).value();
  EXPECT_EQ(row.text("project_id").value(), "p-1");
  EXPECT_EQ(row.text("scan_id").value(), "s-1");
  EXPECT_EQ(row.text("file_path").value(), "/r/site-report-bundle.zip");
  EXPECT_EQ(row.text("format").value(), "zip");
  EXPECT_EQ(row.text("resources_json").value(), R"(["html","pdf"])");
  EXPECT_EQ(row.text("request_json").value(), codecs::stored_export_request_text(request));
  EXPECT_EQ(row.i64("row_count").value(), 3);
  EXPECT_EQ(row.i64("file_size").value(), 42);
  EXPECT_FALSE(row.text("created_at").value().empty());

  struct Case {
    std::string file_name;
    std::string format;
  };
  // The format is what follows the last dot, with its case kept, so "a.b.XLSX" gives "XLSX". A
  // leading dot, as in ".hidden", or a dot in the folder part, as in "dir.x/name", is no
  // extension, and those names are stored as json.
  const Case cases[] = {{"a.csv", "csv"}, {"noext", "json"},    {".hidden", "json"}, {"dir.x/name", "json"},
                        {"..", "json"},   {"a.b.XLSX", "XLSX"}, {"trailing.", ""}};
  ExportRequest data = data_request(ExportFormat::json, {ExportDataset::issues});
  for (const Case& c : cases) {
    const std::string row_id = insert(data, c.file_name);
    EXPECT_EQ(pool_->fetch_one("SELECT format FROM export_history WHERE id = ?", {Value(row_id)})
                  ->text("format")
                  .value(),
              c.format)
        << c.file_name;
  }
  EXPECT_EQ(pool_->fetch_one("SELECT resources_json FROM export_history WHERE file_name = 'a.csv'")
                ->text("resources_json")
                .value(),
            R"(["issues"])");
}

// The insert does not look the project up with a message of its own; the foreign key constraint
// refuses the row and its text comes back as the error. The count confirms that nothing was left
// behind.
TEST_F(ExportHistoryTest, AMissingProjectIsTheDatabasesError) {
  ExportRequest request = data_request(ExportFormat::csv, {ExportDataset::issues});
  request.project_id = "gone";
  auto inserted = insert_export_history(*pool_, request, "s", "a.csv", "/a.csv", 0, 0);
  ASSERT_FALSE(inserted.ok());
  EXPECT_NE(inserted.error().find("FOREIGN KEY"), std::string::npos) << inserted.error();
  EXPECT_EQ(pool_->fetch_one("SELECT COUNT(*) AS n FROM export_history")->i64("n").value(), 0);
}

TEST_F(ExportHistoryTest, PagesAreClampedNewestFirstAndNeverOverlap) {
  const ExportRequest request = data_request(ExportFormat::csv, {ExportDataset::issues});
  // Thirty rows, ten of them sharing one time stamp, so only the tie-break orders them.
  for (int i = 0; i < 30; ++i) {
    const std::string id = insert(request, "f" + std::to_string(i) + ".csv");
    // Insertion stamps the current time, so the stamps are overwritten to get a known order. Rows
    // 10 to 29 get seconds 20 to 39, kept at two digits so they also sort correctly as text, and
    // fall a day after the ten tied rows.
    const std::string at =
        i < 10 ? "2026-05-01T00:00:00+00:00" : "2026-05-02T00:00:" + std::to_string(10 + i) + "+00:00";
    expect_ok(
        pool_->execute("UPDATE export_history SET created_at = ? WHERE id = ?", {Value(at), Value(id)}));
  }
  // This row is moved to the other project, which must exist for the update to hold. If the
  // listing did not filter by project, the total would be 31 instead of 30.
  insert(request, "other.csv");
  expect_ok(pool_->execute("UPDATE export_history SET project_id = 'p-2' WHERE file_name = 'other.csv'"));

  struct Case {
    std::optional<std::int64_t> limit, offset;
    std::size_t items;
  };
  // A limit below 1 becomes 1, a missing one becomes 25, and a negative offset counts as 0. Offset
  // 25 leaves five of the thirty rows. Offset 40 lies past the end and gives an empty page, not an
  // error, with the total still at 30.
  const Case cases[] = {{0, std::nullopt, 1},
                        {-3, std::nullopt, 1},
                        {500, std::nullopt, 30},
                        {std::nullopt, std::nullopt, 25},
                        {25, 25, 5},
                        {25, -5, 25},
                        {10, 40, 0}};
  for (const Case& c : cases) {
    const ExportHistoryPage page = list_export_history(*pool_, "p-1", c.limit, c.offset).value();
    EXPECT_EQ(page.items.size(), c.items) << c.limit.value_or(-99) << "/" << c.offset.value_or(-99);
    EXPECT_EQ(page.total, 30);
  }
  // The size alone does not show which rows came back, so the first item is compared to prove that
  // offset -5 starts at the beginning.
  EXPECT_EQ(list_export_history(*pool_, "p-1", 25, -5)->items.front().file_name,
            list_export_history(*pool_, "p-1", 25, 0)->items.front().file_name);

  // Walking pages of three gives every row once, newest first, ties newest row first.
  std::vector<std::string> walked;
  // Each page is a separate query. Without a fixed order among equal time stamps, a tied row could
  // turn up on two pages while another was missed.
  for (int offset = 0; offset < 30; offset += 3) {
    const ExportHistoryPage page = list_export_history(*pool_, "p-1", 3, offset).value();
    for (const auto& item : page.items) walked.push_back(item.file_name);
  }
  ASSERT_EQ(walked.size(), 30u);
  EXPECT_EQ(walked.front(), "f29.csv");
  // Position k holds file 29 - k, so positions 19 and 20 are where the distinct time stamps end
  // and the tied group begins.
  EXPECT_EQ(walked[19], "f10.csv");
  EXPECT_EQ(walked[20], "f9.csv");
  EXPECT_EQ(walked.back(), "f0.csv");
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), 30u);

  // An unknown project is an empty page rather than an error.
  const ExportHistoryPage none = list_export_history(*pool_, "nobody", std::nullopt, std::nullopt).value();
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(serialize_export_history_page(none), R"({"items":[],"total":0})");
}

TEST_F(ExportHistoryTest, ItemsTellWhetherTheFileIsStillThere) {
  const auto present = folder_.path() / "kept.csv";
  // The stream is a temporary, so the file is closed and in place before the next statement runs.
  std::ofstream(present) << "x";
  const ExportRequest request = data_request(ExportFormat::csv, {ExportDataset::issues});
  const std::string id = insert(request, "kept.csv", present.string());
  insert(request, "gone.csv", (folder_.path() / "gone.csv").string());
  // This path exists but is a folder, so the item must still report its file as absent.
  insert(request, "folder.csv", folder_.path().string());
  const std::string broken = insert(request, "broken.csv", present.string());
  expect_ok(pool_->execute(
      "UPDATE export_history SET resources_json = '[1]', created_at = '2000-01-01T00:00:00+00:00' "
      "WHERE id = ?",
      {Value(broken)}));
  // The far-off date puts kept.csv first, which the one-row page at the end of this test depends
  // on.
  expect_ok(pool_->execute("UPDATE export_history SET created_at = '2030-01-01T00:00:00+00:00' WHERE id = ?",
                           {Value(id)}));

  const ExportHistoryPage page = list_export_history(*pool_, "p-1", std::nullopt, std::nullopt).value();
  std::map<std::string, ExportHistoryItem> by_name;
  for (const auto& item : page.items) by_name[item.file_name] = item;
  EXPECT_TRUE(by_name["kept.csv"].file_exists);
  EXPECT_FALSE(by_name["gone.csv"].file_exists);
  EXPECT_FALSE(by_name["folder.csv"].file_exists);
  EXPECT_TRUE(by_name["broken.csv"].resources.empty());
  EXPECT_EQ(by_name["kept.csv"].resources, std::vector<std::string>{"issues"});

  // Only the file is removed and the row stays untouched, so the flag turning false shows that the
  // disk is checked at listing time and not stored with the row.
  std::filesystem::remove(present);
  const auto after = nlohmann::ordered_json::parse(
      serialize_export_history_page(list_export_history(*pool_, "p-1", 1, 0).value()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : after["items"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "projectId", "scanId", "fileName", "filePath", "format",
                                            "resources", "rowCount", "fileSize", "createdAt", "fileExists"}));
  EXPECT_EQ(after["items"][0]["fileName"], "kept.csv");
  EXPECT_EQ(after["items"][0]["fileExists"], false);
  EXPECT_EQ(after["items"][0]["rowCount"], 3);
  EXPECT_EQ(after["items"][0]["fileSize"], 42);
  // The total counts the project's four rows although the page holds just one.
  EXPECT_EQ(after["total"], 4);
}

}  // namespace
}  // namespace veldcrawl::commands::reports
