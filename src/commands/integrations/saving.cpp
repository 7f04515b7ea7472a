/*
 * Turns the raw fields of a save request into normalised values and keeps them as the project's
 * one connection row of a search or performance service. Each save runs in the same order: project
 * check, field checks one by one, a single timestamp, then a shared step that upserts the row and
 * reads it back. The first failure ends the save with its own message, so nothing is written until
 * the last check has passed. The field checks use neither the database nor shared state and can be
 * called alone. Saving again overwrites the settings and resets the status columns.
 */
#include "commands/integrations/saving.hpp"

#include <initializer_list>
#include <vector>

#include "base/time.hpp"
#include "base/unicode.hpp"

namespace veldcrawl::commands::integrations {
namespace {

using storage::Value;

// The failure texts of one URL field, by the rule broken.
struct UrlMessages {
  // The tables below fill these members by position, so reordering them would swap messages
  // without a compile error. This one is read only by validate_connection_url, which the CrUX
  // target does not pass through.
  std::string_view too_long;
  std::string_view invalid;
  std::string_view scheme;
  std::string_view host;
  // Read only by without_credentials, so a CrUX target of kind origin never ends in this message.
  std::string_view credentials;
};

constexpr UrlMessages kSearchConsoleUrl{
    "Google Search Console property URL must be 2048 characters or less.",
    "Google Search Console property must be a valid URL.",
    "Google Search Console property must use http or https.",
    "Google Search Console property must include a host.",
    "Google Search Console property must not include a user name or password.",
};
constexpr UrlMessages kPageSpeedUrl{
    "PageSpeed target URL must be 2048 characters or less.",
    "PageSpeed target URL must be a valid URL.",
    "PageSpeed target URL must use http or https.",
    "PageSpeed target URL must include a host.",
    "PageSpeed target URL must not include a user name or password.",
};
// The CrUX target has no length limit.
constexpr UrlMessages kCruxTarget{
    "",
    "CrUX target must be a valid URL or origin.",
    "CrUX target must use http or https.",
    "CrUX target must include a host.",
    "CrUX target must not include a user name or password.",
};

constexpr std::string_view kPropertyIdRequired = "GA4 property ID is required.";
constexpr std::string_view kPropertyIdNumeric = "GA4 property ID must be numeric and 32 characters or less.";
constexpr std::string_view kPropertyNameLabel = "GA4 property name";
constexpr std::string_view kStrategyMessage = "PageSpeed strategy must be mobile or desktop.";
constexpr std::string_view kLocaleMessage =
    "PageSpeed locale must be 32 characters or less and use letters, numbers, dash or underscore.";
constexpr std::string_view kTargetKindMessage = "CrUX target kind must be origin or url.";
constexpr std::string_view kOriginNotNormalized = "CrUX origin target could not be normalized.";
constexpr std::string_view kFormFactorMessage = "CrUX form factor must be all, phone, desktop, or tablet.";
constexpr std::string_view kPeriodMessage = "CrUX collection period must be between 7 and 90 days.";

// Compared with a byte count. The limits in this group are also written out as numbers in the
// messages, so a changed limit needs its message changed too.
constexpr std::size_t kMaxPropertyIdLength = 32;
// Counted in code points, unlike the limits for the property ID and the locale: a name of 200
// two-byte characters, 400 bytes in all, still passes.
constexpr std::size_t kMaxPropertyNameLength = 200;
constexpr std::size_t kMaxLocaleLength = 32;
// Returned without passing the range check, so it must itself stay between the two limits below.
constexpr std::int64_t kDefaultCollectionPeriodDays = 28;
constexpr std::int64_t kMinCollectionPeriodDays = 7;
constexpr std::int64_t kMaxCollectionPeriodDays = 90;

// Returns a plain Error, which converts to the Result of whichever type the calling check has, so
// one helper serves them all.
Error message(std::string_view text) {
  return fail(std::string(text));
}

// Compares byte values directly, so the answer does not depend on the C locale, and the bytes of a
// multi-byte UTF-8 character fail whether char is signed or not.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An absolute URL (WHATWG, no base) of scheme http or https with a host. `text` is trimmed.
Result<base::Url> parse_http_url(std::string_view text, const UrlMessages& messages) {
  // With no base URL a relative text such as "example.com/page" cannot be resolved and fails here.
  // "example.com:8080/page" does parse, with "example.com" as its scheme, and is refused by the
  // next test instead.
  auto url = base::Url::parse(text, nullptr);
  if (!url) return message(messages.invalid);
  if (url->scheme() != "http" && url->scheme() != "https") return message(messages.scheme);
  if (!url->has_host() || url->host().empty()) return message(messages.host);
  return url;
}

// The WHATWG serialisation keeps a user name and password, which would then be stored and answered
// in the clear: such a URL is refused.
Result<std::string> without_credentials(const base::Url& url, const UrlMessages& messages) {
  if (url.has_credentials()) return message(messages.credentials);
  return url.href();
}

// The Search Console and PageSpeed URL check.
Result<std::string> validate_connection_url(std::string_view text, const UrlMessages& messages) {
  const std::string_view trimmed = base::trim_white_space(text);
  // The limit applies to the trimmed input. The stored serialisation can be longer, because
  // percent-encoding turns one "é" in a path into the six characters "%C3%A9".
  if (base::code_point_count(trimmed) > kMaxConnectionUrlLength) return message(messages.too_long);
  auto url = parse_http_url(trimmed, messages);
  if (!url) return url.take_error();
  return without_credentials(*url, messages);
}

// One of an enumeration's names, byte for byte, after trimming; blank text is `blank`.
template <typename E>
Result<E> parse_choice(std::string_view text, E blank, std::string_view failure) {
  // Blank text must be caught before the name lookup, which would otherwise answer it with the
  // failure message.
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return blank;
  const auto found = codecs::enum_from_name<E>(trimmed);
  if (!found) return message(failure);
  return *found;
}

// Gives the text to bind for an enumeration column. The saves bind this and not the request's
// text, so a blank strategy is stored as "mobile" and surrounding white space never reaches the
// table.
template <typename E>
std::string name_of(E value) {
  return std::string(codecs::enum_name(value));
}

// The common end of every save: the upsert with the values bound in order, then the row read back.
// The project check and the field checks come before.
template <typename Record>
Result<Record> upsert_and_reload(storage::DatabasePool& pool, std::string_view upsert,
                                 std::initializer_list<Value> params, std::string_view project_id,
                                 Result<std::optional<Record>> (*load)(storage::Executor&, std::string_view),
                                 std::string_view not_saved) {
  // The values are matched to the question marks by position alone, so a column added to a
  // statement needs its value at the same place in the caller's list.
  auto written = pool.execute(upsert, params);
  if (!written) return written.take_error();
  // Reading the row back supplies what the upsert leaves alone: after a second save the reply
  // carries the first save's created_at and the last_sync_at already in the row.
  auto saved = load(pool, project_id);
  if (!saved) return saved.take_error();
  // The Result tells whether the query ran, the optional inside it whether a row was found. A
  // missing row after a successful write is reported as a failure, not as an empty reply.
  if (!*saved) return message(not_saved);
  return std::move(**saved);
}

}  // namespace

Result<std::string> validate_search_console_property_url(std::string_view text) {
  return validate_connection_url(text, kSearchConsoleUrl);
}

Result<std::string> validate_pagespeed_target_url(std::string_view text) {
  return validate_connection_url(text, kPageSpeedUrl);
}

Result<std::string> normalize_ga4_property_id(std::string_view text) {
  constexpr std::string_view kPrefix = "properties/";
  // For " properties/ 123 " this trim leaves "properties/ 123", the loop leaves " 123" and the
  // second trim leaves "123". The prefix is matched case-sensitively, so "Properties/123" keeps
  // its letters and fails the digit test.
  std::string_view id = base::trim_white_space(text);
  while (id.starts_with(kPrefix)) id.remove_prefix(kPrefix.size());
  id = base::trim_white_space(id);
  // Tested after the prefix is gone, so "properties/" alone is answered as missing and not as
  // non-numeric.
  if (id.empty()) return message(kPropertyIdRequired);
  // Bytes suffice here: text with multi-byte characters would fail the digit test below with the
  // same message.
  if (id.size() > kMaxPropertyIdLength) return message(kPropertyIdNumeric);
  for (const char c : id) {
    if (!is_ascii_digit(c)) return message(kPropertyIdNumeric);
  }
  // The ID stays text and is not converted to a number, so leading zeros survive and 32 digits
  // cannot overflow.
  return std::string(id);
}

Result<std::optional<std::string>> validate_ga4_property_name(std::string_view text, std::string_view label) {
  const std::string_view name = base::trim_white_space(text);
  // A blank name is a valid answer, not a failure. As the upsert takes the name from the new
  // values, saving a blank one removes a name stored earlier.
  if (name.empty()) return std::optional<std::string>{};
  if (base::code_point_count(name) > kMaxPropertyNameLength) {
    return fail(std::string(label) + " must be 200 characters or less.");
  }
  // Runs on the trimmed text, so a line break at the end is already gone and only one inside the
  // name fails: "A\n" gives "A", while "A\nB" is refused.
  if (name.find_first_of("\n\r") != std::string_view::npos) {
    return fail(std::string(label) + " cannot contain line breaks.");
  }
  return std::optional<std::string>(std::string(name));
}

Result<PageSpeedStrategy> parse_pagespeed_strategy(std::string_view text) {
  return parse_choice(text, PageSpeedStrategy::mobile, kStrategyMessage);
}

Result<std::string> validate_pagespeed_locale(std::string_view text) {
  const std::string_view locale = base::trim_white_space(text);
  if (locale.empty()) return std::string("en-US");
  // Only ASCII is allowed, so the byte count is the character count of any text that passes.
  if (locale.size() > kMaxLocaleLength) return message(kLocaleMessage);
  // Checks characters only, not whether the locale exists, and rewrites nothing: "en_US" is stored
  // with its underscore.
  for (const char c : locale) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return message(kLocaleMessage);
  }
  return std::string(locale);
}

