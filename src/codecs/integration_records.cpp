/*
 * Ties the JSON keys of the four integration save requests to their struct fields, one static
 * table per request, each built on first use. In every table the required members come first and
 * the defaulted ones last, so a positional array may stop early without losing a required value.
 */
#include "codecs/integration_records.hpp"

namespace veldcrawl::codecs {

const RecordDesc<SaveGoogleSearchConsoleConnectionInput>&
RecordDescription<SaveGoogleSearchConsoleConnectionInput>::get() {
  using R = SaveGoogleSearchConsoleConnectionInput;
  static const RecordDesc<R> desc("SaveGoogleSearchConsoleConnectionInput",
                                  {
                                      required_member("projectId", &R::project_id),
                                      required_member("siteUrl", &R::site_url),
                                  });
  return desc;
}

const RecordDesc<SaveGoogleAnalyticsConnectionInput>& RecordDescription<SaveGoogleAnalyticsConnectionInput>::get() {
  using R = SaveGoogleAnalyticsConnectionInput;
  // A missing `propertyName` decodes to an empty text, the same as one sent empty, so later code
  // cannot tell the two apart.
  static const RecordDesc<R> desc("SaveGoogleAnalyticsConnectionInput",
                                  {
                                      required_member("projectId", &R::project_id),
                                      required_member("propertyId", &R::property_id),
                                      defaulted_member("propertyName", &R::property_name, std::string()),
                                  });
  return desc;
}

const RecordDesc<SavePageSpeedLighthouseConnectionInput>&
RecordDescription<SavePageSpeedLighthouseConnectionInput>::get() {
  using R = SavePageSpeedLighthouseConnectionInput;
  // The defaults are empty texts, not "mobile" or "en-US": decoding leaves the choice open, and
  // whoever reads the record has to resolve the blanks.
  static const RecordDesc<R> desc("SavePageSpeedLighthouseConnectionInput",
                                  {
                                      required_member("projectId", &R::project_id),
                                      required_member("targetUrl", &R::target_url),
                                      defaulted_member("strategy", &R::strategy, std::string()),
                                      defaulted_member("locale", &R::locale, std::string()),
                                  });
  return desc;
}

const RecordDesc<SaveCruxCoreWebVitalsConnectionInput>&
RecordDescription<SaveCruxCoreWebVitalsConnectionInput>::get() {
  using R = SaveCruxCoreWebVitalsConnectionInput;
  // A missing `collectionPeriodDays` and an explicit 0 both arrive as 0, so the number of days is
  // still to be resolved after decoding. The same holds for an omitted `targetKind` or
  // `formFactor`, which stays empty here.
  static const RecordDesc<R> desc(
      "SaveCruxCoreWebVitalsConnectionInput",
      {
          required_member("projectId", &R::project_id),
          required_member("target", &R::target),
          defaulted_member("targetKind", &R::target_kind, std::string()),
          defaulted_member("formFactor", &R::form_factor, std::string()),
          defaulted_member("collectionPeriodDays", &R::collection_period_days, std::int64_t{0}),
      });
  return desc;
}

}  // namespace veldcrawl::codecs
