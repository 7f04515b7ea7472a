// The crawl settings as the interface sends them: `CrawlSettingsInput` with its nested
// `CustomHeaderInput` (one extra request header) and `AuthProfileInput` (crawl authentication).
//
// The decoders give the record its shape only: JSON types are checked, required members required
// and defaults filled in; ranges, list lengths and enumeration texts are checked afterwards by the
// settings validation. No member accepts null: a member is left out by leaving its key out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs {

// One extra request header, {"name", "value"}.
struct CustomHeaderInput {
  std::string name{};
  std::string value{};

  friend bool operator==(const CustomHeaderInput&, const CustomHeaderInput&) = default;
};

// The crawl authentication. A default-constructed profile is the default profile: kind "none",
// empty texts, both flags false. The flags tell the interface that a secret is stored; on input
// they are taken as sent.
struct AuthProfileInput {
  std::string kind = "none";
  std::string username{};
  std::string password{};
  std::string bearer_token{};
  bool has_password = false;
  bool has_bearer_token = false;

  friend bool operator==(const AuthProfileInput&, const AuthProfileInput&) = default;
};

// The 35 crawl settings members in declared order (also the positional and the reply order).
struct CrawlSettingsInput {
  std::int64_t max_url_limit = 0;
  bool respect_robots_txt = false;
  bool use_sitemap = false;
  bool crawl_from_sitemap_only = false;
  std::string crawl_scope{};
  std::vector<std::string> include_patterns{};
  std::vector<std::string> exclude_patterns{};
  std::vector<std::string> crawl_url_list{};
  std::vector<CustomHeaderInput> custom_headers{};
  std::string cookie_header{};
  AuthProfileInput auth_profile{};
  std::string url_parameter_policy{};
  std::vector<std::string> url_parameter_names{};
  std::string canonicalized_url_policy{};
  bool collect_seo = false;
  bool collect_technical = false;
  bool collect_links = false;
  bool collect_content = false;
  bool collect_resources = false;
  bool collect_structured_data = false;
  bool collect_images = false;
  bool collect_accessibility = false;
  bool collect_security = false;
  bool collect_international = false;
  bool collect_social = false;
  std::string render_mode{};
  std::int64_t crawl_depth = 0;
  std::int64_t request_delay_ms = 0;
  std::int64_t per_host_delay_ms = 0;
  std::int64_t retry_attempts = 0;
  std::int64_t retry_delay_ms = 0;
  std::int64_t crawl_budget_url_limit = 0;
  std::int64_t crawl_budget_time_seconds = 0;
  std::int64_t concurrency = 0;
  std::string user_agent{};

  friend bool operator==(const CrawlSettingsInput&, const CrawlSettingsInput&) = default;
};

// The text defaults of the two policy members.
[[nodiscard]] constexpr std::string_view default_url_parameter_policy() {
  return "keepAll";
}
[[nodiscard]] constexpr std::string_view default_canonicalized_url_policy() {
  return "crawlAll";
}

// The default profile used when `authProfile` is absent.
[[nodiscard]] inline AuthProfileInput default_auth_profile() {
  return {};
}

// Decodes the settings from a parsed argument value (object by key, array by position).
[[nodiscard]] Result<CrawlSettingsInput> deserialize_crawl_settings_input(const Json& value);
// Decodes the value of `customHeaders`: an array of header objects or two-string arrays.
[[nodiscard]] Result<std::vector<CustomHeaderInput>> deserialize_custom_header_inputs(const Json& value);
// Decodes the value of `authProfile`.
[[nodiscard]] Result<AuthProfileInput> deserialize_auth_profile_input(const Json& value);

// The key vocabulary of AuthProfileInput: the member's declared position counted from 0 ("kind" 0
// to "hasBearerToken" 5), or nullopt for a key that names no member (compared whole, byte for byte).
[[nodiscard]] std::optional<std::size_t> match_auth_profile_input_field(std::string_view key);

template <>
struct RecordDescription<CustomHeaderInput> {
  static const RecordDesc<CustomHeaderInput>& get();
};

template <>
struct RecordDescription<AuthProfileInput> {
  static const RecordDesc<AuthProfileInput>& get();
};

template <>
struct RecordDescription<CrawlSettingsInput> {
  static const RecordDesc<CrawlSettingsInput>& get();
};

}  // namespace veldcrawl::codecs