Result<CruxTargetKind> parse_crux_target_kind(std::string_view text) {
  return parse_choice(text, CruxTargetKind::origin, kTargetKindMessage);
}

Result<std::string> normalize_crux_origin(const base::Url& url) {
  // The ASCII serialisation of the URL's tuple origin; user, password, path, query and fragment go.
  const std::string origin = std::string(url.scheme()) + "://" + url.origin_host_port();
  // Parsing the assembled text again confirms that it is a valid URL by itself and gives it the
  // usual serialisation.
  auto reparsed = base::Url::parse(origin, nullptr);
  if (!reparsed) return message(kOriginNotNormalized);
  std::string_view serialized = reparsed->href();
  while (serialized.ends_with('/')) serialized.remove_suffix(1);
  return std::string(serialized);
}

Result<std::string> validate_crux_target(std::string_view text, CruxTargetKind kind) {
  auto url = parse_http_url(base::trim_white_space(text), kCruxTarget);
  if (!url) return url.take_error();
  if (kind == CruxTargetKind::origin) return normalize_crux_origin(*url);
  return without_credentials(*url, kCruxTarget);
}

Result<CruxFormFactor> parse_crux_form_factor(std::string_view text) {
  return parse_choice(text, CruxFormFactor::all, kFormFactorMessage);
}

