// One crawl run of a scan, from its settings snapshot to completion, a pause, a cancellation or
// the error that ends it; and the crawl task that frames a run and records a failed one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The URL limit of the context's run: that of its settings, except that a selected-URL recrawl's
// limit is the number of pages it was given.
[[nodiscard]] std::int64_t run_url_limit(const CrawlRunContext& context);

// How the error of a run that could start no parse helper begins: "The page parser could not be
// started (WHY), so no page could be read; nothing was crawled". The interface explains a scan
// error of this text in the user's language.
inline constexpr std::string_view kParserNotStarted = "The page parser could not be started";
// How the error of a run that could start no fetch thread begins: "The crawl could not start its
// fetch thread (WHY), so nothing was crawled".
inline constexpr std::string_view kFetchThreadNotStarted = "The crawl could not start its fetch thread";
// How the error of a run whose start page could not be parsed begins: "The start page could not
// be read (WHY), so no other page was found".
inline constexpr std::string_view kStartPageUnread = "The start page could not be read";
// How the error of a run that fetched pages but could read none of them begins: "None of the N
// pages fetched could be read: WHY" (no_page_read_error).
inline constexpr std::string_view kNoPageRead = "None of the ";
// The openings of every error text a run fails with of its own; the interface explains each in
// the user's language (the shared fixture list of diagnostics keys names its dictionary key).
inline constexpr std::array<std::string_view, 4> kScanErrorOpenings{kParserNotStarted, kFetchThreadNotStarted,
                                                                    kStartPageUnread, kNoPageRead};

// One skip reason of the pages a run could not read: how many, and the helper's text of the first
// of them this run fetched (none when the run fetched none of them: a resumed run).
struct UnreadReason {
  std::string reason{};
  std::int64_t pages = 0;
  std::optional<std::string> text{};
};

// "None of the N pages fetched could be read: WHY" ("1 page" for one). WHY gives each reason as
// the start page's message does ("reason: the helper's text", or the reason alone without a text);
// when there are several, each with its count ("parse_failed on 3 pages: ...; parser_stopped on 2
// pages"), the most frequent first (equal counts by name).
[[nodiscard]] inline std::string no_page_read_error(std::int64_t pages, std::vector<UnreadReason> reasons) {
  std::stable_sort(reasons.begin(), reasons.end(), [](const UnreadReason& a, const UnreadReason& b) {
    return a.pages != b.pages ? a.pages > b.pages : a.reason < b.reason;
  });
  const auto counted = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); };
  std::string why;
  for (const UnreadReason& reason : reasons) {
    if (!why.empty()) why += "; ";
    why += reason.reason;
    if (reasons.size() > 1) why += " on " + counted(reason.pages);
    if (reason.text) why += ": " + *reason.text;
  }
  return std::string(kNoPageRead) + counted(pages) + " fetched could be read: " + why;
}

// How a run ended without an error; each end is already stored and announced.
enum class RunEnd { completed, paused, cancelled };

// Runs the crawl: how it ended, or the first failing step's text.
[[nodiscard]] Result<RunEnd> run_crawl_inner(const CrawlApp& app, storage::DatabasePool pool,
                                             const CrawlRunContext& context);

// Stores a failed run: the scan failed with `error` unless the user cancelled it meanwhile (a
// cancel stays a cancel), its rows settled (`storage::settle_stopped_scan`: the frontier rows in
// flight back to queued, a selected-URL recrawl's task failed with `error`), and then, when the
// project still names this scan, the project's last scan failed (a recrawl's project goes back to
// the recrawl's source scan and its status); one transaction. True when the scan was stored failed.
[[nodiscard]] Result<bool> persist_crawl_failure(storage::DatabasePool& pool, const CrawlRunContext& context,
                                                 std::string_view error);

// The crawl task: logs, runs the crawl, merges a selected-URL recrawl that completed, and stores
// and announces a failure (with the scan's counters; a scan cancelled meanwhile is announced
// cancelled). Never fails.
void run_crawl(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context);

// The end of a selected-URL recrawl that completed but whose merge did not (the program stopped
// during it): the merge once more from the recrawl's own scan, which holds every page it
// refreshed; a merge that fails is stored and announced as run_crawl stores a failed run, the task
// failed with the merge's error. Never fails.
void finish_selected_recrawl(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context);

}  // namespace veldcrawl::crawler
