/*
 * Ties the JSON keys of the crawl settings, a custom header and an authentication profile to
 * struct fields, and decodes parsed JSON through those tables. Each `get()` holds one table, and
 * the deserialize functions hand their value to `decode_value` for the matching type. An entry
 * states whether its key must be present and, if not, which value stands in for it. The order of
 * entries matters as much as the keys, because a record may also arrive as an array read by
 * position.
 */
#include "codecs/crawl_settings.hpp"

namespace veldcrawl::codecs {

// Both entries are required, so a header sent without a value is refused instead of being read as
// one with an empty value.
const RecordDesc<CustomHeaderInput>& RecordDescription<CustomHeaderInput>::get() {
  // Built on the first call and shared by later ones. The language makes this initialisation
  // thread-safe, and the returned reference stays valid because the table is static.
  static const RecordDesc<CustomHeaderInput> desc("CustomHeaderInput",
                                                  {
                                                      required_member("name", &CustomHeaderInput::name),
                                                      required_member("value", &CustomHeaderInput::value),
                                                  });
  return desc;
}

// `kind` is required here although the struct initialises it to "none": an empty object is
// refused, while leaving out `authProfile` altogether yields the default profile.
const RecordDesc<AuthProfileInput>& RecordDescription<AuthProfileInput>::get() {
  using A = AuthProfileInput;
  // `match_auth_profile_input_field` reports positions in this list, so inserting or moving an
  // entry renumbers the keys after it.
  static const RecordDesc<A> desc("AuthProfileInput",
                                  {
                                      required_member("kind", &A::kind),
                                      defaulted_member("username", &A::username, std::string()),
                                      defaulted_member("password", &A::password, std::string()),
                                      defaulted_member("bearerToken", &A::bearer_token, std::string()),
                                      defaulted_member("hasPassword", &A::has_password, false),
                                      defaulted_member("hasBearerToken", &A::has_bearer_token, false),
                                  });
  return desc;
}

const RecordDesc<CrawlSettingsInput>& RecordDescription<CrawlSettingsInput>::get() {
  using S = CrawlSettingsInput;
  using Texts = std::vector<std::string>;
  // These defaults apply to absent keys, not the struct's initialisers: a default-constructed
  // `CrawlSettingsInput` has an empty `url_parameter_policy`, but a decoded one without that key
  // has "keepAll". Required and defaulted members are interleaved and the last one, `userAgent`,
  // is required, so a positional array has to supply all 35 values, the defaulted ones included.
  static const RecordDesc<S> desc(
      "CrawlSettingsInput",
      {
          required_member("maxUrlLimit", &S::max_url_limit),
          required_member("respectRobotsTxt", &S::respect_robots_txt),
          required_member("useSitemap", &S::use_sitemap),
          defaulted_member("crawlFromSitemapOnly", &S::crawl_from_sitemap_only, false),
          required_member("crawlScope", &S::crawl_scope),
          defaulted_member("includePatterns", &S::include_patterns, Texts{}),
          defaulted_member("excludePatterns", &S::exclude_patterns, Texts{}),
          defaulted_member("crawlUrlList", &S::crawl_url_list, Texts{}),
          defaulted_member("customHeaders", &S::custom_headers, std::vector<CustomHeaderInput>{}),
          defaulted_member("cookieHeader", &S::cookie_header, std::string()),
          defaulted_member("authProfile", &S::auth_profile, default_auth_profile()),
          defaulted_member("urlParameterPolicy", &S::url_parameter_policy,
                           std::string(default_url_parameter_policy())),
          defaulted_member("urlParameterNames", &S::url_parameter_names, Texts{}),
          defaulted_member("canonicalizedUrlPolicy", &S::canonicalized_url_policy,
                           std::string(default_canonicalized_url_policy())),
          required_member("collectSeo", &S::collect_seo),
          required_member("collectTechnical", &S::collect_technical),
          required_member("collectLinks", &S::collect_links),
          required_member("collectContent", &S::collect_content),
          required_member("collectResources", &S::collect_resources),
          required_member("collectStructuredData", &S::collect_structured_data),
          required_member("collectImages", &S::collect_images),
          required_member("collectAccessibility", &S::collect_accessibility),
          required_member("collectSecurity", &S::collect_security),
          required_member("collectInternational", &S::collect_international),
          required_member("collectSocial", &S::collect_social),
          required_member("renderMode", &S::render_mode),
          required_member("crawlDepth", &S::crawl_depth),
          required_member("requestDelayMs", &S::request_delay_ms),
          defaulted_member("perHostDelayMs", &S::per_host_delay_ms, std::int64_t{0}),
          defaulted_member("retryAttempts", &S::retry_attempts, std::int64_t{0}),
          defaulted_member("retryDelayMs", &S::retry_delay_ms, std::int64_t{0}),
          defaulted_member("crawlBudgetUrlLimit", &S::crawl_budget_url_limit, std::int64_t{0}),
          defaulted_member("crawlBudgetTimeSeconds", &S::crawl_budget_time_seconds, std::int64_t{0}),
          required_member("concurrency", &S::concurrency),
          required_member("userAgent", &S::user_agent),
      });
  return desc;
}

Result<CrawlSettingsInput> deserialize_crawl_settings_input(const Json& value) {
  return decode_value<CrawlSettingsInput>(value);
}

Result<std::vector<CustomHeaderInput>> deserialize_custom_header_inputs(const Json& value) {
  return decode_value<std::vector<CustomHeaderInput>>(value);
}

Result<AuthProfileInput> deserialize_auth_profile_input(const Json& value) {
  return decode_value<AuthProfileInput>(value);
}

std::optional<std::size_t> match_auth_profile_input_field(std::string_view key) {
  const std::ptrdiff_t index = RecordDescription<AuthProfileInput>::get().find(key);
  // The sign is tested before the cast, because a negative index converted to `std::size_t` would
  // become a huge position instead of "no such member".
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

}  // namespace veldcrawl::codecs
