// Fuzz target for the readers of response headers: the Content-Length and Content-Range numbers
// of the resource probes and the ten header values kept of every page.
//
// The input is a header block, one "name:value" a line (the value as it comes, every byte kept; a
// line without a colon is a name with an empty value). Whatever it holds, every reader gives what
// a direct reading of its definition gives: a Content-Length is an optional sign and digits within
// the range of a signed 64-bit number, the first header of a name counts and only when its bytes
// are visible ASCII, a Content-Range total is what follows its last "/", and a kept header is the
// trimmed non-empty visible-ASCII values of its name joined with ", ". A number written out as a
// header reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/headers.hpp"
#include "crawler/inventory.hpp"
#include "crawler/resource_audit.hpp"

using veldcrawl::platform::HttpHeader;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool visible(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An optional sign and at least one digit, the magnitude at most 2^63 - 1 (2^63 with a minus).
std::optional<std::int64_t> reference_length(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
}

std::optional<std::string_view> reference_first(std::span<const HttpHeader> headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (!same_name(header.name, name)) continue;
    if (!visible(header.value)) return std::nullopt;
    return std::string_view(header.value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> reference_range_total(std::span<const HttpHeader> headers) {
  auto value = reference_first(headers, "content-range");
  if (!value) return std::nullopt;
  std::string_view total = *value;
  if (const std::size_t slash = total.rfind('/'); slash != std::string_view::npos)
    total = total.substr(slash + 1);
  return reference_length(trim_blanks(total));
}

std::optional<std::string> reference_join(std::span<const HttpHeader> headers, std::string_view name) {
  std::optional<std::string> joined;
  for (const HttpHeader& header : headers) {
    if (!same_name(header.name, name) || !visible(header.value)) continue;
    const std::string_view value = trim_blanks(header.value);
    if (value.empty()) continue;
    joined = joined ? *joined + ", " + std::string(value) : std::string(value);
  }
  return joined;
}

void check_kept(const std::optional<std::string>& kept, std::span<const HttpHeader> headers,
                std::string_view name) {
  check(kept == reference_join(headers, name));
  if (!kept) return;
  check(!kept->empty() && visible(*kept) && trim_blanks(*kept).size() == kept->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<HttpHeader> headers;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      headers.push_back({std::string(line), std::string()});
    } else {
      headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    at = end + 1;
  }

  namespace crawler = veldcrawl::crawler;
  check(!crawler::parse_content_length(std::nullopt));
  check(crawler::parse_content_length(input) == reference_length(input));
  for (const HttpHeader& header : headers) {
    check(crawler::parse_content_length(header.value) == reference_length(header.value));
    check(crawler::parse_content_length(header.name) == reference_length(header.name));
  }
  const auto length = reference_first(headers, "content-length");
  check(crawler::parse_content_length_header(headers) == (length ? reference_length(*length) : std::nullopt));
  check(crawler::parse_content_range_total(headers) == reference_range_total(headers));

  const crawler::CapturedHeaders kept = crawler::capture_response_headers(headers);
  check_kept(kept.x_robots_tag, headers, "x-robots-tag");
  check_kept(kept.last_modified, headers, "last-modified");
  check_kept(kept.content_length, headers, "content-length");
  check_kept(kept.content_encoding, headers, "content-encoding");
  check_kept(kept.server, headers, "server");
  check_kept(kept.cache_control, headers, "cache-control");
  check_kept(kept.strict_transport_security, headers, "strict-transport-security");
  check_kept(kept.content_security_policy, headers, "content-security-policy");
  check_kept(kept.x_content_type_options, headers, "x-content-type-options");
  check_kept(kept.referrer_policy, headers, "referrer-policy");
  check(crawler::capture_response_headers(headers) == kept);

  // Any number, written as the server writes it, reads back as itself.
  if (size >= sizeof(std::int64_t)) {
    std::int64_t number = 0;
    std::memcpy(&number, data, sizeof number);
    const std::string written = std::to_string(number);
    const HttpHeader sent[] = {{"Content-Length", written}, {"Content-Range", "bytes 0-0/" + written}};
    check(crawler::parse_content_length(written) == number);
    check(crawler::parse_content_length_header(sent) == number);
    check(crawler::parse_content_range_total(sent) == number);
  }
  return 0;
}
