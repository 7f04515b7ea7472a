#include "codecs/url_overview_export_options.hpp"

namespace veldcrawl::codecs {

const RecordDesc<UrlOverviewExportOptions>& RecordDescription<UrlOverviewExportOptions>::get() {
  using O = UrlOverviewExportOptions;
  static const RecordDesc<O> desc("UrlOverviewExportOptions", {
                                                                  optional_member("format", &O::format),
                                                                  optional_member("columns", &O::columns),
                                                              });
  return desc;
}

}  // namespace veldcrawl::codecs
