// The small records that shape report exports: the report filters, the client-report branding and
// the options of the three report exports with options.
#pragma once

#include <optional>
#include <string>

#include "codecs/record.hpp"

namespace veldcrawl::codecs {

// The three filters that narrow the URLs and issues a report or a filtered export covers. An
// absent filter is unset; an empty text is a present, empty filter.
struct ReportExportFilters {
  std::optional<std::string> url_status_group{};
  std::optional<std::string> indexability{};
  std::optional<std::string> issue_severity{};

  friend bool operator==(const ReportExportFilters&, const ReportExportFilters&) = default;
};

// The agency's texts, colour and logo for a client report.
struct ReportBranding {
  std::optional<std::string> logo_data_url{};
  std::optional<std::string> agency_name{};
  std::optional<std::string> client_name{};
  std::optional<std::string> accent_color{};
  std::optional<std::string> contact{};
  std::optional<std::string> report_note{};

  friend bool operator==(const ReportBranding&, const ReportBranding&) = default;
};

// The options of the HTML, PDF and XLSX report exports; every member may be left out.
struct HtmlReportOptions {
  std::optional<std::string> agency_name{};
  std::optional<std::string> prepared_for{};
  std::optional<std::string> report_note{};
  std::optional<std::string> report_template{};
  std::optional<ReportExportFilters> filters{};
  std::optional<std::string> scan_id{};

  friend bool operator==(const HtmlReportOptions&, const HtmlReportOptions&) = default;
};

// The options of the tracker-tasks export: filters and tracker provider, both optional.
struct TrackerTaskExportOptions {
  std::optional<ReportExportFilters> filters{};
  std::optional<std::string> provider{};

  friend bool operator==(const TrackerTaskExportOptions&, const TrackerTaskExportOptions&) = default;
};

template <>
struct RecordDescription<ReportExportFilters> {
  static const RecordDesc<ReportExportFilters>& get();
};

template <>
struct RecordDescription<ReportBranding> {
  static const RecordDesc<ReportBranding>& get();
};

template <>
struct RecordDescription<HtmlReportOptions> {
  static const RecordDesc<HtmlReportOptions>& get();
};

template <>
struct RecordDescription<TrackerTaskExportOptions> {
  static const RecordDesc<TrackerTaskExportOptions>& get();
};

// The position of a key among the members of ReportExportFilters or ReportBranding (compared byte
// for byte), or -1 for a key that is not one of them and is skipped.
[[nodiscard]] std::ptrdiff_t match_report_export_filters_field(std::string_view key);
[[nodiscard]] std::ptrdiff_t match_report_branding_field(std::string_view key);

}  // namespace veldcrawl::codecs
