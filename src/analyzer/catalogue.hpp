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

// A finding of type `type` with its catalogue texts.
[[nodiscard]] IssueFinding make_finding(const IssueType& type, std::optional<std::string> url_id,
                                        std::string description, std::string evidence_json);

}  // namespace veldcrawl::analyzer
