// The checks a project's identity and crawl settings pass before they are stored.
//
// Every check answers the value to store or one English message, the first failing rule's, and
// touches nothing else. Texts are trimmed of Unicode white space (base::trim_white_space) and
// lengths count code points of the trimmed text.
//
// Beyond the product's own rules, texts that end up in request headers (header names and values,
// the cookie header, the user agent, the basic user name and password, the bearer token) may hold no control
// character: libcurl sends header text as it is, so a line break or NUL there would split or cut
// the request. A horizontal tab stays allowed inside header and cookie values, as HTTP allows it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/crawl_settings.hpp"

namespace veldcrawl::commands::projects {

// One validated extra request header, name as typed (trimmed) and trimmed value.
using CustomHeader = codecs::CustomHeaderInput;
// The validated authentication: only the members of its kind carry values.
using AuthProfile = codecs::AuthProfileInput;

// The validated settings in stored form: the members of CrawlSettingsInput, with the four
// enumerations as their stored snake_case values, trimmed texts and cleaned lists, and
// `use_sitemap` set whenever `crawl_from_sitemap_only` is.
struct CrawlSettings : codecs::CrawlSettingsInput {};

// The messages added to the product's own for control characters (the user agent is sent as a
// request header as well).
inline constexpr std::string_view kUserAgentControlMessage = "User-Agent cannot contain control characters.";
inline constexpr std::string_view kHeaderValueControlMessage =
    "Custom header values cannot contain control characters.";
inline constexpr std::string_view kCookieControlMessage = "Cookie header cannot contain control characters.";
inline constexpr std::string_view kUsernameControlMessage =
    "Basic auth username cannot contain control characters.";
inline constexpr std::string_view kPasswordControlMessage =
    "Basic auth password cannot contain control characters.";
inline constexpr std::string_view kBearerTokenControlMessage = "Bearer token cannot contain control characters.";

// --- identity -------------------------------------------------------------------------------

// A URL with a user name or password, as the start URL or in the URL list, is refused: the URL
// would be stored and answered with the project, written into backups and exports and sent as
// Basic authentication. The auth profile keeps them protected and sends them to the crawl's own
// hosts only.
inline constexpr std::string_view kStartUrlCredentialsMessage =
    "Start URL must not include a user name or password. Set them in the auth profile instead.";
inline constexpr std::string_view kUrlListCredentialsMessage =
    "CSV URL list must not include a user name or password. Set them in the auth profile instead.";

// The trimmed name (2 to 120 characters).
[[nodiscard]] Result<std::string> validate_project_name(std::string_view name);
// The start URL as the URL parser writes it back (scheme and host lower-case, "/" for an empty
// path); http and https only, the typed text must name a host after "://", and no user name or
// password (kStartUrlCredentialsMessage).
[[nodiscard]] Result<std::string> validate_start_url(std::string_view start_url);
// The trimmed tags, blanks and exact repeats dropped, in order of first occurrence; at most 8,
// each at most 32 characters.
[[nodiscard]] Result<std::vector<std::string>> validate_project_tags(std::span<const std::string> tags);

// --- crawl settings -------------------------------------------------------------------------

// Runs the 21 checks in order; `stored` is the project's stored profile (none when creating),
// whose secret is kept when the input leaves the secret of the same kind blank.
[[nodiscard]] Result<CrawlSettings> validate_crawl_settings(codecs::CrawlSettingsInput settings,
                                                            const std::optional<AuthProfile>& stored);

// Enumeration parsers: the interface value or the stored value, compared exactly, to the stored
// value.
[[nodiscard]] Result<std::string> parse_crawl_scope_input(std::string_view text);
[[nodiscard]] Result<std::string> parse_render_mode_input(std::string_view text);
[[nodiscard]] Result<std::string> parse_url_parameter_policy_input(std::string_view text);
[[nodiscard]] Result<std::string> parse_canonicalized_url_policy_input(std::string_view text);

// The read-back of a stored enumeration value: the interface value of a stored value, compared
// exactly; any other text (the default's own stored value included) gives the default's
// interface value ("hostWithWww", "detectOnly", "keepAll", "crawlAll").
[[nodiscard]] std::string crawl_scope_interface_value(std::string_view stored);
[[nodiscard]] std::string render_mode_interface_value(std::string_view stored);
[[nodiscard]] std::string url_parameter_policy_interface_value(std::string_view stored);
[[nodiscard]] std::string canonicalized_url_policy_interface_value(std::string_view stored);

// `label` is "Include URL patterns" or "Exclude URL patterns"; it starts every message.
[[nodiscard]] Result<std::vector<std::string>> validate_url_patterns(std::span<const std::string> patterns,
                                                                     std::string_view label);
// The URLs of a URL list typed as CSV text (comma, or semicolon for a line without a comma). A
// URL with a user name or password is refused (kUrlListCredentialsMessage).
[[nodiscard]] Result<std::vector<std::string>> parse_crawl_url_list(std::span<const std::string> entries);
// One CSV line split at `delimiter` by the quoting rule; always at least one field.
[[nodiscard]] std::vector<std::string> split_csv_line(std::string_view line, char delimiter);
[[nodiscard]] Result<std::vector<CustomHeader>> validate_custom_headers(
    std::span<const codecs::CustomHeaderInput> headers);
// The trimmed cookie header; empty means none.
[[nodiscard]] Result<std::string> validate_cookie_header(std::string_view text);
[[nodiscard]] Result<AuthProfile> validate_auth_profile(const codecs::AuthProfileInput& profile,
                                                        const std::optional<AuthProfile>& stored);
// Lower-cased plain parameter names, leading "?" and trailing "=" removed; at most 100.
[[nodiscard]] Result<std::vector<std::string>> validate_url_parameter_names(std::span<const std::string> names);

// True when `name` is an RFC 9110 token (one or more tchar).
[[nodiscard]] bool is_http_token(std::string_view name);

}  // namespace veldcrawl::commands::projects
