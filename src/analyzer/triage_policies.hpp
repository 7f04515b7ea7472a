// The triage policies stored before a policy named its finding's target: each is read once as the
// decision on the findings it was made on, and then keeps working for those alone.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::analyzer {

// Gives every policy of the project whose target is NULL (one stored before targets were kept) the
// target of its finding. A type that names no target takes "". For a type that names one, the
// finding the decision was made on is the project's issue of the policy's type and page with the
// policy's status and note in the earliest scan that has one (the later scans' equal decisions were
// carried from it); the policy takes that target, and a copy of it (a new id, the same
// decision and times) takes each further target of such issues in that scan, which the same
// decision then covered. A policy whose finding is found nowhere (its scans deleted) keeps NULL and
// reaches no finding that names a target. A policy of the same signature stored since (which wins,
// being newer) leaves the old one deleted instead. Safe to run again: it changes only NULL targets.
[[nodiscard]] Result<void> resolve_untargeted_triage_policies(storage::Executor& db,
                                                              std::string_view project_id);

}  // namespace veldcrawl::analyzer
