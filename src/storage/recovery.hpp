// Start-up repair of crawls cut off by an exit of the program.
#pragma once

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// Turns every scan left "running" or "pending", or "paused" with an unacknowledged pause request,
// into an ordinary paused scan; puts the URLs those scans (and failed scans) had in flight back
// into the queue, counting the requeue; requeues frontier entries in unknown states; and marks
// the projects whose last scan is paused. One transaction, one time stamp.
Result<void> recover_interrupted_crawls(DatabasePool& pool);

}  // namespace veldcrawl::storage
