// Fuzz target for the redirect's Location reading (crawler/redirect_location): `read_location` and
// `resolve_location`.
//
// The input is the URL requested on its first line (a fixed https URL when that line does not
// parse as an absolute URL), the crawl's URL parameter settings on its second (its first byte picks
// the policy: keep_all, drop_tracking, drop_all, allow_list, block_list, or the rest of the line as
// the policy's text, which keeps every parameter unless it is one of those; the rest of the line is
// the comma-separated names of the two lists), then a header block, one "name:value" a line (every
// byte of the value kept; a line without a colon is a name with an empty value). The headers are
// also read with a padded copy of the first value put first as a Location and with the input's
// first value put after another Location.
//
// Whatever it holds, the readers give what a direct reading of their definition gives:
// - the location is absent exactly when no header is named Location (ASCII case ignored), when the
//   first one's value has a byte that is neither a tab nor in 0x20..0x7E, or when that value is
//   blank once its spaces and tabs are trimmed off both ends; else it is that trimmed value;
// - the normalized location is present exactly when the location resolves against the URL
//   requested (the WHATWG URL parser, which the url_parser target checks) to an http or https URL
//   with a host; it is then that URL in the crawl's form: no user name or password, no fragment,
//   no default port, the same scheme, host and port, the same path but for the hex digits of its
//   escapes, written in upper case (RFC 3986 6.2.2.1: the same bytes escaped, no lower-case hex
//   digit after a "%" anywhere), and the query rewritten by the policy
//   (the form-urlencoded pairs, decoded, "+" as a space, ill-formed UTF-8 as U+FFFD, filtered by
//   the policy, sorted by name then value in byte order and written back form-urlencoded, an empty
//   result dropping the query); the target is present with it and serialises to it, it is visible
//   ASCII, normalizing it again gives it back, and written as the next response's Location it
//   reads and resolves back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "crawler/redirect_location.hpp"
#include "crawler/url_policy.hpp"
#include "fuzz_reference.hpp"

using veldcrawl::base::Url;
using veldcrawl::crawler::LocationTarget;
using veldcrawl::crawler::UrlParameterSettings;
using veldcrawl::platform::HttpHeader;

namespace {

using fuzz_reference::check;
using fuzz_reference::same_ignoring_ascii_case;

bool allowed_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// The Location as its definition reads it.
std::optional<std::string> reference_location(const std::vector<HttpHeader>& headers) {
  for (const HttpHeader& header : headers) {
    if (!same_ignoring_ascii_case(header.name, "location")) continue;
    std::string_view value = header.value;
    if (!std::all_of(value.begin(), value.end(), allowed_byte)) return std::nullopt;
    // Within those bytes the only white space is the space and the tab.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// The UTF-8 decoding of `bytes` (WHATWG Encoding, the UTF-8 decoder): every maximal
// ill-formed subpart becomes U+FFFD.
std::string utf8_decoded(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      out.push_back(bytes[at++]);
      continue;
    }
    std::size_t needed = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      needed = 2;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      needed = 3;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    }
    std::size_t end = at + 1;
    bool valid = needed > 0;
    for (std::size_t k = 0; valid && k < needed; ++k, ++end) {
      if (end >= bytes.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < low || next > high) {
        valid = false;
        break;
      }
      low = 0x80;
      high = 0xBF;
    }
    if (valid) {
      out.append(bytes.substr(at, end - at));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    at = end;
  }
  return out;
}

// One name or value of a form-urlencoded query (WHATWG URL, application/x-www-form-urlencoded
// parsing): "+" is a space, then percent-decoded, the bytes then decoded as UTF-8.
std::string form_decoded(std::string_view raw) {
  std::string plus_as_space(raw);
  for (char& c : plus_as_space) c = c == '+' ? ' ' : c;
  return utf8_decoded(fuzz_reference::percent_decoded(plus_as_space));
}

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

bool listed(std::string_view name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& entry) { return same_ignoring_ascii_case(name, entry); });
}

bool tracking(std::string_view name) {
  static constexpr std::string_view kNames[] = {"gclid",  "yclid",  "_hsmi",   "_hsenc",  "mc_cid",
                                                "mc_eid", "igshid", "msclkid", "vero_id", "fbclid"};
  if (name.size() >= 4 && same_ignoring_ascii_case(name.substr(0, 4), "utm_")) return true;
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view known) { return same_ignoring_ascii_case(name, known); });
}

// The query of the crawl form: the pairs the policy keeps, sorted and written anew; none when
// there was no query or nothing is left.
std::optional<std::string> reference_query(std::optional<std::string_view> query,
                                           const UrlParameterSettings& settings) {
  if (!query) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t begin = 0;
  while (begin <= query->size()) {
    std::size_t end = query->find('&', begin);
    if (end == std::string_view::npos) end = query->size();
    const std::string_view piece = query->substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(form_decoded(name), form_decoded(value));
  }
  const std::string& policy = settings.url_parameter_policy;
  std::erase_if(pairs, [&](const std::pair<std::string, std::string>& pair) {
    if (policy == "drop_tracking") return tracking(pair.first);
    if (policy == "drop_all") return true;
    if (policy == "allow_list") return !listed(pair.first, settings.url_parameter_names);
    if (policy == "block_list") return listed(pair.first, settings.url_parameter_names);
    return false;
  });
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  if (pairs.empty()) return std::nullopt;
  return out;
}

