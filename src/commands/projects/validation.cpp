/*
 * Turns project input as typed by the user into clean values ready for storage, or into the
 * message of the first rule it breaks. The validators trim first, then check, and return a new
 * value, so callers must keep the result and not the input. validate_crawl_settings runs the
 * settings validators one after another and builds its result only once all of them have passed.
 * The enumeration tables serve both directions: reading a sent value into its stored form and
 * turning a stored value back into the interface's spelling. The functions keep no state between
 * calls; the stored auth profile is handed in by the caller.
 */
#include "commands/projects/validation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::commands::projects {
namespace {

// The error messages further down spell these limits out as text, so a changed limit needs its
// message changed too. The text lengths count code points, not bytes.
constexpr std::size_t kProjectNameMin = 2;
constexpr std::size_t kProjectNameMax = 120;
constexpr std::size_t kTagMax = 32;
constexpr std::size_t kTagCountMax = 8;
constexpr std::size_t kPatternMax = 200;
constexpr std::size_t kPatternCountMax = 50;
// Unlike the other text limits, this one causes no error: a longer field in the URL list is
// skipped.
constexpr std::size_t kUrlListFieldMax = 2048;
constexpr std::size_t kUrlListCountMax = 10000;
constexpr std::size_t kHeaderCountMax = 20;
constexpr std::size_t kHeaderNameMax = 80;
constexpr std::size_t kHeaderValueMax = 2000;
constexpr std::size_t kCookieMax = 4000;
constexpr std::size_t kUsernameMax = 200;
constexpr std::size_t kPasswordMax = 2000;
constexpr std::size_t kBearerTokenMax = 4000;
constexpr std::size_t kParameterNameMax = 80;
constexpr std::size_t kParameterNameCountMax = 100;

std::string trimmed(std::string_view text) {
  return std::string(base::trim_white_space(text));
}

// A two-byte UTF-8 letter such as "é" counts as one here, while size() would count it as two and
// refuse non-ASCII text too early.
std::size_t length(std::string_view text) {
  return base::code_point_count(text);
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool is_c0_or_del(char c) {
  // Where char is signed, a byte such as 0xC3 has the value -61 and would pass as less than 0x20,
  // so without the cast every non-ASCII letter would count as a control character.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Any C0 control or DEL. Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so a byte
// scan finds exactly the ASCII control characters.
bool has_control(std::string_view text) {
  for (const char c : text) {
    if (is_c0_or_del(c)) return true;
  }
  return false;
}

// As has_control, but a horizontal tab is allowed (HTTP allows it inside field values).
bool has_control_except_tab(std::string_view text) {
  for (const char c : text) {
    if (c != '\t' && is_c0_or_del(c)) return true;
  }
  return false;
}

// Decodes step by step because white space outside ASCII takes several bytes in UTF-8. An invalid
// sequence never counts as white space; the scan moves on by the length the decoder reports for
// it.
bool contains_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    if (step.valid && base::is_unicode_white_space(step.code_point)) return true;
    pos += step.length;
  }
  return false;
}

// A linear search keeps the accepted items in a plain vector in the order they were first seen.
// The URL list, which may hold 10000 items, uses a hash set instead.
template <typename T>
bool contains(const std::vector<T>& items, const T& item) {
  for (const T& kept : items) {
    if (kept == item) return true;
  }
  return false;
}

// One accepted spelling of an enumeration value and the value it is stored as.
struct EnumSpelling {
  std::string_view text;
  std::string_view stored;
};

// The match is exact: case matters and white space is not trimmed, so "ExactHost" or " exactHost"
// ends in `message`.
template <std::size_t N>
Result<std::string> parse_enum(std::string_view text, const std::array<EnumSpelling, N>& spellings,
                               std::string_view message) {
  for (const EnumSpelling& spelling : spellings) {
    if (text == spelling.text) return std::string(spelling.stored);
  }
  return fail(std::string(message));
}

// Each value has two rows in this table and the three below: the interface spelling and the stored
// spelling, both leading to the stored one. A new value needs both rows, or one of the two forms
// is refused on input.
constexpr std::array<EnumSpelling, 6> kCrawlScopes{{
    {"exactHost", "exact_host"},
    {"exact_host", "exact_host"},
    {"hostWithWww", "host_with_www"},
    {"host_with_www", "host_with_www"},
    {"includeSubdomains", "include_subdomains"},
    {"include_subdomains", "include_subdomains"},
}};

constexpr std::array<EnumSpelling, 6> kRenderModes{{
    {"htmlOnly", "html_only"},
    {"html_only", "html_only"},
    {"detectOnly", "detect_only"},
    {"detect_only", "detect_only"},
    {"renderedDom", "rendered_dom"},
    {"rendered_dom", "rendered_dom"},
}};

constexpr std::array<EnumSpelling, 10> kUrlParameterPolicies{{
    {"keepAll", "keep_all"},
    {"keep_all", "keep_all"},
    {"dropTracking", "drop_tracking"},
    {"drop_tracking", "drop_tracking"},
    {"dropAll", "drop_all"},
    {"drop_all", "drop_all"},
    {"allowList", "allow_list"},
    {"allow_list", "allow_list"},
    {"blockList", "block_list"},
    {"block_list", "block_list"},
}};

constexpr std::array<EnumSpelling, 6> kCanonicalizedUrlPolicies{{
    {"crawlAll", "crawl_all"},
    {"crawl_all", "crawl_all"},
    {"enqueueCanonical", "enqueue_canonical"},
    {"enqueue_canonical", "enqueue_canonical"},
    {"canonicalTargetOnly", "canonical_target_only"},
    {"canonical_target_only", "canonical_target_only"},
}};

// The interface spelling of `stored`; `fallback` for a text that is not a stored value.
template <std::size_t N>
std::string interface_spelling(std::string_view stored, const std::array<EnumSpelling, N>& spellings,
                               std::string_view fallback) {
  // The second condition passes over the row that maps the stored spelling to itself. For
  // "exact_host" the row with "exactHost" matches and is returned. A value spelled the same in
  // both forms would match no row and come back as `fallback`.
  for (const EnumSpelling& spelling : spellings) {
    if (spelling.stored == stored && spelling.text != stored) return std::string(spelling.text);
  }
  return std::string(fallback);
}

// One inclusive range check of the settings' integers.
struct RangeCheck {
  // A pointer to member lets one loop read a different field of the settings for each row.
  std::int64_t codecs::CrawlSettingsInput::*member;
  std::int64_t low;
  std::int64_t high;
  std::string_view message;
};

// The rows are checked from top to bottom and the first value out of range decides the message.
// Both bounds are allowed values: a crawl depth of 0 or 50 passes, -1 or 51 fails.
constexpr std::array<RangeCheck, 9> kRangeChecks{{
    {&codecs::CrawlSettingsInput::max_url_limit, 1, 100000, "Max URL limit must be between 1 and 100000."},
    {&codecs::CrawlSettingsInput::crawl_depth, 0, 50, "Crawl depth must be between 0 and 50."},
    {&codecs::CrawlSettingsInput::concurrency, 1, 20, "Concurrency must be between 1 and 20."},
    {&codecs::CrawlSettingsInput::request_delay_ms, 0, 60000,
     "Request delay must be between 0 and 60000 ms."},
    {&codecs::CrawlSettingsInput::per_host_delay_ms, 0, 60000,
     "Per-host delay must be between 0 and 60000 ms."},
    {&codecs::CrawlSettingsInput::retry_attempts, 0, 3, "Retry attempts must be between 0 and 3."},
    {&codecs::CrawlSettingsInput::retry_delay_ms, 0, 10000, "Retry delay must be between 0 and 10000 ms."},
    {&codecs::CrawlSettingsInput::crawl_budget_url_limit, 0, 100000,
     "Crawl budget URL limit must be between 0 and 100000."},
    {&codecs::CrawlSettingsInput::crawl_budget_time_seconds, 0, 86400,
     "Crawl budget time must be between 0 and 86400 seconds."},
}};

// The lines of one URL-list entry: split at line feeds, a carriage return right before a line
// feed dropped with it; nothing follows a final line feed.
std::vector<std::string_view> split_lines(std::string_view entry) {
  // The views point into `entry`, which must outlive them. "a\r\nb\n" gives "a" and "b"; a
  // carriage return with no line feed after it stays in its line, and an empty line in between is
  // kept as an empty view.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < entry.size()) {
    const std::size_t lf = entry.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(entry.substr(start));
      break;
    }
    std::size_t end = lf;
    // `end > start` guards an entry that begins with a line feed: there `end` is 0 and `end - 1`
    // would wrap around to an index outside the text.
    if (end > start && entry[end - 1] == '\r') --end;
    lines.push_back(entry.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// A CSV field as a URL candidate: trimmed, surrounding double quotes removed, trimmed again.
std::string_view unquoted_field(std::string_view field) {
  // Quotes can still be present after split_csv_line, which turns a doubled quote into a literal
  // one: the field """x""" arrives here as "x" with its quotes and leaves as x. The quotes need
  // not be paired, and several in a row are all removed.
  field = base::trim_white_space(field);
  while (!field.empty() && field.front() == '"') field.remove_prefix(1);
  while (!field.empty() && field.back() == '"') field.remove_suffix(1);
  return base::trim_white_space(field);
}

// The one check of a user name or password in a URL the user typed (see
// kStartUrlCredentialsMessage): `message` names the setting.
Result<void> refuse_user_information(const base::Url& url, std::string_view message) {
  if (url.has_credentials()) return fail(std::string(message));
  return base::ok();
}

}  // namespace

// --- identity -------------------------------------------------------------------------------

Result<std::string> validate_project_name(std::string_view name) {
  // Counting follows trimming, so " a " has length 1 and is refused.
  std::string value = trimmed(name);
  const std::size_t count = length(value);
  if (count < kProjectNameMin) return fail("Project name must be at least 2 characters.");
  if (count > kProjectNameMax) return fail("Project name must be 120 characters or less.");
  return value;
}

// Returns the URL as the parser writes it back, not the typed text, so the stored form can differ
// from what was entered.
Result<std::string> validate_start_url(std::string_view start_url) {
  const std::string_view text = base::trim_white_space(start_url);
  auto parsed = base::Url::parse(text);
  if (!parsed.ok()) return fail("Start URL must be a valid URL.");
  const base::Url& url = *parsed;
  if (url.scheme() != "http" && url.scheme() != "https") return fail("Start URL must use http or https.");

  // The typed text itself must name a host after "://": the URL parser also reads a host from
  // "http:example.com" and "http:///example.com", which are refused.
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return fail("Start URL must include a host.");
  std::string_view authority = text.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (base::trim_white_space(authority).empty()) return fail("Start URL must include a host.");

  if (!url.has_host() || url.host().empty()) return fail("Start URL must include a host.");
  // The written-back URL keeps a user name and password.
  if (auto refused = refuse_user_information(url, kStartUrlCredentialsMessage); !refused.ok())
    return refused.take_error();
  return url.href();
}

Result<std::vector<std::string>> validate_project_tags(std::span<const std::string> tags) {
  std::vector<std::string> kept;
  for (const std::string& tag : tags) {
    std::string value = trimmed(tag);
    // Blank and repeated tags are dropped without an error. The comparison is case-sensitive, so
    // "News" and "news" both stay.
    if (value.empty() || contains(kept, value)) continue;
    if (length(value) > kTagMax) return fail("Project tags must be 32 characters or less.");
    kept.push_back(std::move(value));
  }
  // Counted after the loop, so dropped entries do not use up the limit: nine tags of which two are
  // equal leave eight and pass.
  if (kept.size() > kTagCountMax) return fail("A project can have up to 8 tags.");
  return kept;
}

// --- crawl settings -------------------------------------------------------------------------

Result<std::string> parse_crawl_scope_input(std::string_view text) {
  return parse_enum(text, kCrawlScopes, "Crawl scope must be exactHost, hostWithWww, or includeSubdomains.");
}

Result<std::string> parse_render_mode_input(std::string_view text) {
  return parse_enum(text, kRenderModes, "Render mode must be htmlOnly, detectOnly, or renderedDom.");
}

Result<std::string> parse_url_parameter_policy_input(std::string_view text) {
  return parse_enum(text, kUrlParameterPolicies,
                    "URL parameter policy must be keepAll, dropTracking, dropAll, allowList, or blockList.");
}

Result<std::string> parse_canonicalized_url_policy_input(std::string_view text) {
  return parse_enum(text, kCanonicalizedUrlPolicies,
                    "Canonicalized URL policy must be crawlAll, enqueueCanonical, or canonicalTargetOnly.");
}

// This function and the three below never fail: an unknown stored text yields the default given
// here, so a row with an unexpected value can still be shown.
std::string crawl_scope_interface_value(std::string_view stored) {
  return interface_spelling(stored, kCrawlScopes, "hostWithWww");
}

std::string render_mode_interface_value(std::string_view stored) {
  return interface_spelling(stored, kRenderModes, "detectOnly");
}

std::string url_parameter_policy_interface_value(std::string_view stored) {
  return interface_spelling(stored, kUrlParameterPolicies, "keepAll");
}

std::string canonicalized_url_policy_interface_value(std::string_view stored) {
  return interface_spelling(stored, kCanonicalizedUrlPolicies, "crawlAll");
}

// `label` opens each error message, so that include and exclude patterns can share the code and
// the user still sees which list is wrong. Order is kept, and repeats are dropped before the count
// is checked.
Result<std::vector<std::string>> validate_url_patterns(std::span<const std::string> patterns,
                                                       std::string_view label) {
  std::vector<std::string> kept;
  for (const std::string& pattern : patterns) {
    std::string value = trimmed(pattern);
    if (value.empty() || contains(kept, value)) continue;
    if (length(value) > kPatternMax) {
      return fail(std::string(label) + " must be 200 characters or less per pattern.");
    }
    if (has_line_break(value)) return fail(std::string(label) + " must contain one pattern per entry.");
    kept.push_back(std::move(value));
  }
  if (kept.size() > kPatternCountMax) return fail(std::string(label) + " can contain up to 50 patterns.");
  return kept;
}

// Reads one line character by character, with `in_quotes` deciding whether a delimiter ends the
// field or belongs to it. The line a,"b,c",d gives the three fields a, b,c and d. A quote may open
// in the middle of a field, and one that is never closed runs to the end of the line.
std::vector<std::string> split_csv_line(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  const auto end_field = [&] {
    // Trims the collected text as a whole, so white space at the ends goes even when it stood
    // inside quotes.
    fields.emplace_back(base::trim_white_space(field));
    field.clear();
  };
  bool in_quotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_quotes) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field.push_back('"');
        // Skips the second quote of the pair, which would otherwise be read as the closing one.
        ++i;
      } else {
        // A closing quote: the next character, if any, is read as outside quotes.
        in_quotes = false;
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == delimiter) {
      end_field();
    } else {
      field.push_back(c);
    }
  }
  // No delimiter follows the last field, so it is ended here. The result therefore always has one
  // field more than there are delimiters outside quotes: "a," gives two fields and an empty line
  // gives one empty field.
  end_field();
  return fields;
}

