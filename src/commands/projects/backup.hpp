// The project backup: the project's rows in the tables that backup_tables() lists (its settings,
// connections and metrics, and every scan with its pages, links, images, hreflang links,
// resources, redirects, issues and structure), table by table, as one indented JSON file in
// Reports/Backups below the application root. Tables derived from these or kept only for this
// installation are left out (backup_excluded_tables()). The rows are read inside one read
// transaction, so the file is one snapshot, and streamed into the file as they are read.
//
// Secrets stay out of the file: the password and bearer token are removed from every auth_profile,
// and a set cookie header or custom header value is replaced by kRedactedSecret, so the backup
// records that a value was set but not the value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/replies.hpp"
#include "commands/export_files/pending_file.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::projects {

inline constexpr std::string_view kBackupFormat = "marrowfield-project-backup-v1";
inline constexpr std::string_view kRedactedSecret = "[redacted]";

// The tables of a backup in their order, with the column that selects the project's rows
// ("id", "project_id" or "scan_id").
struct BackupTable {
  std::string_view table;
  std::string_view key_column;
};
[[nodiscard]] std::span<const BackupTable> backup_tables();
// The tables holding a project_id or scan_id column that stay out of a backup.
[[nodiscard]] std::span<const std::string_view> backup_excluded_tables();

// One row as a JSON object, members in ascending byte order of the column names, secrets removed.
[[nodiscard]] codecs::SortedJson backup_row_to_json(const storage::Row& row);

// The rows of `table` whose `key_column` equals `project_id`. Only the pairs that backup_tables()
// lists are accepted, since both names go into the statement text. A BLOB value is read as NULL.
[[nodiscard]] Result<std::vector<codecs::SortedJson>> dump_backup_table_rows(storage::Executor& db,
                                                                             std::string_view table,
                                                                             std::string_view key_column,
                                                                             std::string_view project_id);

// ASCII letters lower-cased, digits kept, every run of anything else one "-", none at either end;
// "project" when nothing is left; at most 80 characters.
[[nodiscard]] std::string backup_file_slug(std::string_view project_name);

// Writes the document as a new file "project-backup-<slug>-<UTC stamp>[-N].json" in
// `app_root`/Reports/Backups, never replacing an earlier backup; a failed write leaves no file.
[[nodiscard]] Result<codecs::ExportResult> write_backup_file(const std::filesystem::path& app_root,
                                                             std::string_view slug, std::string_view document,
                                                             std::int64_t row_count);
// The same for a document already streamed into a pending file of `app_root`/Reports/Backups.
[[nodiscard]] Result<codecs::ExportResult> write_backup_file(export_files::PendingExportFile file,
                                                             std::string_view slug, std::int64_t row_count);
// A pending file in `app_root`/Reports/Backups (created with its parents).
[[nodiscard]] Result<export_files::PendingExportFile> begin_backup_file(const std::filesystem::path& app_root);

// Collects the tables, builds the document and writes the file.
[[nodiscard]] Result<codecs::ExportResult> build_project_backup(storage::DatabasePool& pool,
                                                                std::string_view project_id,
                                                                const std::filesystem::path& app_root);

}  // namespace veldcrawl::commands::projects
