#include "crawler/links.hpp"

#include <vector>

#include "crawler/frontier.hpp"

namespace veldcrawl::crawler {
namespace {

// The walk's view of one link: refused here with a reason, or a URL for the frontier.
struct LinkCandidate {
  std::optional<base::Url> url{};
  std::string_view reason{};
  std::string_view sample{};
};

LinkCandidate classify_link(const parser::ParsedLink& link) {
  if (link.link_type == parser::kLinkNonHttp) return {std::nullopt, "non_http_scheme", link.target_url};
  if (link.link_type == parser::kLinkInvalid) return {std::nullopt, "invalid_url", link.target_url};
  if (link.link_type != parser::kLinkInternal) return {std::nullopt, "external_host", link.target_url};
  if (!link.normalized_target_url) return {std::nullopt, "invalid_url", link.target_url};
  auto url = base::Url::parse(*link.normalized_target_url, nullptr);
  if (!url) return {std::nullopt, "invalid_url", *link.normalized_target_url};
  return {std::move(*url), {}, {}};
}

// Offers one candidate, raising the discovered total when a row was added.
Result<void> offer(PageRunState& run, const AdmissionRules& rules, Candidate candidate) {
  auto added = enqueue_url(run.store, rules, run.tally, candidate);
  if (!added) return added.take_error();
  if (*added) run.counters.total_discovered += 1;
  return base::ok();
}

// The walk one link at a time, as the URL limit may end it part way.
Result<void> walk_links_one_by_one(PageRunState& run, const AdmissionRules& rules, std::int64_t depth,
                                   const parser::ParsedPage& page) {
  for (const parser::ParsedLink& link : page.links) {
    if (run.counters.total_discovered >= run.url_limit) {
      record_skip_reason(run.tally, "url_limit", link.target_url);
      return base::ok();
    }
    LinkCandidate candidate = classify_link(link);
    if (!candidate.url) {
      record_skip_reason(run.tally, candidate.reason, candidate.sample);
      continue;
    }
    if (auto offered = offer(run, rules, Candidate{std::move(*candidate.url), depth, std::nullopt}); !offered)
      return offered;
    if (run.counters.total_discovered >= run.url_limit) return base::ok();
  }
  return base::ok();
}

// The same walk when the limit cannot be reached by this page's links: every refusal is counted
// in link order as the walk meets it and the admitted URLs go to the frontier in multi-row
// inserts; a URL already queued then counts "duplicate", in link order among the duplicates.
Result<void> walk_links_in_bulk(PageRunState& run, const AdmissionRules& rules, std::int64_t depth,
                                const parser::ParsedPage& page) {
  std::vector<FrontierInsert> rows;
  rows.reserve(page.links.size());
  for (const parser::ParsedLink& link : page.links) {
    LinkCandidate candidate = classify_link(link);
    if (!candidate.url) {
      record_skip_reason(run.tally, candidate.reason, candidate.sample);
      continue;
    }
    auto text = check_admission(rules, run.tally, Candidate{std::move(*candidate.url), depth, std::nullopt});
    if (text) rows.push_back({std::move(*text), depth, std::nullopt});
  }
  auto inserted = insert_frontier_entries(run.store, run.context.scan_id, rows);
  if (!inserted) return inserted.take_error();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if ((*inserted)[i]) {
      run.counters.total_discovered += 1;
    } else {
      record_skip_reason(run.tally, "duplicate", rows[i].normalized_url);
    }
  }
  return base::ok();
}

}  // namespace

CanonicalizedUrlPolicy canonicalized_url_policy_from_stored(std::string_view text) {
  if (text == "enqueue_canonical") return CanonicalizedUrlPolicy::enqueue_canonical;
  if (text == "canonical_target_only") return CanonicalizedUrlPolicy::canonical_target_only;
  return CanonicalizedUrlPolicy::crawl_all;
}

Result<bool> offer_page_discoveries(PageRunState& run, std::string_view normalized_url, std::int64_t depth,
                                    const parser::ParsedPage& page) {
  const AdmissionRules rules{run.context, run.start_host, run.scope, run.robots};
  const std::int64_t next_depth = depth + 1;
  const CanonicalizedUrlPolicy policy =
      canonicalized_url_policy_from_stored(run.context.canonicalized_url_policy);
  if (policy != CanonicalizedUrlPolicy::crawl_all) {
    auto target =
        normalized_url_if_different(page.canonical, normalized_url, run.context.parameter_settings());
    if (target) {
      if (run.counters.total_discovered >= run.url_limit) {
        record_skip_reason(run.tally, "url_limit", target->href());
      } else if (auto offered = offer(
                     run, rules, Candidate{*target, next_depth, std::nullopt, "canonical_scope_mismatch"});
                 !offered) {
        return offered.take_error();
      }
      if (policy == CanonicalizedUrlPolicy::canonical_target_only) {
        record_skip_reason(run.tally, "canonicalized_links_skipped", normalized_url);
        return false;
      }
    }
  }

  std::size_t internal = 0;
  for (const parser::ParsedLink& link : page.links)
    internal += link.link_type == parser::kLinkInternal ? 1 : 0;
  // With room for more URLs than the page has internal links, no link can meet the limit.
  const std::int64_t room = run.url_limit - run.counters.total_discovered;
  auto walked = static_cast<std::int64_t>(internal) < room
                    ? walk_links_in_bulk(run, rules, next_depth, page)
                    : walk_links_one_by_one(run, rules, next_depth, page);
  if (!walked) return walked.take_error();
  return true;
}

}  // namespace veldcrawl::crawler
