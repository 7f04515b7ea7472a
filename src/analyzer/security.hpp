// Security and cache-header rules: the stored response headers of HTTPS pages (HSTS, CSP,
// X-Content-Type-Options, Referrer-Policy, and Cache-Control of HTML pages), pages still served
// over plain HTTP, and plain-HTTP resources that HTTPS pages reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct SecurityHeaderRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::optional<std::string> strict_transport_security;
  std::optional<std::string> content_security_policy;
  std::optional<std::string> x_content_type_options;
  std::optional<std::string> referrer_policy;
};

// The header and cache findings page by page, then every http_page, then every
// mixed_content_resource.
[[nodiscard]] Result<void> run_security_rules(storage::Executor& db, std::string_view scan_id,
                                              Findings& findings);

// Up to four findings in the order HSTS, CSP, X-Content-Type-Options, Referrer-Policy.
void check_security_headers(const SecurityHeaderRow& row, Findings& findings);

// At most one finding: a missing Cache-Control, or a long max-age without revalidation, on an
// HTML page.
void check_cache_headers(const SecurityHeaderRow& row, Findings& findings);

// The first "max-age" directive of a Cache-Control value whose value is a decimal 64-bit integer
// (quotes around it allowed); none when no directive qualifies.
[[nodiscard]] std::optional<std::int64_t> cache_control_max_age(std::string_view cache_control);

}  // namespace veldcrawl::analyzer
