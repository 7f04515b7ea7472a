// Fuzz target for the readers of response headers: the Content-Length and Content-Range numbers
// of the resource probes, the ten header values kept of every page and the canonical of the Link
// headers.
//
// The input is a header block, one "name:value" a line (the value as it comes, every byte kept; a
// line without a colon is a name with an empty value). Whatever it holds, every reader gives what
// a direct reading of its definition gives: a Content-Length is an optional sign and digits within
// the range of a signed 64-bit number, the first header of a name counts and only when its bytes
// are visible ASCII, a Content-Range total is what follows its last "/", and a kept header is the
// trimmed non-empty visible-ASCII values of its name joined with ", ". A number written out as a
// header reads back as itself. The Link reader gives what a reading of every link of every Link
// header into a list (RFC 8288 Appendix B) and a search of that list give; its target was written
// between "<" and ">" in a Link header, and a target written into a header reads back as itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crawler/headers.hpp"
#include "crawler/inventory.hpp"
#include "crawler/resource_audit.hpp"
#include "fuzz_reference.hpp"

using veldcrawl::platform::HttpHeader;

namespace {

using fuzz_reference::check;

bool same_name(std::string_view a, std::string_view b) {
  return fuzz_reference::same_ignoring_ascii_case(a, b);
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

// RFC 8288 Appendix B: every link of one field value, its parameters named in lower case.
struct ReferenceLink {
  std::string target;
  std::vector<std::pair<std::string, std::string>> parameters;
};

std::vector<ReferenceLink> reference_links(std::string_view value) {
  std::vector<ReferenceLink> links;
  std::size_t at = 0;
  const auto blanks = [&] {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  };
  const auto next_is = [&](char c) { return at < value.size() && value[at] == c; };
  while (at < value.size()) {
    blanks();
    if (!next_is('<')) break;
    ++at;
    ReferenceLink link;
    while (at < value.size() && value[at] != '>') link.target.push_back(value[at++]);
    if (!next_is('>')) break;
    ++at;
    while (true) {
      blanks();
      if (!next_is(';')) break;
      ++at;
      blanks();
      std::string name;
      while (at < value.size() && std::string_view(" \t=;,").find(value[at]) == std::string_view::npos) {
        const char c = value[at++];
        name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      }
      blanks();
      std::string parameter;
      if (next_is('=')) {
        ++at;
        blanks();
        if (next_is('"')) {
          ++at;
          while (at < value.size()) {
            if (value[at] == '\\') {
              ++at;
              if (at < value.size()) parameter.push_back(value[at++]);
            } else if (value[at] == '"') {
              ++at;
              break;
            } else {
              parameter.push_back(value[at++]);
            }
          }
        } else {
          while (at < value.size() && value[at] != ';' && value[at] != ',') parameter.push_back(value[at++]);
        }
      }
      link.parameters.emplace_back(std::move(name), std::move(parameter));
      blanks();
      if (at >= value.size() || next_is(',')) break;
    }
    links.push_back(std::move(link));
    blanks();
    if (!next_is(',')) break;
    ++at;
  }
  return links;
}

bool reference_has_canonical(const ReferenceLink& link) {
  for (const auto& [name, parameter] : link.parameters) {
    if (name != "anchor") continue;
    if (!parameter.empty()) return false;
    break;
  }
  for (const auto& [name, parameter] : link.parameters) {
    if (name != "rel") continue;
    std::size_t at = 0;
    while (at <= parameter.size()) {
      std::size_t end = parameter.find_first_of(" \t", at);
      if (end == std::string::npos) end = parameter.size();
      if (same_name(std::string_view(parameter).substr(at, end - at), "canonical")) return true;
      at = end + 1;
    }
    return false;
  }
  return false;
}

std::optional<std::string> reference_canonical(std::span<const HttpHeader> headers) {
  for (const HttpHeader& header : headers) {
    if (!same_name(header.name, "link")) continue;
    bool usable = true;
    for (const char c : header.value) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t') || byte == 0x7F) usable = false;
    }
    if (!usable) continue;
    for (const ReferenceLink& link : reference_links(header.value)) {
      if (reference_has_canonical(link) && link.target.size() <= veldcrawl::crawler::kMaxLinkTargetBytes)
        return link.target;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<HttpHeader> headers;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    headers.push_back(fuzz_reference::header_of_line<HttpHeader>(line));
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

  const std::optional<std::string> canonical = crawler::first_link_target(headers, "canonical");
  check(canonical == reference_canonical(headers));
  if (canonical) {
    bool written = false;
    for (const HttpHeader& header : headers) {
      written = written || (same_name(header.name, "link") &&
                            header.value.find("<" + *canonical + ">") != std::string::npos);
    }
    check(written && canonical->size() <= crawler::kMaxLinkTargetBytes);
  }
  // The input's first line as a target (without ">" and control bytes), after other links,
  // reads back as itself.
  std::string target(input.substr(0, std::min(input.find('\n'), std::size_t{200})));
  std::erase_if(target, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '>' || byte < 0x20 || byte == 0x7F;
  });
  const HttpHeader sent_links[] = {
      {"Link", "</a>; rel=\"next\"; title=\"a, <b>; rel=canonical\""},
      {"link", " </b>;REL=preload , <" + target + ">; Rel=\"Alternate canonical\""}};
  check(crawler::first_link_target(sent_links, "canonical") == target);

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