// `text` with the hex digits of each escape ("%" and two hex digits) in upper case, read from the
// start: a "%" that starts no escape is a byte like any other.
std::string upper_case_escapes(std::string_view text) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string out(text);
  for (std::size_t k = 0; k + 2 < out.size(); ++k) {
    if (out[k] != '%' || !hex(out[k + 1]) || !hex(out[k + 2])) continue;
    for (std::size_t d = k + 1; d <= k + 2; ++d) {
      if (out[d] >= 'a' && out[d] <= 'f') out[d] = static_cast<char>(out[d] - 'a' + 'A');
    }
    k += 2;
  }
  return out;
}

// Whether a "%" and two hex digits, one of them a lower-case letter, stand anywhere in `text`.
bool holds_lower_case_escape(std::string_view text) {
  return upper_case_escapes(text) != text;
}

void check_against_definition(const std::vector<HttpHeader>& headers, const Url& requested,
                              const UrlParameterSettings& settings) {
  namespace crawler = veldcrawl::crawler;
  const std::optional<std::string> location = reference_location(headers);
  check(crawler::read_location(headers) == location);

  const LocationTarget got = crawler::resolve_location(headers, requested, settings);
  check(got.location == location);

  std::optional<Url> resolved;
  if (location) {
    if (auto parsed = Url::parse(*location, &requested); parsed.ok()) resolved = std::move(*parsed);
  }
  const bool crawlable =
      resolved && (resolved->scheme() == "http" || resolved->scheme() == "https") && resolved->has_host();
  check(got.normalized.has_value() == crawlable);
  check(got.target.has_value() == crawlable);
  if (!crawlable) return;

  const std::string& normalized = *got.normalized;
  const Url& target = *got.target;
  check(target.href() == normalized);
  check(std::all_of(normalized.begin(), normalized.end(), [](char c) { return c > 0x20 && c < 0x7F; }));
  check(target.scheme() == resolved->scheme());
  check(target.username().empty() && target.password().empty());
  check(!target.fragment());
  check(target.host() == resolved->host());
  const std::optional<std::uint16_t> port = resolved->port();
  check(target.port() == (port == resolved->default_port() ? std::nullopt : port));
  check(!target.port() || target.port() != target.default_port());
  check(target.pathname() == upper_case_escapes(resolved->pathname()));
  check(!holds_lower_case_escape(normalized));
  const std::optional<std::string> query = reference_query(resolved->query(), settings);
  check(target.query() == (query ? std::optional<std::string_view>(*query) : std::nullopt));

  // The crawl form is a fixed point, and a redirect to it reads back as itself.
  const std::optional<Url> again = crawler::normalize_url(target, settings);
  check(again && again->href() == normalized);
  const std::vector<HttpHeader> next = {{"Location", normalized}};
  const LocationTarget followed = crawler::resolve_location(next, target, settings);
  check(followed.location == normalized && followed.normalized == normalized);
}

UrlParameterSettings settings_of(std::string_view line) {
  static constexpr std::string_view kPolicies[] = {"keep_all", "drop_tracking", "drop_all", "allow_list",
                                                   "block_list"};
  UrlParameterSettings settings;
  if (line.empty()) return settings;
  const auto pick = static_cast<unsigned char>(line.front()) % 6;
  line.remove_prefix(1);
  settings.url_parameter_policy = pick < 5 ? std::string(kPolicies[pick]) : std::string(line);
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t end = line.find(',', at);
    if (end == std::string_view::npos) end = line.size();
    settings.url_parameter_names.emplace_back(line.substr(at, end - at));
    at = end + 1;
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(at, end - at));
    at = end + 1;
  }

  static const Url kFallback = *Url::parse("https://site.example/dir/page?b=2&a=1");
  Url requested = kFallback;
  if (!lines.empty()) {
    if (auto parsed = Url::parse(lines[0]); parsed.ok()) requested = std::move(*parsed);
  }
  const UrlParameterSettings settings = settings_of(lines.size() > 1 ? lines[1] : std::string_view());

  std::vector<HttpHeader> headers;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    headers.push_back(fuzz_reference::header_of_line<HttpHeader>(lines[i]));
  }
  check_against_definition(headers, requested, settings);

  // The first value, padded, as the first of two Locations; and after another Location, where it
  // is never read.
  if (!headers.empty()) {
    std::vector<HttpHeader> padded = headers;
    padded.insert(padded.begin(), HttpHeader{"LOCATION", " \t" + headers.front().value + "\t "});
    check_against_definition(padded, requested, settings);
    const std::vector<HttpHeader> second = {{"location", "/first"}, {"Location", headers.front().value}};
    check_against_definition(second, requested, settings);
    check(veldcrawl::crawler::read_location(second) == "/first");
  }
  return 0;
}
