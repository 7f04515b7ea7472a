// Saving a project's connection of one service: the field checks as pure functions, and the four
// saves (project check, field checks, upsert with the status columns reset, read-back).
//
// Every text is first trimmed of Unicode White_Space; lengths count code points. Checks stop at the
// first failure and answer its message. A save stores settings only: it signs in nowhere and
// contacts no service, so a saved connection reads as needing sign-in or setup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/url.hpp"
#include "codecs/integration_records.hpp"
#include "codecs/record.hpp"
#include "commands/integrations/connections.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::integrations {

enum class PageSpeedStrategy { mobile, desktop };
enum class CruxTargetKind { origin, url };
enum class CruxFormFactor { all, phone, desktop, tablet };

// The longest URL a Search Console property or a PageSpeed target may have, in code points.
inline constexpr std::size_t kMaxConnectionUrlLength = 2048;

// A Search Console property: an absolute http(s) URL with a host and without a user name or
// password, answered in its WHATWG serialisation (lower-case scheme and ASCII host, default port
// dropped, an empty path written "/").
[[nodiscard]] Result<std::string> validate_search_console_property_url(std::string_view text);
// The page a PageSpeed/Lighthouse test runs on, by the same rules and with its own messages.
[[nodiscard]] Result<std::string> validate_pagespeed_target_url(std::string_view text);

// A GA4 property ID: the digits alone, every leading "properties/" removed; 1 to 32 ASCII digits.
[[nodiscard]] Result<std::string> normalize_ga4_property_id(std::string_view text);
// A label of at most 200 code points without line breaks; blank is no name. Messages begin with
// `label`.
[[nodiscard]] Result<std::optional<std::string>> validate_ga4_property_name(std::string_view text,
                                                                           std::string_view label);

// "mobile" (also for blank text) or "desktop", case-sensitive.
[[nodiscard]] Result<PageSpeedStrategy> parse_pagespeed_strategy(std::string_view text);
// "en-US" for blank text; otherwise at most 32 ASCII letters, digits, "-" and "_".
[[nodiscard]] Result<std::string> validate_pagespeed_locale(std::string_view text);

// "origin" (also for blank text) or "url".
[[nodiscard]] Result<CruxTargetKind> parse_crux_target_kind(std::string_view text);
// An http(s) URL with a host: the whole serialisation for kind "url" (refused with a user name or
// password), the origin without a trailing "/" for kind "origin".
[[nodiscard]] Result<std::string> validate_crux_target(std::string_view text, CruxTargetKind kind);
// "scheme://host[:port]" of `url`, the port only when not the scheme's default.
[[nodiscard]] Result<std::string> normalize_crux_origin(const base::Url& url);
// "all" (also for blank text), "phone", "desktop" or "tablet".
[[nodiscard]] Result<CruxFormFactor> parse_crux_form_factor(std::string_view text);
// 0 means 28; otherwise 7 to 90 days.
[[nodiscard]] Result<std::int64_t> validate_crux_collection_period(std::int64_t days);

// The saves: "Project not found" before any field is looked at, then the field messages, then the
// database error's text. The reply is the row as read back.
[[nodiscard]] Result<GoogleSearchConsoleConnection> save_google_search_console_connection(
    storage::DatabasePool& pool, const codecs::SaveGoogleSearchConsoleConnectionInput& input);
[[nodiscard]] Result<GoogleAnalyticsConnection> save_google_analytics_connection(
    storage::DatabasePool& pool, const codecs::SaveGoogleAnalyticsConnectionInput& input);
[[nodiscard]] Result<PageSpeedLighthouseConnection> save_pagespeed_lighthouse_connection(
    storage::DatabasePool& pool, const codecs::SavePageSpeedLighthouseConnectionInput& input);
[[nodiscard]] Result<CruxCoreWebVitalsConnection> save_crux_core_web_vitals_connection(
    storage::DatabasePool& pool, const codecs::SaveCruxCoreWebVitalsConnectionInput& input);

}  // namespace veldcrawl::commands::integrations

namespace veldcrawl::codecs {

template <>
struct EnumDescription<commands::integrations::PageSpeedStrategy> {
  using E = commands::integrations::PageSpeedStrategy;
  static constexpr std::string_view name = "PageSpeedStrategy";
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{{{E::mobile, "mobile"},
                                                                         {E::desktop, "desktop"}}};
};

template <>
struct EnumDescription<commands::integrations::CruxTargetKind> {
  using E = commands::integrations::CruxTargetKind;
  static constexpr std::string_view name = "CruxTargetKind";
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{{{E::origin, "origin"}, {E::url, "url"}}};
};

template <>
struct EnumDescription<commands::integrations::CruxFormFactor> {
  using E = commands::integrations::CruxFormFactor;
  static constexpr std::string_view name = "CruxFormFactor";
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{
      {{E::all, "all"}, {E::phone, "phone"}, {E::desktop, "desktop"}, {E::tablet, "tablet"}}};
};

}  // namespace veldcrawl::codecs
