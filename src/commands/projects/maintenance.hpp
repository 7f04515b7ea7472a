// Archiving and deleting projects, and the database clean-up that removes long-archived ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A stored URL list with the user name and password of every entry removed (the rest of the entry
// as stored) and an entry that then equals an earlier one dropped, keeping the first; none when
// no entry carries them. Entries that do not parse as URLs stay as they are.
[[nodiscard]] std::optional<std::vector<std::string>> url_list_without_user_information(
    std::span<const std::string> entries);

// The URL lists stored before a URL list entry with a user name or password was refused lose them
// (url_list_without_user_information), in the projects' crawl settings and in every scan's copy of
// them, so that they are neither answered, backed up nor crawled with. Run once at start-up, in
// one transaction; a list that does not decode is left as it is. Gives the number of lists
// rewritten.
[[nodiscard]] Result<std::int64_t> clear_stored_url_list_credentials(storage::DatabasePool& pool);

}  // namespace veldcrawl::commands::projects
