// Crawl events: the one payload every event carries and the fire-and-forget send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/json_writer.hpp"
#include "crawler/run_context.hpp"

namespace veldcrawl::crawler {

inline constexpr std::string_view kEventStarted = "crawl:started";
inline constexpr std::string_view kEventProgress = "crawl:progress";
inline constexpr std::string_view kEventUrlCompleted = "crawl:url_completed";
inline constexpr std::string_view kEventPaused = "crawl:paused";
inline constexpr std::string_view kEventCompleted = "crawl:completed";
inline constexpr std::string_view kEventCancelled = "crawl:cancelled";
inline constexpr std::string_view kEventFailed = "crawl:failed";
inline constexpr std::string_view kEventAnalysisUpdated = "crawl:analysis_updated";

// The three counters of a scan.
struct ScanCounters {
  std::int64_t total_discovered = 0;
  std::int64_t total_crawled = 0;
  std::int64_t error_count = 0;

  friend bool operator==(const ScanCounters&, const ScanCounters&) = default;
};

// The payload of every crawl event; its JSON has exactly these eight keys in this order.
struct CrawlEventPayload {
  std::string scan_id{};
  std::string project_id{};
  std::string status{};
  std::string phase{};
  ScanCounters counters{};
  std::optional<std::string> current_url{};
};

[[nodiscard]] codecs::Json crawl_event_json(const CrawlEventPayload& payload);

// Hands the payload to the sink; a missing sink or a failing send changes nothing.
void send_crawl_event(const CrawlApp& app, std::string_view name, const CrawlEventPayload& payload);

// Builds the payload from the run's identity and sends it.
void emit_crawl_event(const CrawlApp& app, std::string_view name, const CrawlRunContext& context,
                      std::string_view status, std::string_view phase, const ScanCounters& counters,
                      std::optional<std::string> current_url);

}  // namespace veldcrawl::crawler
