#include "analyzer/security.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

constexpr std::string_view kHeaderQuery =
    "SELECT id, normalized_url, content_type, cache_control, strict_transport_security, "
    "content_security_policy, x_content_type_options, referrer_policy FROM urls WHERE scan_id = ? AND "
    "status_code BETWEEN 200 AND 299 AND LOWER(normalized_url) LIKE 'https://%' ORDER BY normalized_url ASC";

constexpr std::string_view kHttpPageQuery =
    "SELECT id, normalized_url FROM urls WHERE scan_id = ? AND status_code BETWEEN 200 AND 299 AND "
    "LOWER(normalized_url) LIKE 'http://%'";

constexpr std::string_view kMixedContentQuery =
    "SELECT source.id AS source_url_id, source.normalized_url AS source_url, r.normalized_resource_url "
    "FROM resources r INNER JOIN urls source ON source.id = r.source_url_id AND source.scan_id = r.scan_id "
    "WHERE r.scan_id = ? AND LOWER(source.normalized_url) LIKE 'https://%' "
    "AND " VELDCRAWL_PAGE_READ_OF("source") " AND LOWER(COALESCE(r.normalized_resource_url, '')) LIKE 'http://%'";

// One day, in seconds: an HTML max-age above it without revalidation is too aggressive.
constexpr std::int64_t kHtmlMaxAgeLimit = 86400;

struct HttpPageRow {
  std::string id;
  std::string normalized_url;
};

struct MixedContentRow {
  std::string source_url_id;
  std::string source_url;
  std::string normalized_resource_url;
};

bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when a piece of the value, split at ",", ";" and ASCII white space and trimmed, is
// "nosniff" ignoring ASCII case.
bool has_nosniff_token(std::string_view value) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',' && value[i] != ';' && !is_ascii_white_space(value[i])) continue;
    if (base::ascii_iequals(base::trim_white_space(value.substr(start, i - start)), "nosniff")) return true;
    start = i + 1;
  }
  return false;
}

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void push_header_issue(const SecurityHeaderRow& row, Findings& findings, std::string_view issue_key,
                       std::string_view sentence) {
  std::string description(sentence);
  description.append(" URL: ").append(row.normalized_url);
  findings.push_back(make_finding(issue_type(issue_key), row.id, std::move(description),
                                  issue_evidence_object({{"url", row.normalized_url},
                                                         {"field", issue_key},
                                                         {"cacheControl", row.cache_control.value_or("")},
                                                         {"contentType", row.content_type.value_or("")}})));
}

bool is_html_content_type(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  const std::string lower = base::ascii_lower(*content_type);
  return lower.find("text/html") != std::string::npos || lower.find("application/xhtml") != std::string::npos;
}

}  // namespace

std::optional<std::int64_t> cache_control_max_age(std::string_view cache_control) {
  const std::string lower = base::ascii_lower(cache_control);
  const std::string_view value(lower);
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view part = base::trim_white_space(value.substr(start, comma - start));
    start = comma + 1;
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    if (base::trim_white_space(part.substr(0, equals)) != "max-age") continue;
    std::string_view number = base::trim_white_space(part.substr(equals + 1));
    while (!number.empty() && number.front() == '"') number.remove_prefix(1);
    while (!number.empty() && number.back() == '"') number.remove_suffix(1);
    if (const auto parsed = parse_signed_decimal(number)) return parsed;
  }
  return std::nullopt;
}

void check_security_headers(const SecurityHeaderRow& row, Findings& findings) {
  if (detail::is_blank(row.strict_transport_security)) {
    push_header_issue(row, findings, "missing_hsts_header",
                      "This HTTPS URL does not send a Strict-Transport-Security header.");
  }
  if (detail::is_blank(row.content_security_policy)) {
    push_header_issue(row, findings, "missing_csp_header",
                      "This HTTPS URL does not send a Content-Security-Policy header.");
  }
  if (!has_nosniff_token(row.x_content_type_options.value_or(""))) {
    push_header_issue(row, findings, "missing_x_content_type_options_header",
                      "This HTTPS URL does not send X-Content-Type-Options: nosniff.");
  }
  if (detail::is_blank(row.referrer_policy)) {
    push_header_issue(row, findings, "missing_referrer_policy_header",
                      "This HTTPS URL does not send a Referrer-Policy header.");
  }
}

void check_cache_headers(const SecurityHeaderRow& row, Findings& findings) {
  if (!is_html_content_type(row.content_type)) return;
  if (detail::is_blank(row.cache_control)) {
    push_header_issue(row, findings, "missing_cache_control_header",
                      "This HTML URL does not send a Cache-Control header.");
    return;
  }
  const std::string lower = base::ascii_lower(*row.cache_control);
  for (const std::string_view revalidation : {"no-store", "no-cache", "must-revalidate"}) {
    if (lower.find(revalidation) != std::string::npos) return;
  }
  const std::optional<std::int64_t> max_age = cache_control_max_age(lower);
  if (max_age && *max_age > kHtmlMaxAgeLimit) {
    push_header_issue(row, findings, "html_cache_too_aggressive",
                      "This HTML URL sends a long Cache-Control max-age without a revalidation directive.");
  }
}

Result<void> run_security_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto headers = detail::read_rows<SecurityHeaderRow>(db, kHeaderQuery, scan_id, [](detail::RowReader& r) {
    SecurityHeaderRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.content_type = r.opt_text("content_type");
    row.cache_control = r.opt_text("cache_control");
    row.strict_transport_security = r.opt_text("strict_transport_security");
    row.content_security_policy = r.opt_text("content_security_policy");
    row.x_content_type_options = r.opt_text("x_content_type_options");
    row.referrer_policy = r.opt_text("referrer_policy");
    return row;
  });
  if (!headers.ok()) return headers.take_error();
  Findings found;
  for (const SecurityHeaderRow& row : *headers) {
    check_security_headers(row, found);
    check_cache_headers(row, found);
  }
  auto http_pages = detail::read_rows<HttpPageRow>(db, kHttpPageQuery, scan_id, [](detail::RowReader& r) {
    return HttpPageRow{r.text("id"), r.text("normalized_url")};
  });
  if (!http_pages.ok()) return http_pages.take_error();
  auto mixed = detail::read_rows<MixedContentRow>(db, kMixedContentQuery, scan_id, [](detail::RowReader& r) {
    return MixedContentRow{r.text("source_url_id"), r.text("source_url"), r.text("normalized_resource_url")};
  });
  if (!mixed.ok()) return mixed.take_error();
  for (const HttpPageRow& row : *http_pages) {
    found.push_back(make_finding(issue_type("http_page"), row.id,
                                 "This page is served over HTTP. URL: " + row.normalized_url,
                                 issue_evidence_object({{"url", row.normalized_url}, {"protocol", "http"}})));
  }
  for (const MixedContentRow& row : *mixed) {
    found.push_back(make_finding(issue_type("mixed_content_resource"), row.source_url_id,
                                 "HTTPS page references an HTTP resource. Source: " + row.source_url +
                                     " Resource: " + row.normalized_resource_url,
                                 issue_evidence_object({{"sourceUrl", row.source_url},
                                                        {"resourceUrl", row.normalized_resource_url},
                                                        {"resourceType", "mixed-content"}})));
  }
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
