// What a scan's crawl leaves unfinished, brought to rest once the scan no longer runs. Every way a
// crawl stops (a pause or cancel of the commands, the crawl task carrying one out or failing, the
// start-up after the program was stopped) ends in the same rows through this one function.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// The error of a selected-URL recrawl's task and URLs when its scan was cancelled before its merge.
inline constexpr std::string_view kSelectedRecrawlCancelled = "Selected URL recrawl was cancelled.";
// Their error when the recrawl's scan failed without an error text of its own.
inline constexpr std::string_view kSelectedRecrawlFailed = "Selected URL recrawl failed.";

// Whether the rows sent back to the queue count as requeued by a start-up (`recovery_count`
// raised by one and `recovered_at` set) or simply go back.
enum class RequeueKind { stopped, recovered };

// Brings the rows of scan `scan_id` to rest at `now`, after its status has been written and in the
// caller's transaction: its frontier rows that a crawl had in flight (or left in a state no crawl
// writes) go back to the queue, and when the scan was cancelled or failed the running
// selected-URL recrawl task of the scan ends failed, with its URLs still queued or running, saying
// why (kSelectedRecrawlCancelled, or the scan's error). A paused recrawl keeps its task running for
// its resume, and a completed one for its merge. A scan that is still running, or none, is left
// alone.
[[nodiscard]] Result<void> settle_stopped_scan(Executor& db, std::string_view scan_id, std::string_view now,
                                               RequeueKind kind = RequeueKind::stopped);

}  // namespace veldcrawl::storage
