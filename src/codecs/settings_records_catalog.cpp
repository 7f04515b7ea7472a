// The request records of the crawl settings, the projects, the URL explorer and the internal-linking views.
#include "codecs/crawl_settings.hpp"
#include "codecs/integration_records.hpp"
#include "codecs/linking_queries.hpp"
#include "codecs/project_records.hpp"
#include "codecs/record_catalog.hpp"
#include "codecs/url_list_query.hpp"
#include "codecs/url_overview_export_options.hpp"

namespace veldcrawl::codecs {

// Pairs each record name with the decode_record_text instance for that type. The name is plain
// text, so the compiler does not notice when it differs from the type beside it; both halves of a
// line have to be changed together.
std::span<const RecordEntry> settings_record_entries() {
  // The array is static because the returned span only points at it; a local array would be gone
  // once the function returned. Its size is deduced, so a new record needs one line here and no
  // count. The lines are in alphabetical order of the names.
  static const RecordEntry entries[] = {
      {"AuthProfileInput", &decode_record_text<AuthProfileInput>},
      {"CrawlSettingsInput", &decode_record_text<CrawlSettingsInput>},
      {"CreateProjectInput", &decode_record_text<CreateProjectInput>},
      {"CustomHeaderInput", &decode_record_text<CustomHeaderInput>},
      {"LinkingExportOptions", &decode_record_text<LinkingExportOptions>},
      {"LinkingPageListQuery", &decode_record_text<LinkingPageListQuery>},
      {"LinkingPageQuery", &decode_record_text<LinkingPageQuery>},
      {"LinkingRelationQuery", &decode_record_text<LinkingRelationQuery>},
      {"LinkingSectionQuery", &decode_record_text<LinkingSectionQuery>},
      {"ListProjectsQuery", &decode_record_text<ListProjectsQuery>},
      {"SaveCruxCoreWebVitalsConnectionInput", &decode_record_text<SaveCruxCoreWebVitalsConnectionInput>},
      {"SaveGoogleAnalyticsConnectionInput", &decode_record_text<SaveGoogleAnalyticsConnectionInput>},
      {"SaveGoogleSearchConsoleConnectionInput", &decode_record_text<SaveGoogleSearchConsoleConnectionInput>},
      {"SavePageSpeedLighthouseConnectionInput", &decode_record_text<SavePageSpeedLighthouseConnectionInput>},
      {"UpdateLinkingPriorityInput", &decode_record_text<UpdateLinkingPriorityInput>},
      {"UpdateLinkingSettingsInput", &decode_record_text<UpdateLinkingSettingsInput>},
      {"UrlListQuery", &decode_record_text<UrlListQuery>},
      {"UrlOverviewExportOptions", &decode_record_text<UrlOverviewExportOptions>},
  };
  // Converts the array to a span of its 18 entries without copying them.
  return entries;
}

}  // namespace veldcrawl::codecs
