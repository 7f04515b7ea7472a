/*
 * Turns the text of the crawl settings columns into values and back, sealing secrets on the way
 * out and unsealing them on the way in. Reading runs in layers: a `parse_*` function decodes the
 * JSON and passes decoder errors up, then replaces each secret in place, while the reader above it
 * turns such an error into a log line and a fallback value. A secret that cannot be unsealed is
 * handled lower down and costs only that one member. Writers work the other way and give up on the
 * first secret that cannot be sealed.
 */
#include "codecs/stored_settings.hpp"

#include "base/base64.hpp"
#include "base/crawl_log.hpp"
#include "platform/secret_store.hpp"

namespace veldcrawl::codecs {
namespace {

void log_unreadable(std::string_view column, std::string_view what_instead, const std::string& error) {
  std::string line = "Stored crawl settings: column ";
  line += column;
  line += " does not decode and reads as ";
  line += what_instead;
  line += ": ";
  // The decoder's error may quote pieces of the stored text, so its literals are blanked before
  // the line is logged.
  line += redact_quoted_texts(error);
  base::crawl_log(std::move(line));
}

// Replaces a stored secret by its plain form; an unusable protection leaves it empty, with a log line
// that names the column and the member but never the value.
void unprotect_member(std::string& secret, std::string_view column, std::string_view key) {
  // An unset secret is a normal state, so it returns before any unsealing and leaves no log line.
  if (secret.empty()) return;
  auto plain = unprotect_stored_secret(secret);
  if (plain) {
    secret = std::move(*plain);
    return;
  }
  // Without this the caller would go on with the sealed text as if it were the password or header
  // value.
  secret.clear();
  base::crawl_log("Stored crawl settings: column " + std::string(column) + ": the stored " + std::string(key) +
                  " cannot be unprotected and reads as empty: " + plain.error());
}

// The protected form of a secret that may be empty; empty stays empty.
Result<std::string> protect_if_set(std::string_view plain) {
  if (plain.empty()) return std::string();
  return protect_stored_secret(plain);
}

}  // namespace

std::string redact_quoted_texts(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '"') {
      out.push_back(message[i]);
      continue;
    }
    // Skip to the closing quotation mark of the JSON string literal, honouring escapes.
    std::size_t j = i + 1;
    while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
    // An escape advances two characters, so an escaped quote does not end the literal: `x "a\"b"
    // y` becomes `x "..." y`. A literal that never closes is blanked to the end of the message.
    out += "\"...\"";
    // `i` now stands on the closing quote, and the loop's increment steps past it; otherwise that
    // quote would open a new literal.
    i = j;
  }
  return out;
}

Result<std::string> protect_stored_secret(std::string_view plain) {
  auto sealed = platform::protect_secret(plain);
  if (!sealed) return sealed.take_error();
  // Base64 makes the sealed bytes fit for a JSON string, and the marker is what
  // `unprotect_stored_secret` tests to know that it must unseal.
  return std::string(kProtectedSecretMarker) + base::base64_encode(*sealed);
}

Result<std::string> unprotect_stored_secret(std::string_view stored) {
  if (!stored.starts_with(kProtectedSecretMarker)) return std::string(stored);
  auto sealed = base::base64_decode(stored.substr(kProtectedSecretMarker.size()));
  if (!sealed) return fail("the protected form is not valid base64");
  return platform::unprotect_secret(*sealed);
}

Result<std::vector<CustomHeaderInput>> parse_stored_custom_headers(std::string_view text) {
  auto headers = decode_stored<std::vector<CustomHeaderInput>>(text);
  if (!headers) return headers;
  for (CustomHeaderInput& header : *headers) {
    // The header's name goes into the label so that a log line tells which of several headers lost
    // its value.
    unprotect_member(header.value, "custom_headers", "value of header " + header.name);
  }
  return headers;
}

Result<AuthProfileInput> parse_stored_auth_profile(std::string_view text) {
  auto profile = decode_stored<AuthProfileInput>(text);
  if (!profile) return profile;
  unprotect_member(profile->password, "auth_profile", "password");
  unprotect_member(profile->bearer_token, "auth_profile", "bearerToken");
  return profile;
}

Result<std::vector<std::string>> parse_stored_string_list(std::string_view text) {
  return decode_stored<std::vector<std::string>>(text);
}

std::vector<CustomHeaderInput> read_stored_custom_headers(std::string_view text) {
  auto headers = parse_stored_custom_headers(text);
  if (headers) return std::move(*headers);
  log_unreadable("custom_headers", "an empty header list", headers.error());
  return {};
}

AuthProfileInput parse_auth_profile_json(std::string_view text) {
  auto profile = parse_stored_auth_profile(text);
  if (profile) return std::move(*profile);
  log_unreadable("auth_profile", "the default profile", profile.error());
  return default_auth_profile();
}

std::vector<std::string> read_stored_string_list(std::string_view column, std::string_view text) {
  auto values = parse_stored_string_list(text);
  if (values) return std::move(*values);
  log_unreadable(column, "an empty list", values.error());
  return {};
}

Result<std::string> custom_headers_to_json(std::span<const CustomHeaderInput> headers) {
  std::string out = "[";
  for (const CustomHeaderInput& header : headers) {
    // An empty value is written as an empty string without a marker, so the header itself stays in
    // the list.
    auto value = protect_if_set(header.value);
    if (!value) return value.take_error();
    // The opening bracket is the one character present before the first item, so a size above 1
    // means that a comma is due.
    if (out.size() > 1) out.push_back(',');
    JsonObject object(out);
    write_json_str_field(object, "name", header.name);
    write_json_str_field(object, "value", *value);
    object.close();
  }
  out.push_back(']');
  return out;
}

Result<std::string> cookie_header_to_stored(std::string_view cookie_header) {
  return protect_if_set(cookie_header);
}

std::string read_stored_cookie_header(std::string_view stored) {
  std::string cookie(stored);
  // This column holds the bare secret, not JSON, so there is no decoding step and the only failure
  // is in unsealing.
  unprotect_member(cookie, "cookie_header", "cookie header");
  return cookie;
}

Result<std::string> auth_profile_to_json(const AuthProfileInput& profile) {
  std::string out;
  JsonObject object(out);
  write_json_str_field(object, "kind", profile.kind);
  write_json_str_field(object, "username", profile.username);
  for (const auto& [key, secret] : {std::pair<std::string_view, const std::string&>{"password", profile.password},
                                    {"bearerToken", profile.bearer_token}}) {
    // An unset secret gets no member at all, unlike an empty header value. The two flags below are
    // written from the profile as they stand, whether or not a secret was written.
    if (secret.empty()) continue;
    auto sealed = protect_stored_secret(secret);
    if (!sealed) return sealed.take_error();
    write_json_str_field(object, key, *sealed);
  }
  write_json_bool_field(object, "hasPassword", profile.has_password);
  write_json_bool_field(object, "hasBearerToken", profile.has_bearer_token);
  object.close();
  return out;
}

std::string string_list_to_json(std::span<const std::string> values) {
  std::string out = "[";
  for (const std::string& value : values) {
    if (out.size() > 1) out.push_back(',');
    append_json_string(out, value);
  }
  out.push_back(']');
  return out;
}

}  // namespace veldcrawl::codecs
