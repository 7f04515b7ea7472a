/*
 * Gives each report record a table that pairs a JSON key with a struct member, so decoding works
 * from the table instead of code written per record. A get() builds its table on first use and
 * returns the same one afterwards. The two match functions at the end look keys up in these same
 * tables, so the positions they return follow the order in which the members are listed.
 */
#include "codecs/report_options.hpp"

namespace veldcrawl::codecs {

// Member order is part of the behaviour: urlStatusGroup is position 0, indexability 1 and
// issueSeverity 2, both for a key lookup and for a record written as a list.
const RecordDesc<ReportExportFilters>& RecordDescription<ReportExportFilters>::get() {
  // A function-local static is initialised once even when several threads arrive together, and it
  // lives until the program ends, so the returned reference stays valid.
  static const RecordDesc<ReportExportFilters> desc(
      "ReportExportFilters", {
                                 optional_member("urlStatusGroup", &ReportExportFilters::url_status_group),
                                 optional_member("indexability", &ReportExportFilters::indexability),
                                 optional_member("issueSeverity", &ReportExportFilters::issue_severity),
                             });
  return desc;
}

// The same keys are spelled again in write_export_branding_field. A key renamed in one place only
// would be skipped as unknown when a stored text is read, and its value lost.
const RecordDesc<ReportBranding>& RecordDescription<ReportBranding>::get() {
  static const RecordDesc<ReportBranding> desc("ReportBranding",
                                               {
                                                   optional_member("logoDataUrl", &ReportBranding::logo_data_url),
                                                   optional_member("agencyName", &ReportBranding::agency_name),
                                                   optional_member("clientName", &ReportBranding::client_name),
                                                   optional_member("accentColor", &ReportBranding::accent_color),
                                                   optional_member("contact", &ReportBranding::contact),
                                                   optional_member("reportNote", &ReportBranding::report_note),
                                               });
  return desc;
}

const RecordDesc<HtmlReportOptions>& RecordDescription<HtmlReportOptions>::get() {
  static const RecordDesc<HtmlReportOptions> desc(
      "HtmlReportOptions", {
                               optional_member("agencyName", &HtmlReportOptions::agency_name),
                               optional_member("preparedFor", &HtmlReportOptions::prepared_for),
                               optional_member("reportNote", &HtmlReportOptions::report_note),
                               optional_member("reportTemplate", &HtmlReportOptions::report_template),
                               optional_member("filters", &HtmlReportOptions::filters),
                               optional_member("scanId", &HtmlReportOptions::scan_id),
                           });
  return desc;
}

// Position 0 is filters here but scanId's neighbour at position 4 in HtmlReportOptions, so the
// list forms of the two records are not interchangeable.
const RecordDesc<TrackerTaskExportOptions>& RecordDescription<TrackerTaskExportOptions>::get() {
  static const RecordDesc<TrackerTaskExportOptions> desc(
      "TrackerTaskExportOptions", {
                                      optional_member("filters", &TrackerTaskExportOptions::filters),
                                      optional_member("provider", &TrackerTaskExportOptions::provider),
                                  });
  return desc;
}

std::ptrdiff_t match_report_export_filters_field(std::string_view key) {
  return RecordDescription<ReportExportFilters>::get().find(key);
}

std::ptrdiff_t match_report_branding_field(std::string_view key) {
  return RecordDescription<ReportBranding>::get().find(key);
}

}  // namespace veldcrawl::codecs
