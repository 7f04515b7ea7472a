/*
 * Turns a crawl's state into JSON events and hands them to the app's event sink.
 * `emit_crawl_event` copies the run's identity, status and counters into a payload, and
 * `send_crawl_event` converts and delivers it, swallowing standard exceptions so that the crawl
 * goes on.
 */
#include "crawler/events.hpp"

#include <exception>
#include <utility>

namespace veldcrawl::crawler {

codecs::Json crawl_event_json(const CrawlEventPayload& payload) {
  codecs::Json json = codecs::Json::object();
  json["scanId"] = payload.scan_id;
  json["projectId"] = payload.project_id;
  json["status"] = payload.status;
  json["phase"] = payload.phase;
  json["totalDiscovered"] = payload.counters.total_discovered;
  json["totalCrawled"] = payload.counters.total_crawled;
  json["errorCount"] = payload.counters.error_count;
  // The key is written as null when there is no current URL, so receivers find the same keys in
  // every event.
  json["currentUrl"] = payload.current_url ? codecs::Json(*payload.current_url) : codecs::Json(nullptr);
  return json;
}

void send_crawl_event(const CrawlApp& app, std::string_view name, const CrawlEventPayload& payload) {
  // Tested first so that no JSON is built when nobody listens.
  if (!app.events) return;
  // Events are fire-and-forget: a failing delivery never reaches the crawl.
  try {
    app.events(name, crawl_event_json(payload));
  } catch (const std::exception&) {
  }
}

void emit_crawl_event(const CrawlApp& app, std::string_view name, const CrawlRunContext& context,
                      std::string_view status, std::string_view phase, const ScanCounters& counters,
                      std::optional<std::string> current_url) {
  send_crawl_event(app, name,
                   CrawlEventPayload{context.scan_id, context.project_id, std::string(status),
                                     std::string(phase), counters, std::move(current_url)});
}

}  // namespace veldcrawl::crawler
