/*
 * Turns one dataset of a scan into a CSV, workbook or JSON file, either streamed or from rows
 * already in memory. In the streamed run, write_data_export picks a TableSink for the format,
 * write_dataset_table feeds it, and end completes the file. Scan tables pass through a
 * SelectingSink that cuts the columns, while URL rows come from the URL export, which takes the
 * keys itself. A sink expects begin with the header, then the rows, then one end. The buffered
 * builders share the column picking, sheet limit and small JSON values with the sinks, so a change
 * to the output has to be made in both forms.
 */
#include "commands/reports/data_export.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "commands/reports/constructor.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/report_filters.hpp"
#include "commands/results/url_export.hpp"
#include "commands/results/url_export_columns.hpp"
#include "commands/results/url_filters.hpp"
#include "formats/xlsx.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;

// The members of a row object: each header name once, in byte order, with the position of its
// last column.
std::vector<std::pair<std::string, std::size_t>> json_members(std::span<const std::string> header) {
  // A later column overwrites the position stored for the same name, and the map's ordering sorts
  // the names: the header b, a, b gives (a, 1), (b, 2).
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < header.size(); ++i) last[header[i]] = i;
  return {last.begin(), last.end()};
}

// A short row reads as empty text past its end instead of out of bounds. The view points into the
// row, so it must be used or copied while the row lives.
std::string_view cell_at(std::span<const std::string> row, std::size_t index) {
  return index < row.size() ? std::string_view(row[index]) : std::string_view();
}

std::vector<std::string> pick(std::span<const std::string> row, std::span<const std::size_t> positions) {
  std::vector<std::string> picked;
  picked.reserve(positions.size());
  for (const std::size_t position : positions) picked.emplace_back(cell_at(row, position));
  return picked;
}

// An unset filter becomes null, which keeps it apart from a filter set to empty text.
codecs::Json opt_string(const std::optional<std::string>& text) {
  return text ? codecs::Json(*text) : codecs::Json(nullptr);
}

codecs::Json project_value(const ReportScan& scan) {
  codecs::Json project = codecs::Json::object();
  project["name"] = scan.project_name;
  project["startUrl"] = scan.start_url;
  return project;
}

codecs::Json scan_value(const ReportScan& scan) {
  codecs::Json value = codecs::Json::object();
  value["id"] = scan.id;
  value["status"] = scan.status;
  return value;
}

// Limits of 0 (the default in DataExportOptions) and 1 are raised to 2. Without this floor the
// header alone would fill the first sheet, and the first data row would already move on to a
// continuation.
std::uint64_t sheet_limit(std::uint64_t max_rows) {
  // A sheet holds its header and at least one row.
  return std::max<std::uint64_t>(max_rows, 2);
}

std::string continuation_sheet_name(std::string_view dataset, std::size_t number) {
  return std::string(dataset) + " " + std::to_string(number);
}

// --- the encoders -----------------------------------------------------------------------------

class CsvTableSink final : public TableSink {
 public:
  explicit CsvTableSink(formats::ByteSink& sink) : writer_(sink) {}
  Result<void> begin(std::string_view, std::span<const std::string> header) override {
    // begun_ stays set after end while writing_ is dropped there, so a table begun after end adds
    // neither its header nor its rows, and no error is raised.
    if (begun_) return base::ok();  // the CSV holds the first table only
    begun_ = true;
    writing_ = true;
    return row(header);
  }
  Result<void> row(std::span<const std::string> cells) override {
    if (!writing_) return base::ok();
    // The buffer is reused between rows. Resizing it to the current row drops cells left over from
    // a longer one. The header comes through here too, so its cells are guarded like the data.
    guarded_.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) guarded_[i] = formats::guard_csv_text(cells[i]);
    return writer_.row(guarded_);
  }
  Result<void> end() override {
    writing_ = false;
    return writer_.flush();
  }

 private:
  formats::CsvWriter writer_;
  std::vector<std::string> guarded_;
  bool begun_ = false;
  bool writing_ = false;
};

