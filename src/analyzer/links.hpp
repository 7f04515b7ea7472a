// Link rules: internal links to broken or redirecting URLs, non-HTTP links, links without or with
// generic anchor text, internal nofollow links, indexable pages without internal outlinks and
// indexable pages whose internal inlinks are all nofollow.
#pragma once

#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

// The module's findings in the order raised: link targets, then link by link, then pages without
// internal outlinks, then pages with only nofollow inlinks.
[[nodiscard]] Result<Findings> run_link_rules(storage::Executor& db, std::string_view scan_id);
// The same findings handed to `raise` one by one as they are raised (a large scan's links raise
// most of its findings: a million at 100,000 pages), or the first failing query's error; the
// findings handed before an error stand.
[[nodiscard]] Result<void> raise_link_findings(storage::Executor& db, std::string_view scan_id, FindingSink raise);

// True for a text whose scheme (before the first ":", ASCII case folded) is mailto or tel.
[[nodiscard]] bool is_allowed_non_http_scheme(std::string_view text);

// True when the trimmed, fully lower-cased text is one of the generic anchor phrases.
[[nodiscard]] bool is_non_descriptive_anchor(std::string_view text);

}  // namespace veldcrawl::analyzer
