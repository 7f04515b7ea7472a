/*
 * Records a fetch's redirect hops and feeds the end of the chain back into the crawl. The three
 * functions are independent and read the same FetchResult; only enqueue_redirect_target changes
 * the run's counters and tally.
 */
#include "crawler/redirects.hpp"

#include <vector>

#include "crawler/frontier.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

Result<void> store_redirect_chain(storage::Executor& db, std::string_view scan_id, std::string_view url_id,
                                  const FetchResult& fetch) {
  if (fetch.redirect_hops.empty()) return base::ok();
  std::vector<storage::RedirectHopRow> rows;
  rows.reserve(fetch.redirect_hops.size());
  std::int64_t index = 0;
  for (const RedirectHop& hop : fetch.redirect_hops) {
    // Hops are numbered from 0 in fetch order, so three hops get 0, 1 and 2. The loop flag belongs
    // to the whole fetch and is repeated on each row.
    rows.push_back(storage::RedirectHopRow{fetch.url, index++, hop.hop_url, hop.status_code, hop.location,
                                           hop.normalized_location, hop.final_url, hop.is_final,
                                           fetch.redirect_loop});
  }
  return storage::replace_redirect_chain(db, storage::PageRef{scan_id, url_id}, rows);
}

bool answered_out_of_scope(const FetchResult& fetch, std::string_view start_host, CrawlScope scope) {
  if (fetch.redirect_hops.empty()) return false;
  const std::string& answered = fetch.final_url ? *fetch.final_url : fetch.redirect_hops.back().hop_url;
  auto url = base::Url::parse(answered, nullptr);
  // An address that does not parse gives false, the same answer as one in scope.
  return url && !is_in_crawl_scope(*url, start_host, scope);
}

Result<void> enqueue_redirect_target(PageRunState& run, const FetchResult& fetch) {
  const auto target = fetch.redirect_final_url();
  if (!target || *target == fetch.url) return base::ok();
  if (run.counters.total_discovered >= run.url_limit) {
    record_skip_reason(run.tally, "url_limit", *target);
    return base::ok();
  }
  auto url = base::Url::parse(*target, nullptr);
  if (!url) return base::ok();
  const AdmissionRules rules{run.context, run.start_host, run.scope, run.robots};
  auto added = enqueue_url(run.store, rules, run.tally,
                           Candidate{std::move(*url), fetch.entry.depth + 1, std::nullopt, "external_host"});
  if (!added) return added.take_error();
  // The total grows only when enqueue_url reports an addition, so a target it turns down does not
  // use up the URL limit.
  if (*added) run.counters.total_discovered += 1;
  return base::ok();
}

}  // namespace veldcrawl::crawler