// The document written member by member: the data object with the one table's array first, the
// small members after it.
class JsonTableSink final : public TableSink {
 public:
  // Opens the document and its data object at once, but only in buffer_; nothing reaches the sink
  // before a flush. The filters and the scan are kept by reference and read in end, so both must
  // outlive that call.
  JsonTableSink(formats::ByteSink& sink, const codecs::ReportExportFilters& filters, const ReportScan& scan,
                std::string generated_at)
      : sink_(sink), filters_(filters), scan_(scan), generated_at_(std::move(generated_at)) {
    top_.emplace(buffer_, 0);
    top_->key("data");
    data_.emplace(buffer_, 1);
  }
  Result<void> begin(std::string_view dataset, std::span<const std::string> header) override {
    // table_ stays set once a table has begun, even after end, so a second begin fails instead of
    // adding another array.
    if (table_) return base::fail("a JSON data export holds one table");
    data_->key(dataset);
    table_.emplace(buffer_, 2);
    members_ = json_members(header);
    return base::ok();
  }
  Result<void> row(std::span<const std::string> cells) override {
    // Needs a successful begin first, since table_ is dereferenced unchecked. Members come out in
    // the order json_members set, not in column order, and a row too short for a member writes ""
    // for it.
    table_->element();
    codecs::PrettyJsonObject object(buffer_, table_->element_level());
    for (const auto& [name, position] : members_) {
      object.key(name);
      codecs::append_json_string(buffer_, cell_at(cells, position));
    }
    object.close();
    // The size is checked after a complete row, so the buffer may pass 262144 bytes by part of one
    // row. This bounds memory by the threshold plus a row, whatever the table's length.
    if (buffer_.size() < kFlushAt) return base::ok();
    return flush();
  }
  Result<void> end() override {
    // The array is closed before the data object that contains it, and the remaining members can
    // follow only then. If no table was begun, data closes as an empty object. The members keep
    // the order build_json_export_document assigns them in.
    if (table_) table_->close();
    data_->close();
    top_->key("filters");
    codecs::append_json_indented(buffer_, serialize_report_export_filters(filters_), 1);
    top_->key("generatedAt");
    codecs::append_json_string(buffer_, generated_at_);
    top_->key("project");
    codecs::append_json_indented(buffer_, project_value(scan_), 1);
    top_->key("scan");
    codecs::append_json_indented(buffer_, scan_value(scan_), 1);
    top_->key("schema");
    codecs::append_json(buffer_, export_schema_marker());
    top_->close();
    return flush();
  }

 private:
  static constexpr std::size_t kFlushAt = 256 * 1024;
  Result<void> flush() {
    auto written = sink_.write(buffer_);
    // The buffer is emptied even when the write failed, so those bytes cannot be sent again; the
    // caller has to stop on the returned error.
    buffer_.clear();
    return written;
  }

  formats::ByteSink& sink_;
  const codecs::ReportExportFilters& filters_;
  const ReportScan& scan_;
  std::string generated_at_;
  std::string buffer_;
  // Declared after buffer_, which they are built on, so these writers are destroyed before it.
  std::optional<codecs::PrettyJsonObject> top_;
  std::optional<codecs::PrettyJsonObject> data_;
  std::optional<codecs::PrettyJsonArray> table_;
  std::vector<std::pair<std::string, std::size_t>> members_;
};

// One sheet per table, continued on "<dataset> 2" ... past the sheet's row limit.
class XlsxTableSink final : public TableSink {
 public:
  XlsxTableSink(formats::SeekableSink& sink, std::uint64_t max_rows)
      : writer_(sink), max_rows_(sheet_limit(max_rows)) {}
  Result<void> begin(std::string_view dataset, std::span<const std::string> header) override {
    dataset_ = dataset;
    // The header is copied because the caller's span may end with this call (write_url_table
    // passes a local vector) and continuation sheets repeat it. Starting sheets_ at 1 makes the
    // first continuation number 2.
    header_.assign(header.begin(), header.end());
    sheets_ = 1;
    return start_sheet(std::string(dataset));
  }
  Result<void> row(std::span<const std::string> cells) override {
    // The limit is tested before the row is added. With a limit of 3, a sheet takes the header and
    // two rows; the third data row opens "<dataset> 2", which gets the header again and then that
    // row.
    if (writer_.sheet_rows() >= max_rows_) {
      auto next = start_sheet(continuation_sheet_name(dataset_, ++sheets_));
      if (!next.ok()) return next;
    }
    return writer_.add_row(cells);
  }
  // Finishes the whole workbook, not just the current table, so it belongs after the last row of
  // the last table.
  Result<void> end() override { return writer_.finish(); }

