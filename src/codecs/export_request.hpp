// The export request: what one export produces (project and scan, datasets and columns, report
// outputs, filters, texts and branding), and the three enumerations it carries.
//
// One record definition serves the command argument, the report preferences and the saved preset
// alike; the saved preset's own text reader is in stored_documents.hpp.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/record.hpp"
#include "codecs/report_options.hpp"

namespace veldcrawl::codecs {

enum class ExportFormat { csv, xlsx, html, pdf, json };
enum class ReportOutputFormat { html, pdf, xlsx, csv };
enum class ExportDataset { urls, issues, resources, redirects, tracker_tasks };

template <>
struct EnumDescription<ExportFormat> {
  static constexpr std::string_view name = "ExportFormat";
  static constexpr std::array<std::pair<ExportFormat, std::string_view>, 5> values{{
      {ExportFormat::csv, "csv"},
      {ExportFormat::xlsx, "xlsx"},
      {ExportFormat::html, "html"},
      {ExportFormat::pdf, "pdf"},
      {ExportFormat::json, "json"},
  }};
};

template <>
struct EnumDescription<ReportOutputFormat> {
  static constexpr std::string_view name = "ReportOutputFormat";
  static constexpr std::array<std::pair<ReportOutputFormat, std::string_view>, 4> values{{
      {ReportOutputFormat::html, "html"},
      {ReportOutputFormat::pdf, "pdf"},
      {ReportOutputFormat::xlsx, "xlsx"},
      {ReportOutputFormat::csv, "csv"},
  }};
};

template <>
struct EnumDescription<ExportDataset> {
  static constexpr std::string_view name = "ExportDataset";
  static constexpr std::array<std::pair<ExportDataset, std::string_view>, 5> values{{
      {ExportDataset::urls, "urls"},
      {ExportDataset::issues, "issues"},
      {ExportDataset::resources, "resources"},
      {ExportDataset::redirects, "redirects"},
      {ExportDataset::tracker_tasks, "trackerTasks"},
  }};
};

// Chosen column keys per dataset key; the keys are not checked against the dataset names.
using ExportColumns = std::map<std::string, std::vector<std::string>>;

// The request's members in declared order (the order of the positional form and of the stored
// text). The decoder checks JSON types only; what the values mean is the export run's concern.
struct ExportRequest {
  std::optional<std::string> mode{};
  bool include_evidence = false;
  std::string project_id{};
  std::optional<std::string> scan_id{};
  ExportFormat format = ExportFormat::csv;
  std::vector<ReportOutputFormat> outputs{};
  std::vector<ExportDataset> resources{};
  ExportColumns columns{};
  std::vector<std::string> sections{};
  ReportExportFilters filters{};
  std::optional<std::string> report_template{};
  std::optional<std::string> tracker_provider{};
  std::optional<std::string> locale{};
  std::optional<std::string> file_name{};
  std::optional<std::string> agency_name{};
  std::optional<std::string> prepared_for{};
  std::optional<std::string> report_note{};
  ReportBranding branding{};

  friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};

// `mode` and `scanId` are held as defaulted members (default unset, null unset) rather than plain
// optional ones: they behave the same when keyed, and a positional array that ends before them
// leaves them unset. The report texts at positions 10 to 16 are plain optional members, so the
// positional form needs at least 17 values.
template <>
struct RecordDescription<ExportRequest> {
  static const RecordDesc<ExportRequest>& get();
};

// The position 0 to 17 of a key of ExportRequest (byte for byte), or -1 for a key that is skipped.
[[nodiscard]] std::ptrdiff_t match_export_request_field(std::string_view key);

}  // namespace veldcrawl::codecs
