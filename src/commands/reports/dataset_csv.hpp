// The four dataset tables of a scan (URLs, issues, redirects, resources), each one query narrowed
// by the report filters and stepped row by row into a sink: the CSV dialect (stored texts behind
// the formula guard) or one streamed XLSX sheet. build_*_csv keep the file in memory for callers
// that need the bytes (the export run's bundle and appendix).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/report_options.hpp"
#include "formats/csv.hpp"
#include "formats/xlsx.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

enum class Dataset { urls, issues, redirects, resources };

// "urls", "issues", "redirects", "resources".
[[nodiscard]] std::string_view dataset_name(Dataset dataset);
[[nodiscard]] std::optional<Dataset> parse_dataset(std::string_view name);

// One column of a dataset: its English header, and whether it holds a stored text (guarded in CSV).
struct DatasetColumn {
  std::string_view header;
  bool stored_text = false;
};

// Receives a dataset: its columns once, then each row's rendered cells.
class DatasetSink {
 public:
  virtual ~DatasetSink() = default;
  virtual Result<void> begin(std::span<const DatasetColumn> columns) = 0;
  virtual Result<void> row(std::span<const std::string> cells) = 0;
  virtual Result<void> end() = 0;
};

// The CSV dialect: byte-order mark, header, rows; stored texts through guard_csv_text.
class CsvDatasetSink final : public DatasetSink {
 public:
  explicit CsvDatasetSink(formats::ByteSink& sink) : writer_(sink) {}
  Result<void> begin(std::span<const DatasetColumn> columns) override;
  Result<void> row(std::span<const std::string> cells) override;
  Result<void> end() override;

 private:
  formats::CsvWriter writer_;
  std::span<const DatasetColumn> columns_;
  std::vector<std::string> guarded_;
};

// One sheet of a streamed workbook: header, rows, texts as stored.
class XlsxDatasetSink final : public DatasetSink {
 public:
  XlsxDatasetSink(formats::SeekableSink& sink, std::string sheet_name)
      : writer_(sink, {std::move(sheet_name)}) {}
  Result<void> begin(std::span<const DatasetColumn> columns) override;
  Result<void> row(std::span<const std::string> cells) override;
  Result<void> end() override;

 private:
  formats::XlsxStreamWriter writer_;
};

// What a dataset run gives besides its rows.
struct DatasetRun {
  std::string project_name;
  std::int64_t row_count = 0;
};

// Finds the scan (load_report_scan), runs the dataset's query and hands its rows to `sink`.
[[nodiscard]] Result<DatasetRun> write_dataset(storage::Executor& db, Dataset dataset,
                                               std::string_view project_id,
                                               std::optional<std::string_view> scan_id,
                                               const codecs::ReportExportFilters& filters, DatasetSink& sink);

// A whole CSV file in memory with its project name and row count.
struct CsvTable {
  std::string project_name;
  std::string bytes;
  std::int64_t row_count = 0;
};

[[nodiscard]] Result<CsvTable> build_dataset_csv(storage::Executor& db, Dataset dataset,
                                                 std::string_view project_id,
                                                 std::optional<std::string_view> scan_id,
                                                 const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<CsvTable> build_urls_csv(storage::Executor& db, std::string_view project_id,
                                              std::optional<std::string_view> scan_id,
                                              const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<CsvTable> build_issues_csv(storage::Executor& db, std::string_view project_id,
                                                std::optional<std::string_view> scan_id,
                                                const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<CsvTable> build_redirects_csv(storage::Executor& db, std::string_view project_id,
                                                   std::optional<std::string_view> scan_id,
                                                   const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<CsvTable> build_resources_csv(storage::Executor& db, std::string_view project_id,
                                                   std::optional<std::string_view> scan_id,
                                                   const codecs::ReportExportFilters& filters);

// The dataset's query: one bound value, the scan id; the filters as fixed fragments.
[[nodiscard]] std::string dataset_sql(Dataset dataset, const codecs::ReportExportFilters& filters);

// The decimal form of the URLs table's ratio: four places, ties to the even digit.
[[nodiscard]] std::string format_four_places(double value);

}  // namespace veldcrawl::commands::reports