// Accepts pasted CSV text in which any column may hold URLs. Fields that are not absolute http or
// https URLs, such as column titles, are skipped silently; a URL with a user name or password, or
// too many URLs, fails the whole list.
Result<std::vector<std::string>> parse_crawl_url_list(std::span<const std::string> entries) {
  std::vector<std::string> urls;
  std::unordered_set<std::string> seen;
  // Tells blank input, which gives a valid empty list, from text in which no URL was found, which
  // is an error at the end.
  bool any_text = false;
  for (const std::string& entry : entries) {
    if (!base::trim_white_space(entry).empty()) any_text = true;
    for (const std::string_view raw_line : split_lines(entry)) {
      const std::string_view line = base::trim_white_space(raw_line);
      if (line.empty()) continue;
      std::vector<std::string> fields = split_csv_line(line, ',');
      // Semicolons are tried only when commas split nothing. The line "a;b" becomes two fields,
      // while "a;b,c" already has two by comma and stays "a;b" and "c".
      if (fields.size() == 1 && line.find(';') != std::string_view::npos) fields = split_csv_line(line, ';');
      for (const std::string& field : fields) {
        const std::string_view candidate = unquoted_field(field);
        if (length(candidate) > kUrlListFieldMax) continue;
        auto parsed = base::Url::parse(candidate);
        if (!parsed.ok()) continue;
        if (parsed->scheme() != "http" && parsed->scheme() != "https") continue;
        if (auto refused = refuse_user_information(*parsed, kUrlListCredentialsMessage); !refused.ok())
          return refused.take_error();
        const std::string& href = parsed->href();
        // Compares the written-back form, so two typed forms that the parser writes alike count
        // once. As this comes before the count check, a repeat in a full list is harmless and only
        // the 10001st distinct URL fails.
        if (seen.contains(href)) continue;
        if (urls.size() >= kUrlListCountMax) return fail("CSV URL list can contain up to 10000 URLs.");
        seen.insert(href);
        urls.push_back(href);
      }
    }
  }
  if (urls.empty() && any_text) {
    return fail("CSV URL list must contain at least one absolute http or https URL.");
  }
  return urls;
}

