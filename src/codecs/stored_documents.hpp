// The export request as the program keeps it: the request text of saved presets and export history
// rows, the report preferences document, and the reader of a saved preset's request text.
//
// The reader reads the text as the program wrote it: members in the order of the text, a known key
// given twice is refused (a key repeated inside `columns` is not: the later list wins), unknown
// keys are skipped with whatever they hold, and every error ends in " at line L column C". On top
// of the interface's record rules it is stricter in two places, as a text reader: an enumeration
// value that is neither a string nor an object is a syntax error ("expected value"), and an array
// longer than its record fails at the first extra element with "trailing characters".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/report_options.hpp"

namespace veldcrawl::codecs {

// --- reading saved presets -------------------------------------------------------------------

// Reads the whole `request_json` text of a saved preset. A failure's text is the message followed
// by " at line L column C"; the preset loader fails with it as it stands.
[[nodiscard]] Result<ExportRequest> deserialize_export_request_stored(std::string_view text);
// The same reading for texts that hold just the filters or the branding record.
[[nodiscard]] Result<ReportExportFilters> deserialize_report_export_filters_stored(std::string_view text);
[[nodiscard]] Result<ReportBranding> deserialize_report_branding_stored(std::string_view text);
// Reads a text holding a list of report outputs, as the `outputs` member of a preset is read.
[[nodiscard]] Result<std::vector<ReportOutputFormat>> read_report_outputs_list(std::string_view text);

// --- the stored request text -----------------------------------------------------------------

// Member writers of the stored request text.
void write_export_format_field(JsonObject& object, std::string_view key, ExportFormat value);
void write_export_outputs_field(JsonObject& object, std::string_view key,
                                std::span<const ReportOutputFormat> values);
void write_export_resources_field(JsonObject& object, std::string_view key,
                                  std::span<const ExportDataset> values);
void write_export_columns_field(JsonObject& object, std::string_view key, const ExportColumns& columns);
void write_export_filters_field(JsonObject& object, std::string_view key, const ReportExportFilters& filters);
void write_export_branding_field(JsonObject& object, std::string_view key, const ReportBranding& branding);

// The compact request text: all eighteen members in declared order, unset texts as null,
// enumeration values as strings.
void write_export_request(std::string& out, const ExportRequest& request);
[[nodiscard]] std::string stored_export_request_text(const ExportRequest& request);

// --- the report preferences document ---------------------------------------------------------

// Value writers of the preferences document: each puts one member into `object` (an object),
// replacing a member of the same key.
void write_prefs_text_value(SortedJson& object, std::string_view key, const std::optional<std::string>& value);
void write_prefs_list_value(SortedJson& object, std::string_view key, std::span<const std::string> values);
void write_prefs_outputs_value(SortedJson& object, std::string_view key,
                               std::span<const ReportOutputFormat> values);
void write_prefs_resources_value(SortedJson& object, std::string_view key, std::span<const ExportDataset> values);
void write_prefs_columns_value(SortedJson& object, std::string_view key, const ExportColumns& columns);
void write_prefs_filters_value(SortedJson& object, std::string_view key, const ReportExportFilters& filters);
void write_prefs_branding_value(SortedJson& object, std::string_view key, const ReportBranding& branding);

// The preferences document as a value: {"settings": the request, "version": 1}, every object's
// members in ascending byte order of their keys.
[[nodiscard]] SortedJson report_preferences_value(const ExportRequest& request);
// The same document written compactly, as it is kept in `report_preferences`.`value_json`.
[[nodiscard]] std::string report_preferences_text(const ExportRequest& request);

// --- the export catalogue --------------------------------------------------------------------

// One column or report section that the catalogue offers.
struct ExportCatalogItem {
  std::string id{};
  std::string label{};
  std::string group{};
  bool selected_by_default = false;
};

// "formats": the offered format names in the catalogue's order.
void write_export_catalog_formats_field(JsonObject& object, std::string_view key,
                                        std::span<const std::string> formats);
// "fields" or "sections": one {"id","label","group","default"} object per item.
void write_export_catalog_columns_field(JsonObject& object, std::string_view key,
                                        std::span<const ExportCatalogItem> items);

}  // namespace veldcrawl::codecs