 private:
  Result<void> start_sheet(std::string name) {
    auto begun = writer_.begin_sheet(std::move(name));
    if (!begun.ok()) return begun;
    return writer_.add_row(std::span<const std::string>(header_));
  }

  formats::XlsxStreamWriter writer_;
  std::uint64_t max_rows_;
  std::string dataset_;
  std::vector<std::string> header_;
  std::size_t sheets_ = 0;
};

// A scan table of the tabular exports, cut to the chosen columns on its way to a table sink.
class SelectingSink final : public DatasetSink {
 public:
  // Holds views of the dataset name and keys and a reference to the target; all three must outlive
  // the run.
  SelectingSink(std::string_view dataset, std::span<const std::string> keys, TableSink& out)
      : dataset_(dataset), keys_(keys), out_(out) {}
  Result<void> begin(std::span<const DatasetColumn> columns) override {
    std::vector<std::string> header;
    header.reserve(columns.size());
    for (const DatasetColumn& column : columns) header.emplace_back(column.header);
    if (keys_.empty()) return out_.begin(dataset_, header);
    // Keys are matched against the header texts, not against some other column id. A missing one
    // fails before out_.begin, so the target sees no header and no rows.
    auto positions = select_export_columns(header, keys_);
    if (!positions.ok()) return positions.take_error();
    positions_ = std::move(*positions);
    return out_.begin(dataset_, pick(header, positions_));
  }
  Result<void> row(std::span<const std::string> cells) override {
    if (keys_.empty()) return out_.row(cells);
    selected_.resize(positions_.size());
    // Reuses the strings of the previous row. Cells follow the order of the keys, and a position
    // past the end of a short row gives empty text.
    for (std::size_t i = 0; i < positions_.size(); ++i) selected_[i].assign(cell_at(cells, positions_[i]));
    return out_.row(selected_);
  }
  // Does not pass the end on: write_data_export ends the target itself, and a second end would,
  // for example, write the closing JSON members twice.
  Result<void> end() override { return base::ok(); }

 private:
  std::string_view dataset_;
  std::span<const std::string> keys_;
  TableSink& out_;
  std::vector<std::size_t> positions_;
  std::vector<std::string> selected_;
};

// Empty for urls, which write_dataset_table handles before asking, and for tracker_tasks, which it
// then refuses as not being a table.
std::optional<Dataset> scan_table_of(ExportDataset dataset) {
  switch (dataset) {
    case ExportDataset::issues:
      return Dataset::issues;
    case ExportDataset::resources:
      return Dataset::resources;
    case ExportDataset::redirects:
      return Dataset::redirects;
    case ExportDataset::urls:
    case ExportDataset::tracker_tasks:
      break;
  }
  return std::nullopt;
}

Result<std::int64_t> write_url_table(storage::DatabasePool& pool, const codecs::ExportRequest& request,
                                     const ReportScan& scan, TableSink& sink) {
  std::optional<std::vector<std::string>> keys;
  // Without an entry for urls the keys stay unset, which is distinct from an entry holding an
  // empty list; either is handed on as it is.
  if (auto entry = request.columns.find("urls"); entry != request.columns.end()) keys = entry->second;
  // The keys the URL export resolves the request to (the defaults when none are chosen), so each
  // header cell gets the label of its own column.
  const std::vector<std::string_view> resolved = results::resolve_url_export_columns(keys);
  const bool labelled = request.format != codecs::ExportFormat::json;
  // Every URL row of the scan under the report filters, the rows the export counts and the URL
  // table export hold, by address.
  results::UrlListFilter filter;
  // The single placeholder belongs to the scan id pushed next. The report filters bring no bound
  // values of their own, so a filter that needed one would also have to extend values, in
  // placeholder order.
  filter.where = url_filter_clause(" WHERE scan_id = ?", request.filters);
  filter.values.emplace_back(scan.id);
  filter.sort_column = "normalized_url";
  filter.sort_direction = "ASC";
  bool header = true;
  return results::for_each_url_export_row(
      pool, filter, keys,
      [&](std::span<const std::string> cells) -> Result<void> {
        // The first row delivered is the header and becomes begin; the later ones are data. JSON
        // keeps the names as delivered because they become member names, while the other formats
        // get the locale's labels, matched by index to the resolved keys.
        if (!header) return sink.row(cells);
        header = false;
        std::vector<std::string> names(cells.begin(), cells.end());
        if (labelled) {
          for (std::size_t i = 0; i < names.size() && i < resolved.size(); ++i)
            names[i] = resolve_export_columns(ExportDataset::urls, resolved[i], request.locale);
        }
        return sink.begin("urls", names);
      });
}

}  // namespace

