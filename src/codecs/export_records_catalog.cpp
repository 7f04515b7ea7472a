// The request records of the exports and reports.
#include "codecs/export_request.hpp"
#include "codecs/record_catalog.hpp"
#include "codecs/report_options.hpp"
#include "codecs/stored_documents.hpp"

namespace veldcrawl::codecs {
namespace {

// As decode_record_text, except that the stored channel reads the text with the saved preset's
// own reader (a repeated key inside `columns` and repeated unknown keys are no error there).
template <typename T, Result<T> (*read_stored)(std::string_view)>
Result<Json> decode_saved_record_text(std::string_view text, Channel channel) {
  if (channel != Channel::stored) return decode_record_text<T>(text, channel);
  auto record = read_stored(text);
  if (!record) return record.take_error();
  return encode_value(*record);
}

}  // namespace

std::span<const RecordEntry> export_record_entries() {
  static const RecordEntry entries[] = {
      {"ExportRequest", &decode_saved_record_text<ExportRequest, &deserialize_export_request_stored>},
      {"HtmlReportOptions", &decode_record_text<HtmlReportOptions>},
      {"ReportBranding", &decode_saved_record_text<ReportBranding, &deserialize_report_branding_stored>},
      {"ReportExportFilters",
       &decode_saved_record_text<ReportExportFilters, &deserialize_report_export_filters_stored>},
      {"TrackerTaskExportOptions", &decode_record_text<TrackerTaskExportOptions>},
  };
  return entries;
}

}  // namespace veldcrawl::codecs
