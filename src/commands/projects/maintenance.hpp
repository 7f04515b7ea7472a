// Archiving and deleting projects, and the database clean-up that removes long-archived ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "codecs/project_records.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::projects {

inline constexpr std::string_view kArchiveWhileScanningMessage =
    "Project cannot be archived while a scan is running.";
inline constexpr std::string_view kDeleteWhileScanningMessage =
    "Project cannot be deleted while a scan is running.";

// True when this call archived the project; false when no active project has the id. Refused while
// a scan of the project is pending or running.
[[nodiscard]] Result<bool> archive_project(storage::DatabasePool& pool, std::string_view project_id);

// True when a project row (and through the cascades everything stored for it) was deleted. Refused
// while a scan of the project is pending or running, so that a crawl never loses its rows under it.
[[nodiscard]] Result<bool> delete_project(storage::DatabasePool& pool, std::string_view project_id);

// The retention in days: 30 when absent, otherwise clamped to 0..3650.
[[nodiscard]] std::int64_t cleanup_retention_days(std::optional<std::int64_t> requested);

// Deletes the projects archived before now minus the retention (and their scans) in one
// transaction; when it deleted any, then runs PRAGMA optimize and VACUUM followed by a truncating
// checkpoint of the WAL. `vacuumed` says whether VACUUM ran.
[[nodiscard]] Result<codecs::DatabaseCleanupResult> run_database_cleanup(storage::DatabasePool& pool,
                                                                         std::optional<std::int64_t> retention_days);

}  // namespace veldcrawl::commands::projects
