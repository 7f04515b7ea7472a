#include "crawler/sitemap_discovery.hpp"

#include <deque>
#include <set>
#include <utility>

#include "base/crawl_log.hpp"
#include "base/time.hpp"
#include "crawler/frontier.hpp"
#include "crawler/inventory.hpp"
#include "crawler/resources.hpp"
#include "crawler/sitemap.hpp"

namespace veldcrawl::crawler {
namespace {

// A loc that names a further sitemap rather than a page (both tests case-sensitive).
bool names_sitemap(std::string_view text) {
  return (text.size() >= 4 && text.ends_with(".xml")) || text.find("sitemap") != std::string_view::npos;
}

}  // namespace

std::vector<SitemapFind> find_sitemap_urls(platform::HttpClient& client, const FetchSettings& settings,
                                           const base::Url& start_url, const RobotsRules& robots) {
  struct Queued {
    base::Url url;
    std::size_t depth = 0;
  };
  std::deque<Queued> queue;
  for (const auto& sitemap : robots.sitemaps) queue.push_back({sitemap, 0});
  if (queue.empty()) {
    if (auto fallback = base::Url::parse("/sitemap.xml", &start_url))
      queue.push_back({std::move(*fallback), 0});
  }
  std::vector<SitemapFind> finds;
  std::set<std::string, std::less<>> visited;
  SitemapWalk walk;
  while (!queue.empty()) {
    Queued next = std::move(queue.front());
    queue.pop_front();
    std::string text = next.url.href();
    if (!visited.insert(text).second) continue;
    if (!walk.admit(next.depth, text)) continue;
    // The run's client does not follow redirects for a sitemap either: a redirect skips it.
    const auto body = fetch_text_document(client, settings, next.url, 0);
    if (!body) continue;
    for (const SitemapEntry& entry : parse_sitemap_xml(*body, text)) {
      if (names_sitemap(entry)) {
        if (auto nested = parse_sitemap_target(entry)) queue.push_back({std::move(*nested), next.depth + 1});
        continue;
      }
      if (auto page = base::Url::parse(entry, nullptr)) finds.push_back({std::move(*page), text});
    }
  }
  return finds;
}

Result<void> enqueue_sitemap_urls(PageRunState& run, const std::vector<SitemapFind>& finds) {
  const CrawlRunContext& context = run.context;
  const AdmissionRules rules{context, run.start_host, run.scope, run.robots};
  const std::int64_t depth = context.crawl_from_sitemap_only ? 0 : 1;
  for (const SitemapFind& find : finds) {
    const std::string text = find.url.href();
    if (run.counters.total_discovered >= run.url_limit) {
      record_skip_reason(run.tally, "url_limit", text);
      break;
    }
    if (const auto kind = classify_url_extension(find.url.pathname())) {
      ResourceInventoryEntry entry;
      entry.scan_id = context.scan_id;
      entry.resource_url = text;
      entry.normalized_resource_url = text;
      entry.kind = *kind;
      entry.start_host = run.start_host;
      entry.scope = run.scope;
      entry.discovery_source = "sitemap";
      if (auto stored = upsert_resource_inventory(run.store, entry); !stored) return stored;
      record_skip_reason(run.tally, "sitemap_resource", text);
      continue;
    }
    auto added = enqueue_url(run.store, rules, run.tally,
                             Candidate{find.url, depth, find.source, "sitemap_scope_mismatch"});
    if (!added) return added.take_error();
    if (*added) run.counters.total_discovered += 1;
  }
  return base::ok();
}

Result<void> run_sitemap_discovery(PageRunState& run) {
  const CrawlRunContext& context = run.context;
  auto row = run.store.fetch_one("SELECT sitemap_discovered_at FROM scans WHERE id = ?", {context.scan_id});
  if (!row) return row.take_error();
  auto discovered_at = row->opt_text("sitemap_discovered_at");
  if (!discovered_at) return discovered_at.take_error();
  if (*discovered_at) return base::ok();

  const std::string ids = "project_id=" + context.project_id + " scan_id=" + context.scan_id;
  base::crawl_log("sitemap discovery started " + ids);
  std::vector<SitemapFind> finds;
  if (run.client && run.fetch_settings && run.start_url) {
    finds = find_sitemap_urls(*run.client, *run.fetch_settings, *run.start_url, run.robots);
  }
  base::crawl_log("sitemap discovery finished " + ids + " urls=" + std::to_string(finds.size()));

  // The offers and the time stamp go in together, so the step is done once or not at all.
  if (auto opened = run.store.ensure_group(); !opened) return opened;
  if (auto enqueued = enqueue_sitemap_urls(run, finds); !enqueued) return enqueued;
  const std::string stamp = base::now_rfc3339();
  auto stamped = run.store.execute("UPDATE scans SET sitemap_discovered_at = ?, updated_at = ? WHERE id = ?",
                                   {stamp, stamp, context.scan_id});
  if (!stamped) return stamped.take_error();
  return base::ok();
}

}  // namespace veldcrawl::crawler
