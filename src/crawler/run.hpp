// One crawl run of a scan, from its settings snapshot to completion, a pause, a cancellation or
// the error that ends it; and the crawl task that frames a run and records a failed one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crawler/run_context.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// The URL limit of a run: `max_url_limit` raised to 1, lowered to a positive
// `crawl_budget_url_limit` below it.
[[nodiscard]] std::int64_t crawl_url_limit(std::int64_t max_url_limit, std::int64_t crawl_budget_url_limit);
// `concurrency` clamped to 1..20.
[[nodiscard]] std::int64_t crawl_batch_cap(std::int64_t concurrency);

[[nodiscard]] Result<std::string> require_start_url_host(std::optional<std::string> host);
[[nodiscard]] Result<std::string> require_crawlable_start_url(std::optional<std::string> normalized);

// Runs the crawl: success when the scan was completed, paused or cancelled (each already stored
// and announced), the first failing step's text otherwise.
[[nodiscard]] Result<void> run_crawl_inner(const CrawlApp& app, storage::DatabasePool pool,
                                           const CrawlRunContext& context);

// Stores a failed run: in-progress rows back to queued, the scan failed with `error`, the project's
// last scan failed (not for a selected-URL recrawl); one transaction.
[[nodiscard]] Result<void> persist_crawl_failure(storage::DatabasePool& pool, const CrawlRunContext& context,
                                                 std::string_view error);

// The crawl task: logs, runs the crawl, merges a selected-URL recrawl, and stores and announces a
// failure. Never fails.
void run_crawl(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context);

}  // namespace veldcrawl::crawler
