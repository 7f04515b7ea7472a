// The JSON texts of the settings columns: `custom_headers`, `auth_profile` and the four text lists
// (`include_patterns`, `exclude_patterns`, `crawl_url_list`, `url_parameter_names`), in a project's
// crawl settings row and in every scan's copy of them.
//
// Written compactly, members in declared order. Read in the stored channel: members in text order,
// a key twice refused, text after the value refused, every error with its line and column.
//
// The secrets are stored only in protected form: the authentication's `password` and `bearerToken`,
// every custom header's `value` and the `cookie_header` column, each as the marker
// kProtectedSecretMarker followed by the base64 text of the bytes the secret store sealed. A value
// without the marker is a plain secret written before protection existed; it is read as it is and
// written protected at the next save. A secret whose protection cannot be removed (the key file was
// lost or the database moved to another account) reads as empty, never as the sealed text, and a
// crawl-log line names the column without the value.
//
// The `read_*` functions are what every loader of settings calls: a text that does not decode never
// fails the operation but reads as the empty value of its column (no header, the default profile,
// no entry). The failure is written to the crawl log with the column's name and the decoder's
// error, with every quoted text of the error blanked so that no secret reaches the log.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/crawl_settings.hpp"

namespace veldcrawl::codecs {

// Starts a secret in protected form.
inline constexpr std::string_view kProtectedSecretMarker = "vcsec1:";

// The protected form of a non-empty secret: the marker and the base64 of the sealed bytes.
[[nodiscard]] Result<std::string> protect_stored_secret(std::string_view plain);
// The plain secret of a stored member: unsealed when it carries the marker, as it is otherwise.
[[nodiscard]] Result<std::string> unprotect_stored_secret(std::string_view stored);

// Decoders of one stored text; errors carry line and column. Header values come back plain.
[[nodiscard]] Result<std::vector<CustomHeaderInput>> parse_stored_custom_headers(std::string_view text);
// The profile with its secrets in plain form; the rest of the profile is kept when a secret cannot
// be unprotected.
[[nodiscard]] Result<AuthProfileInput> parse_stored_auth_profile(std::string_view text);
[[nodiscard]] Result<std::vector<std::string>> parse_stored_string_list(std::string_view text);

// The readers every loader uses: the empty value of the column when the text does not decode.
[[nodiscard]] std::vector<CustomHeaderInput> read_stored_custom_headers(std::string_view text);
[[nodiscard]] AuthProfileInput parse_auth_profile_json(std::string_view text);
// `column` names the list column in the crawl-log line.
[[nodiscard]] std::vector<std::string> read_stored_string_list(std::string_view column,
                                                               std::string_view text);

// The plain cookie header of a stored `cookie_header` column (empty when none).
[[nodiscard]] std::string read_stored_cookie_header(std::string_view stored);

// Writers of the stored texts (compact, declared order). Those that hold secrets fail when a secret
// cannot be protected; a secret is never stored in plain form.
[[nodiscard]] Result<std::string> custom_headers_to_json(std::span<const CustomHeaderInput> headers);
// The stored form of the cookie header column: empty for none, else protected.
[[nodiscard]] Result<std::string> cookie_header_to_stored(std::string_view cookie_header);
[[nodiscard]] Result<std::string> auth_profile_to_json(const AuthProfileInput& profile);
[[nodiscard]] std::string string_list_to_json(std::span<const std::string> values);

// A decoder error with the contents of every JSON string literal in it blanked ("..."), for logs.
[[nodiscard]] std::string redact_quoted_texts(std::string_view message);

}  // namespace veldcrawl::codecs