Result<std::int64_t> validate_crux_collection_period(std::int64_t days) {
  // Must come before the range test, which would refuse 0 as too small. Negative values are
  // refused there; 7 and 90 themselves pass.
  if (days == 0) return kDefaultCollectionPeriodDays;
  if (days < kMinCollectionPeriodDays || days > kMaxCollectionPeriodDays) return message(kPeriodMessage);
  return days;
}

Result<GoogleSearchConsoleConnection> save_google_search_console_connection(
    storage::DatabasePool& pool, const codecs::SaveGoogleSearchConsoleConnectionInput& input) {
  auto project = ensure_project_exists(pool, input.project_id);
  if (!project) return project.take_error();
  auto site_url = validate_search_console_property_url(input.site_url);
  if (!site_url) return site_url.take_error();
  // Taken once and bound twice, so a new row starts with equal created_at and updated_at.
  const std::string now = base::now_rfc3339();
  // On a conflict the update list leaves out created_at and last_sync_at, so both keep their
  // values. The status columns are reset even when the same URL is saved again.
  return upsert_and_reload(
      pool,
      "INSERT INTO google_search_console_connections "
      "(project_id, site_url, auth_status, verification_status, created_at, updated_at) "
      "VALUES (?, ?, 'not_connected', 'pending', ?, ?) "
      "ON CONFLICT(project_id) DO UPDATE SET site_url = excluded.site_url, auth_status = 'not_connected', "
      "verification_status = 'pending', last_error = NULL, updated_at = excluded.updated_at",
      {Value(input.project_id), Value(*site_url), Value(now), Value(now)}, input.project_id,
      &load_google_search_console_connection, "Google Search Console connection was not saved.");
}