// The ranges are written out so that the result does not depend on the locale and bytes of
// non-ASCII letters are refused. "X-Id" passes; "X Id" fails at the space.
bool is_http_token(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && kMarks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

Result<std::vector<CustomHeader>> validate_custom_headers(
    std::span<const codecs::CustomHeaderInput> headers) {
  // These names must be written in lower case, because they are compared with the lowered header
  // name.
  constexpr std::array<std::string_view, 5> kDedicated{"authorization", "cookie", "host", "user-agent",
                                                       "content-length"};
  std::vector<CustomHeader> kept;
  for (const codecs::CustomHeaderInput& header : headers) {
    std::string name = trimmed(header.name);
    std::string value = trimmed(header.value);
    // A row left blank in both parts is ignored and does not count towards the limit; a row with
    // only one part filled is an error.
    if (name.empty() && value.empty()) continue;
    if (name.empty() || value.empty()) return fail("Custom headers require both name and value.");
    if (kept.size() >= kHeaderCountMax) return fail("Custom headers can contain up to 20 entries.");
    if (length(name) > kHeaderNameMax) return fail("Custom header names must be 80 characters or less.");
    if (!is_http_token(name)) return fail("Custom header names must be valid HTTP header tokens.");
    if (length(value) > kHeaderValueMax) return fail("Custom header values must be 2000 characters or less.");
    // Line breaks are control characters too, so this must come before the general check below for
    // the user to get the more specific message.
    if (has_line_break(name) || has_line_break(value))
      return fail("Custom headers cannot contain line breaks.");
    if (has_control_except_tab(value)) return fail(std::string(kHeaderValueControlMessage));
    const std::string lowered = base::ascii_lower(name);
    for (const std::string_view dedicated : kDedicated) {
      if (lowered == dedicated) {
        return fail("Authorization, Cookie, Host, User-Agent and Content-Length use dedicated settings.");
      }
    }
    for (const CustomHeader& other : kept) {
      // Repeated names are refused rather than dropped, since the two values may differ. Case is
      // ignored: "X-Id" and "x-id" clash.
      if (base::ascii_iequals(other.name, name)) return fail("Custom header names must be unique.");
    }
    kept.push_back(CustomHeader{std::move(name), std::move(value)});
  }
  return kept;
}

// An empty text passes and stays empty, which means that no cookie header is set.
Result<std::string> validate_cookie_header(std::string_view text) {
  std::string value = trimmed(text);
  if (length(value) > kCookieMax) return fail("Cookie header must be 4000 characters or less.");
  if (has_line_break(value)) return fail("Cookie header cannot contain line breaks.");
  if (has_control_except_tab(value)) return fail(std::string(kCookieControlMessage));
  return value;
}

// Replies carry no password or token, so a client that sends the settings back has none to send.
// An empty secret is therefore taken from `stored`, but only if that profile is of the same kind
// and holds one. Changing just the username thus keeps the password, while a switch from bearer to
// basic needs a new one.
Result<AuthProfile> validate_auth_profile(const codecs::AuthProfileInput& profile,
                                          const std::optional<AuthProfile>& stored) {
  const std::string& kind = profile.kind;
  if (kind != "none" && kind != "basic" && kind != "bearer") {
    return fail("Auth profile must be none, basic, or bearer.");
  }
  std::string username = trimmed(profile.username);
  std::string password = trimmed(profile.password);
  std::string token = trimmed(profile.bearer_token);

  // Only the fields of the chosen kind are filled in below. With "none", or after a change of
  // kind, other credentials that were sent or stored do not reach the result.
  AuthProfile out;  // kind "none", empty texts, flags off
  if (kind == "basic") {
    if (username.empty()) return fail("Basic auth username is required.");
    if (length(username) > kUsernameMax) return fail("Basic auth username must be 200 characters or less.");
    if (has_control(username)) return fail(std::string(kUsernameControlMessage));
    if (password.empty()) {
      if (!stored || stored->kind != "basic" || stored->password.empty()) {
        return fail("Basic auth password is required.");
      }
      // The stored password goes through the same length and control checks as a typed one.
      password = stored->password;
    }
    if (length(password) > kPasswordMax) return fail("Basic auth password must be 2000 characters or less.");
    if (has_control(password)) return fail(std::string(kPasswordControlMessage));
    out.kind = "basic";
    out.username = std::move(username);
    out.password = std::move(password);
    out.has_password = true;
  } else if (kind == "bearer") {
    if (token.empty()) {
      if (!stored || stored->kind != "bearer" || stored->bearer_token.empty()) {
        return fail("Bearer token is required.");
      }
      token = stored->bearer_token;
    }
    if (length(token) > kBearerTokenMax) return fail("Bearer token must be 4000 characters or less.");
    if (has_control(token)) return fail(std::string(kBearerTokenControlMessage));
    out.kind = "bearer";
    out.bearer_token = std::move(token);
    out.has_bearer_token = true;
  }
  return out;
}

// Accepts names copied out of a query string: "?UTM=" loses its "?" and "=" and is kept as "utm".
// Lowering comes before the search for repeats, so "ID" and "id" count as one name.
Result<std::vector<std::string>> validate_url_parameter_names(std::span<const std::string> names) {
  std::vector<std::string> kept;
  for (const std::string& raw : names) {
    std::string_view name = base::trim_white_space(raw);
    while (!name.empty() && name.front() == '?') name.remove_prefix(1);
    while (!name.empty() && name.back() == '=') name.remove_suffix(1);
    // Removing the marks can lay bare more white space: "? id =" has become " id " at this point.
    name = base::trim_white_space(name);
    if (name.empty()) continue;
    std::string value = base::ascii_lower(name);
    if (contains(kept, value)) continue;
    if (length(value) > kParameterNameMax) return fail("URL parameter names must be 80 characters or less.");
    // Only marks inside the name are left to find here, as in "a=b", which is a pair and not a
    // name.
    if (value.find_first_of("&=#") != std::string::npos || contains_white_space(value)) {
      return fail("URL parameter names must be plain query parameter names.");
    }
    kept.push_back(std::move(value));
  }
  if (kept.size() > kParameterNameCountMax) {
    return fail("URL parameter policy can contain up to 100 parameter names.");
  }
  return kept;
}

// Takes `settings` by value because the result is built by moving out of it. `stored` is used only
// for the auth profile; without it, a basic or bearer profile must bring its own secret.
Result<CrawlSettings> validate_crawl_settings(codecs::CrawlSettingsInput settings,
                                              const std::optional<AuthProfile>& stored) {
  for (const RangeCheck& check : kRangeChecks) {
    const std::int64_t value = settings.*check.member;
    if (value < check.low || value > check.high) return fail(std::string(check.message));
  }

  std::string user_agent = trimmed(settings.user_agent);
  if (user_agent.empty()) return fail("User-Agent is required.");
  if (has_control_except_tab(user_agent)) return fail(std::string(kUserAgentControlMessage));

  auto crawl_scope = parse_crawl_scope_input(settings.crawl_scope);
  if (!crawl_scope.ok()) return crawl_scope.take_error();
  auto render_mode = parse_render_mode_input(settings.render_mode);
  if (!render_mode.ok()) return render_mode.take_error();
  auto include_patterns = validate_url_patterns(settings.include_patterns, "Include URL patterns");
  if (!include_patterns.ok()) return include_patterns.take_error();
  auto exclude_patterns = validate_url_patterns(settings.exclude_patterns, "Exclude URL patterns");
  if (!exclude_patterns.ok()) return exclude_patterns.take_error();
  auto crawl_url_list = parse_crawl_url_list(settings.crawl_url_list);
  if (!crawl_url_list.ok()) return crawl_url_list.take_error();
  auto custom_headers = validate_custom_headers(settings.custom_headers);
  if (!custom_headers.ok()) return custom_headers.take_error();
  auto cookie_header = validate_cookie_header(settings.cookie_header);
  if (!cookie_header.ok()) return cookie_header.take_error();
  auto auth_profile = validate_auth_profile(settings.auth_profile, stored);
  if (!auth_profile.ok()) return auth_profile.take_error();
  auto url_parameter_policy = parse_url_parameter_policy_input(settings.url_parameter_policy);
  if (!url_parameter_policy.ok()) return url_parameter_policy.take_error();
  auto url_parameter_names = validate_url_parameter_names(settings.url_parameter_names);
  if (!url_parameter_names.ok()) return url_parameter_names.take_error();
  auto canonicalized_url_policy = parse_canonicalized_url_policy_input(settings.canonicalized_url_policy);
  if (!canonicalized_url_policy.ok()) return canonicalized_url_policy.take_error();

  // Integers and flags are taken over as sent; every checked member is replaced by its clean form.
  CrawlSettings out;
  // Fills the inherited part in one go, including the members no validator touches. It has to come
  // after the last validator, as those read `settings`, and before the assignments below, so that
  // raw values do not replace checked ones.
  static_cast<codecs::CrawlSettingsInput&>(out) = std::move(settings);
  out.user_agent = std::move(user_agent);
  out.crawl_scope = std::move(crawl_scope).value();
  out.render_mode = std::move(render_mode).value();
  out.include_patterns = std::move(include_patterns).value();
  out.exclude_patterns = std::move(exclude_patterns).value();
  out.crawl_url_list = std::move(crawl_url_list).value();
  out.custom_headers = std::move(custom_headers).value();
  out.cookie_header = std::move(cookie_header).value();
  out.auth_profile = std::move(auth_profile).value();
  out.url_parameter_policy = std::move(url_parameter_policy).value();
  out.url_parameter_names = std::move(url_parameter_names).value();
  out.canonicalized_url_policy = std::move(canonicalized_url_policy).value();
  // Crawling from the sitemap only implies using the sitemap, so a request with use_sitemap false
  // and crawl_from_sitemap_only true comes out with both true.
  out.use_sitemap = out.use_sitemap || out.crawl_from_sitemap_only;
  return out;
}

}  // namespace veldcrawl::commands::projects
