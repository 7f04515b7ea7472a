// Start-up repair of crawls cut off by an exit of the program.
#pragma once

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// Turns every scan left "running" or "pending", or "paused" with an unacknowledged pause request,
// into an ordinary paused scan; settles every scan that is not running (`settle_stopped_scan`:
// its frontier rows in flight back in the queue, counted as recovered, and the task of a cancelled
// or failed selected-URL recrawl ended); and points each project with a paused scan at its newest
// one, marked "paused", so that the project shows the scan a start would answer with. A completed
// recrawl whose task still runs (its merge was cut off) is left to the application, which merges
// it again. One transaction, one time stamp.
Result<void> recover_interrupted_crawls(DatabasePool& pool);

}  // namespace veldcrawl::storage
