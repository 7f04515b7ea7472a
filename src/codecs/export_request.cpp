/*
 * Ties the JSON keys of an export request to its struct fields in one static table, which also
 * answers lookups of a key's position.
 */
#include "codecs/export_request.hpp"

namespace veldcrawl::codecs {

const RecordDesc<ExportRequest>& RecordDescription<ExportRequest>::get() {
  using R = ExportRequest;
  using OptionalText = std::optional<std::string>;
  // Only `mode` and `scanId` pass `NullMeans::default_value`, which lets null leave them unset.
  // Positions follow this order, from `mode` at 0 to `branding` at 17, so a new entry in the
  // middle shifts the positional form and the lookup alike.
  static const RecordDesc<R> desc(
      "ExportRequest",
      {
          defaulted_member("mode", &R::mode, OptionalText{}, NullMeans::default_value),
          defaulted_member("includeEvidence", &R::include_evidence, false),
          required_member("projectId", &R::project_id),
          defaulted_member("scanId", &R::scan_id, OptionalText{}, NullMeans::default_value),
          required_member("format", &R::format),
          defaulted_member("outputs", &R::outputs, std::vector<ReportOutputFormat>{}),
          required_member("resources", &R::resources),
          defaulted_member("columns", &R::columns, ExportColumns{}),
          defaulted_member("sections", &R::sections, std::vector<std::string>{}),
          defaulted_member("filters", &R::filters, ReportExportFilters{}),
          optional_member("reportTemplate", &R::report_template),
          optional_member("trackerProvider", &R::tracker_provider),
          optional_member("locale", &R::locale),
          optional_member("fileName", &R::file_name),
          optional_member("agencyName", &R::agency_name),
          optional_member("preparedFor", &R::prepared_for),
          optional_member("reportNote", &R::report_note),
          defaulted_member("branding", &R::branding, ReportBranding{}),
      });
  return desc;
}

// The index is passed on signed, so callers must test for a negative result before using it as a
// position.
std::ptrdiff_t match_export_request_field(std::string_view key) {
  return RecordDescription<ExportRequest>::get().find(key);
}

}  // namespace veldcrawl::codecs
