// A project's linking thresholds and its manual page priorities.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/linking_queries.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

using codecs::InternalLinkingSettings;

inline constexpr std::int64_t kDefaultMinContextualDonors = 2;
inline constexpr std::int64_t kDefaultMaxRecommendedDepth = 3;

// The stored pair, or 2 and 3 when the project has no row (whether or not the project exists).
Result<InternalLinkingSettings> load_internal_linking_settings(storage::DatabasePool& pool,
                                                               std::string_view project_id);

// The received pair clamped to 1..100 and 1..20.
InternalLinkingSettings clamp_linking_settings(std::int64_t min_contextual_donors,
                                               std::int64_t max_recommended_depth);

// Upserts the clamped pair with the current time and answers it (not read back).
Result<InternalLinkingSettings> update_internal_linking_settings(storage::DatabasePool& pool,
                                                                 const codecs::UpdateLinkingSettingsInput& input);

// "key" and "important" are upserted, "normal" deletes the row; any other text (compared exactly)
// fails with "Invalid linking priority" before any statement runs.
Result<void> update_internal_linking_priority(storage::DatabasePool& pool,
                                              const codecs::UpdateLinkingPriorityInput& input);

}  // namespace veldcrawl::commands::linking
