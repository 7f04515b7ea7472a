// The catalogue of issue types: every type the rule pass can raise, with its fixed severity,
// title and recommendation and the rule module that raises it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct IssueType {
  std::string_view key;
  Severity severity;
  std::string_view title;
  std::string_view recommendation;
  std::string_view module;  // the rule module (source file) that raises it
};

// All 81 types, module by module in the order of the rule pass.
[[nodiscard]] std::span<const IssueType> issue_catalogue();

// The entry of `key`, or null for a key the catalogue does not hold.
[[nodiscard]] const IssueType* find_issue_type(std::string_view key);

// The entry of a key the calling module raises; an unknown key is a programming error and aborts.
[[nodiscard]] const IssueType& issue_type(std::string_view key);

// Whether a finding of type `key` speaks of a URL that redirected itself (its chain or loop, the
// status its fetch ended with, its place in the sitemap) rather than of the content its row holds,
// which is the page the redirect led to and is judged on that page's own row.
[[nodiscard]] bool speaks_of_redirect(std::string_view key);

// The issue types whose rule reads nothing the parser finds: the status of the fetch, its
// redirects and the response headers (the status, redirect and security rules but the mixed-content
// one, which reads the page's resources), and the sitemap's listed URLs that answered an error or
// redirected (the sitemap's other rules read the canonical and the indexability). A page that was not read still raises them, exactly as if
// it had been read, so a comparison of two scans compares them on such a page too and leaves out
// only the other types, whose findings are unknown there.
[[nodiscard]] std::span<const std::string_view> fetch_level_issue_types();
[[nodiscard]] bool is_fetch_level_issue_type(std::string_view key);

// The issue types whose finding on a page depends on other URLs of the crawl or on its resource
// audit, not on the page's own fetch and HTML alone: the duplicate groups, the nofollow-only
// inlinks, the links, canonicals and hreflang annotations judged by their target's answer, and
// every rule of the probed resources (their status and size). A scan that did not complete may
// lack the other URLs and the audit, so a comparison with it leaves these types out.
[[nodiscard]] std::span<const std::string_view> crawl_wide_issue_types();
[[nodiscard]] bool is_crawl_wide_issue_type(std::string_view key);

// What a finding names beyond its page, by the members of its evidence: the URL of a link
// ("targetUrl"), of a resource or image ("resourceUrl"), of a canonical ("canonical"), of a
// redirect's end ("finalUrl"), or an hreflang annotation's code and URL; none for the other types,
// whose finding is about its page alone. Two findings of one type and page are the same finding
// across analyses and scans only when they name the same target.
[[nodiscard]] std::span<const std::string_view> target_evidence_members(std::string_view key);
// The target of a finding of type `key` with the evidence text `evidence_json`: the values of the
// type's target members, each "" when absent, joined by line feeds (which no normalized URL or
// trimmed evidence value of one line holds); "" for a type that names no target. Evidence that does
// not read as a JSON object gives the members as absent.
[[nodiscard]] std::string issue_target(std::string_view key, std::string_view evidence_json);

// A finding of type `type` with its catalogue texts.
[[nodiscard]] IssueFinding make_finding(const IssueType& type, std::optional<std::string> url_id,
                                        std::string description, std::string evidence_json);

}  // namespace veldcrawl::analyzer