// Positions follow the keys, and a repeated key repeats its position: the header a, b, c with keys
// c, a, c gives 2, 0, 2. Where a header text occurs twice the first column is taken, unlike
// json_members, which takes the last.
Result<std::vector<std::size_t>> select_export_columns(std::span<const std::string> header,
                                                       std::span<const std::string> keys) {
  std::vector<std::size_t> positions;
  positions.reserve(keys.size());
  for (const std::string& key : keys) {
    const auto found = std::find(header.begin(), header.end(), key);
    if (found == header.end()) return base::fail("Колонка " + key + " отсутствует в наборе");
    positions.push_back(static_cast<std::size_t>(found - header.begin()));
  }
  return positions;
}

Result<formats::CsvRows> validate_export_dataset_columns(formats::CsvRows rows,
                                                         std::span<const std::string> keys) {
  // Tested before the check for empty rows, so an empty table without chosen keys passes through
  // as it is instead of failing.
  if (keys.empty()) return rows;
  if (rows.empty()) return base::fail(std::string(kEmptyExportTable));
  auto positions = select_export_columns(rows.front(), keys);
  if (!positions.ok()) return positions.take_error();
  formats::CsvRows selected;
  selected.reserve(rows.size());
  // The header is cut like the data, so it stays aligned with the cells under it.
  for (const auto& row : rows) selected.push_back(pick(row, *positions));
  return selected;
}

std::string build_csv_from_rows(std::span<const std::vector<std::string>> rows) {
  std::string out(formats::kUtf8Bom);
  std::vector<std::string> guarded;
  for (const auto& row : rows) {
    guarded.clear();
    for (const std::string& cell : row) guarded.push_back(formats::guard_csv_text(cell));
    formats::write_csv_row(out, std::span<const std::string>(guarded));
  }
  return out;
}

codecs::Json rows_to_json_objects(std::span<const std::vector<std::string>> rows) {
  codecs::Json array = codecs::Json::array();
  // No rows and a lone header both give an empty array. The header b, a with the single row "1"
  // gives one object with a as "" and b as "1".
  if (rows.empty()) return array;
  const auto members = json_members(rows.front());
  for (std::size_t r = 1; r < rows.size(); ++r) {
    codecs::Json object = codecs::Json::object();
    for (const auto& [name, position] : members) object[name] = std::string(cell_at(rows[r], position));
    array.push_back(std::move(object));
  }
  return array;
}

codecs::Json serialize_report_export_filters(const codecs::ReportExportFilters& filters) {
  codecs::Json object = codecs::Json::object();
  object["indexability"] = opt_string(filters.indexability);
  object["issueSeverity"] = opt_string(filters.issue_severity);
  object["urlStatusGroup"] = opt_string(filters.url_status_group);
  return object;
}

codecs::Json export_schema_marker() {
  return codecs::Json(std::string(kExportSchemaMarker));
}

std::string build_json_export_document(std::span<const DatasetTable> tables,
                                       const codecs::ReportExportFilters& filters, const ReportScan& scan,
                                       std::string_view generated_at) {
  std::map<std::string, codecs::Json> by_id;
  // The map puts the tables in byte order of their ids whatever order they arrive in; a second
  // table with the same id replaces the first.
  for (const DatasetTable& table : tables) by_id[table.dataset] = rows_to_json_objects(table.rows);
  codecs::Json data = codecs::Json::object();
  for (auto& [id, array] : by_id) data[id] = std::move(array);
  codecs::Json document = codecs::Json::object();
  document["data"] = std::move(data);
  document["filters"] = serialize_report_export_filters(filters);
  document["generatedAt"] = std::string(generated_at);
  document["project"] = project_value(scan);
  document["scan"] = scan_value(scan);
  document["schema"] = export_schema_marker();
  return codecs::write_json_indented(document);
}

