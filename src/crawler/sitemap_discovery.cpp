#include "crawler/sitemap_discovery.hpp"

#include <deque>
#include <set>
#include <utility>

#include "base/crawl_log.hpp"
#include "base/optional_text.hpp"
#include "base/time.hpp"
#include "crawler/fetch.hpp"
#include "crawler/frontier.hpp"
#include "crawler/inventory.hpp"
#include "crawler/resources.hpp"
#include "crawler/sitemap.hpp"

namespace veldcrawl::crawler {

Result<bool> offer_sitemap_page(PageRunState& run, const base::Url& url, std::string_view source) {
  const CrawlRunContext& context = run.context;
  const std::string text = url.href();
  if (run.counters.total_discovered >= run.url_limit) {
    record_skip_reason(run.tally, "url_limit", text);
    return false;
  }
  if (const auto kind = classify_url_extension(url.pathname())) {
    ResourceInventoryEntry entry;
    entry.scan_id = context.scan_id;
    entry.resource_url = text;
    entry.normalized_resource_url = text;
    entry.kind = *kind;
    entry.start_host = run.start_host;
    entry.scope = run.scope;
    entry.discovery_source = "sitemap";
    if (auto stored = upsert_resource_inventory(run.store, entry); !stored) return stored.take_error();
    record_skip_reason(run.tally, "sitemap_resource", text);
    return true;
  }
  const AdmissionRules rules{context, run.start_host, run.scope, run.robots};
  const std::int64_t depth = context.crawl_from_sitemap_only ? 0 : 1;
  auto added = enqueue_url(run.store, rules, run.tally,
                           Candidate{url, depth, std::string(source), "sitemap_scope_mismatch"});
  if (!added) return added.take_error();
  if (*added) run.counters.total_discovered += 1;
  return true;
}

namespace {

struct Queued {
  base::Url url;
  std::size_t depth = 0;
  // Named by robots.txt or by a sitemap index, not the origin's /sitemap.xml tried in their place.
  bool declared = true;
};

// A sitemap that could not be read, or only in part, is a fact of the scan: logged and counted,
// never taken for an empty one.
void report_unread_sitemap(PageRunState& run, const std::string& url, const SiteBody& body) {
  std::string line = "sitemap unreadable reason=";
  if (!body.status) {
    line += "no_response";
  } else if (*body.status >= 300 && *body.status <= 399) {
    line += "redirect status=" + std::to_string(*body.status);
  } else {
    line += "http_status status=" + std::to_string(*body.status);
  }
  base::crawl_log(line + " url=" + url);
  record_skip_reason(run.tally, "sitemap_unreadable", url);
}

void count_sitemap_faults(PageRunState& run, const std::string& url, const SitemapDocument& document) {
  if (document.fault != SitemapFault::none) record_skip_reason(run.tally, "sitemap_unreadable", url);
  if (document.cut != SitemapCut::none) record_skip_reason(run.tally, "sitemap_truncated", url);
}

// The walk's outcome: how many page addresses were offered, and whether it ended for a stop.
struct Walked {
  std::size_t offered = 0;
  bool stopped = false;
};

Result<Walked> walk_sitemaps(PageRunState& run, const StopCheck& stop_requested) {
  Walked walked;
  std::deque<Queued> queue;
  for (const auto& sitemap : run.robots.sitemaps()) queue.push_back({sitemap, 0});
  if (queue.empty()) {
    if (auto fallback = base::Url::parse("/sitemap.xml", run.start_url))
      queue.push_back({std::move(*fallback), 0, false});
  }
  std::set<std::string, std::less<>> visited;
  SitemapWalk walk;
  bool first = true;
  while (!queue.empty()) {
    Queued next = std::move(queue.front());
    queue.pop_front();
    std::string text = next.url.href();
    if (!visited.insert(text).second) continue;
    if (!walk.admit(next.depth, text)) continue;
    if (!first) {
      // Between documents: the offers so far are committed and the controls read.
      if (auto committed = run.store.commit_group(); !committed) return committed.take_error();
      auto stop = stop_requested ? stop_requested() : Result<bool>(false);
      if (!stop) return stop.take_error();
      if (*stop) {
        walked.stopped = true;
        return walked;
      }
    }
    first = false;
    // The run's client does not follow redirects for a sitemap either: a redirect skips it.
    SiteBody body = fetch_site_body(*run.client, *run.fetch_settings, next.url, 0);
    if (!body.bytes) {
      // A site without a sitemap answers the /sitemap.xml tried in its place with a 4xx: that
      // is no sitemap, not one that failed.
      const bool absent = !next.declared && body.status && *body.status >= 400 && *body.status <= 499;
      if (absent) {
        base::crawl_log("sitemap absent status=" + std::to_string(*body.status) + " url=" + text);
      } else {
        report_unread_sitemap(run, text, body);
      }
      continue;
    }
    SitemapDocument document = read_logged_sitemap_body(*body.bytes, base::optional_view(body.content_type), text);
    body.bytes.reset();
    count_sitemap_faults(run, text, document);
    if (auto opened = run.store.ensure_group(); !opened) return opened.take_error();
    for (const SitemapEntry& entry : document.entries) {
      if (document.is_index) {
        if (auto nested = parse_sitemap_target(entry)) queue.push_back({std::move(*nested), next.depth + 1});
        continue;
      }
      auto page = base::Url::parse(entry, nullptr);
      if (!page) continue;
      auto offered = offer_sitemap_page(run, *page, text);
      if (!offered) return offered.take_error();
      if (!*offered) return walked;  // the URL limit is full: nothing further is read
      walked.offered += 1;
    }
  }
  return walked;
}

}  // namespace

Result<SitemapStepEnd> run_sitemap_discovery(PageRunState& run, const StopCheck& stop_requested) {
  const CrawlRunContext& context = run.context;
  auto row = run.store.fetch_one("SELECT sitemap_discovered_at FROM scans WHERE id = ?", {context.scan_id});
  if (!row) return row.take_error();
  auto discovered_at = row->opt_text("sitemap_discovered_at");
  if (!discovered_at) return discovered_at.take_error();
  if (*discovered_at) return SitemapStepEnd::done;

  const std::string ids = "project_id=" + context.project_id + " scan_id=" + context.scan_id;
  base::crawl_log("sitemap discovery started " + ids);
  Walked walked;
  // An origin whose robots.txt is unavailable is not read at all, sitemaps included.
  const bool closed = context.respect_robots_txt && run.start_url && run.robots.closes(*run.start_url);
  if (run.client && run.fetch_settings && run.start_url && !closed) {
    auto result = walk_sitemaps(run, stop_requested);
    if (!result) return result.take_error();
    walked = *result;
  }
  if (walked.stopped) {
    base::crawl_log("sitemap discovery interrupted " + ids + " urls=" + std::to_string(walked.offered));
    return SitemapStepEnd::stopped;
  }
  base::crawl_log("sitemap discovery finished " + ids + " urls=" + std::to_string(walked.offered));

  if (auto opened = run.store.ensure_group(); !opened) return opened.take_error();
  const std::string stamp = base::now_rfc3339();
  auto stamped = run.store.execute("UPDATE scans SET sitemap_discovered_at = ?, updated_at = ? WHERE id = ?",
                                   {stamp, stamp, context.scan_id});
  if (!stamped) return stamped.take_error();
  return SitemapStepEnd::done;
}

}  // namespace veldcrawl::crawler