Result<GoogleAnalyticsConnection> save_google_analytics_connection(
    storage::DatabasePool& pool, const codecs::SaveGoogleAnalyticsConnectionInput& input) {
  auto project = ensure_project_exists(pool, input.project_id);
  if (!project) return project.take_error();
  auto property_id = normalize_ga4_property_id(input.property_id);
  if (!property_id) return property_id.take_error();
  auto property_name = validate_ga4_property_name(input.property_name, kPropertyNameLabel);
  if (!property_name) return property_name.take_error();
  const std::string now = base::now_rfc3339();
  // The optional name is bound as it is, so having none is passed on as such and not as a blank
  // string.
  return upsert_and_reload(
      pool,
      "INSERT INTO google_analytics_connections "
      "(project_id, property_id, property_name, auth_status, created_at, updated_at) "
      "VALUES (?, ?, ?, 'not_connected', ?, ?) "
      "ON CONFLICT(project_id) DO UPDATE SET property_id = excluded.property_id, "
      "property_name = excluded.property_name, auth_status = 'not_connected', last_error = NULL, "
      "updated_at = excluded.updated_at",
      {Value(input.project_id), Value(*property_id), Value(*property_name), Value(now), Value(now)},
      input.project_id, &load_google_analytics_connection, "Google Analytics connection was not saved.");
}

Result<PageSpeedLighthouseConnection> save_pagespeed_lighthouse_connection(
    storage::DatabasePool& pool, const codecs::SavePageSpeedLighthouseConnectionInput& input) {
  auto project = ensure_project_exists(pool, input.project_id);
  if (!project) return project.take_error();
  auto target_url = validate_pagespeed_target_url(input.target_url);
  if (!target_url) return target_url.take_error();
  auto strategy = parse_pagespeed_strategy(input.strategy);
  if (!strategy) return strategy.take_error();
  auto locale = validate_pagespeed_locale(input.locale);
  if (!locale) return locale.take_error();
  const std::string now = base::now_rfc3339();
  // The strategy and locale bound here already have their defaults filled in, so a request that
  // leaves both blank stores "mobile" and "en-US", also over other values saved before.
  return upsert_and_reload(
      pool,
      "INSERT INTO pagespeed_lighthouse_connections "
      "(project_id, target_url, strategy, locale, api_status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, 'not_configured', ?, ?) "
      "ON CONFLICT(project_id) DO UPDATE SET target_url = excluded.target_url, strategy = excluded.strategy, "
      "locale = excluded.locale, api_status = 'not_configured', last_error = NULL, "
      "updated_at = excluded.updated_at",
      {Value(input.project_id), Value(*target_url), Value(name_of(*strategy)), Value(*locale), Value(now),
       Value(now)},
      input.project_id, &load_pagespeed_lighthouse_connection, "PageSpeed/Lighthouse connection was not saved.");
}

Result<CruxCoreWebVitalsConnection> save_crux_core_web_vitals_connection(
    storage::DatabasePool& pool, const codecs::SaveCruxCoreWebVitalsConnectionInput& input) {
  auto project = ensure_project_exists(pool, input.project_id);
  if (!project) return project.take_error();
  // The kind has to be known before the target, because it decides how the target is checked and
  // shortened. If both are wrong, the kind's message is the one returned.
  auto kind = parse_crux_target_kind(input.target_kind);
  if (!kind) return kind.take_error();
  auto target = validate_crux_target(input.target, *kind);
  if (!target) return target.take_error();
  auto form_factor = parse_crux_form_factor(input.form_factor);
  if (!form_factor) return form_factor.take_error();
  auto days = validate_crux_collection_period(input.collection_period_days);
  if (!days) return days.take_error();
  const std::string now = base::now_rfc3339();
  // Seven values fill seven question marks; api_status is a literal between the period and the two
  // timestamps and takes no value from the list.
  return upsert_and_reload(
      pool,
      "INSERT INTO crux_core_web_vitals_connections "
      "(project_id, target, target_kind, form_factor, collection_period_days, api_status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 'not_configured', ?, ?) "
      "ON CONFLICT(project_id) DO UPDATE SET target = excluded.target, target_kind = excluded.target_kind, "
      "form_factor = excluded.form_factor, collection_period_days = excluded.collection_period_days, "
      "api_status = 'not_configured', last_error = NULL, updated_at = excluded.updated_at",
      {Value(input.project_id), Value(*target), Value(name_of(*kind)), Value(name_of(*form_factor)), Value(*days),
       Value(now), Value(now)},
      input.project_id, &load_crux_core_web_vitals_connection, "CrUX/Core Web Vitals connection was not saved.");
}

}  // namespace veldcrawl::commands::integrations