Result<std::string> build_data_workbook(std::span<const DatasetTable> tables, std::uint64_t max_rows) {
  const std::uint64_t limit = sheet_limit(max_rows);
  std::vector<formats::XlsxSheet> sheets;
  for (const DatasetTable& table : tables) {
    // The sheet is added before the rows are looked at, so a table without even a header still
    // gets an empty sheet.
    sheets.push_back({table.dataset, {}});
    if (table.rows.empty()) continue;
    const std::vector<std::string>& header = table.rows.front();
    sheets.back().rows.push_back(header);
    for (std::size_t r = 1; r < table.rows.size(); ++r) {
      // Same test as in XlsxTableSink: with a limit of 3, five data rows fill sheets of two, two
      // and one below their headers. sheets.back() is looked up anew each time because adding a
      // sheet can move the existing ones; header refers to the input table and stays valid.
      if (sheets.back().rows.size() >= limit)
        sheets.push_back({continuation_sheet_name(table.dataset, sheets.size() + 1), {header}});
      sheets.back().rows.push_back(table.rows[r]);
    }
  }
  return formats::build_xlsx_workbook(sheets);
}

Result<std::int64_t> write_dataset_table(storage::DatabasePool& pool, const codecs::ExportRequest& request,
                                         const ReportScan& scan, ExportDataset dataset, TableSink& sink) {
  if (dataset == ExportDataset::urls) return write_url_table(pool, request, scan, sink);
  const std::optional<Dataset> table = scan_table_of(dataset);
  if (!table) return base::fail("Набор " + std::string(export_enum_text(dataset)) + " не является таблицей");
  // Without an entry for this dataset the keys stay empty, which SelectingSink takes as every
  // column. Otherwise the span points into the request. Ending the sink is left to the caller.
  std::span<const std::string> keys;
  const auto entry = request.columns.find(std::string(export_enum_text(dataset)));
  if (entry != request.columns.end()) keys = entry->second;
  SelectingSink selecting(export_enum_text(dataset), keys, sink);
  auto run = write_dataset(pool, *table, request.project_id, scan.id, request.filters, selecting);
  if (!run.ok()) return run.take_error();
  return run->row_count;
}

Result<std::int64_t> write_data_export(storage::DatabasePool& pool, const codecs::ExportRequest& request,
                                       const ReportScan& scan, formats::SeekableSink& out,
                                       const DataExportOptions& options) {
  // Checked before a sink exists, and it is what makes the later front() valid on the list of
  // datasets.
  if (request.resources.size() != 1)
    return base::fail("Для табличного или JSON-экспорта выберите ровно один набор данных");
  std::unique_ptr<TableSink> sink;
  switch (request.format) {
    case codecs::ExportFormat::csv:
      sink = std::make_unique<CsvTableSink>(out);
      break;
    case codecs::ExportFormat::xlsx:
      sink = std::make_unique<XlsxTableSink>(out, options.max_rows);
      break;
    case codecs::ExportFormat::json:
      sink = std::make_unique<JsonTableSink>(out, request.filters, scan, options.generated_at);
      break;
    case codecs::ExportFormat::html:
    case codecs::ExportFormat::pdf:
      return base::fail("a data file is written as csv, xlsx or json");
  }
  auto rows = write_dataset_table(pool, request, scan, request.resources.front(), *sink);
  // On failure the sink is not ended, so the file stays incomplete, and out may already hold its
  // first part.
  if (!rows.ok()) return rows.take_error();
  // The JSON tail, the workbook's finish and the CSV flush happen here, so the row count is
  // returned only once this has succeeded too.
  auto ended = sink->end();
  if (!ended.ok()) return ended.take_error();
  return *rows;
}

}  // namespace veldcrawl::commands::reports
