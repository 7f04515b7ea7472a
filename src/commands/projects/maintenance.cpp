#include "commands/projects/maintenance.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/time.hpp"
#include "base/url.hpp"
#include "codecs/stored_settings.hpp"
#include "storage/search_index.hpp"

namespace veldcrawl::commands::projects {
namespace {

// The scans of a project that a crawl is still working on (or about to start).
Result<std::int64_t> count_active_scans(storage::DatabasePool& pool, std::string_view project_id) {
  auto row = pool.fetch_one("SELECT COUNT(*) AS n FROM scans WHERE project_id = ? AND status IN ('pending', 'running')",
                            {storage::Value(project_id)});
  if (!row.ok()) return row.take_error();
  return row->i64("n");
}

constexpr std::int64_t kDefaultRetentionDays = 30;
constexpr std::int64_t kMaxRetentionDays = 3650;
constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

Result<bool> archive_project(storage::DatabasePool& pool, std::string_view project_id) {
  auto active = count_active_scans(pool, project_id);
  if (!active.ok()) return active.take_error();
  if (*active > 0) return fail(std::string(kArchiveWhileScanningMessage));

  const storage::Value now(base::now_rfc3339());
  auto changed = pool.execute("UPDATE projects SET archived_at = ?, updated_at = ? WHERE id = ? AND archived_at IS NULL",
                              {now, now, storage::Value(project_id)});
  if (!changed.ok()) return changed.take_error();
  return *changed > 0;
}

Result<bool> delete_project(storage::DatabasePool& pool, std::string_view project_id) {
  // A running crawl writes its pages, counters and completion into rows the cascade would remove
  // under it, so the project has to be stopped first.
  auto active = count_active_scans(pool, project_id);
  if (!active.ok()) return active.take_error();
  if (*active > 0) return fail(std::string(kDeleteWhileScanningMessage));

  auto changed = pool.execute("DELETE FROM projects WHERE id = ?", {storage::Value(project_id)});
  if (!changed.ok()) return changed.take_error();
  if (*changed == 0) return false;
  // The issue search's index still holds the texts of the issues the cascade removed.
  if (auto filled = storage::fill_issue_search_index(pool); !filled.ok()) return filled.take_error();
  return true;
}

std::int64_t cleanup_retention_days(std::optional<std::int64_t> requested) {
  if (!requested) return kDefaultRetentionDays;
  return std::clamp<std::int64_t>(*requested, 0, kMaxRetentionDays);
}

Result<codecs::DatabaseCleanupResult> run_database_cleanup(storage::DatabasePool& pool,
                                                           std::optional<std::int64_t> retention_days) {
  const std::int64_t days = cleanup_retention_days(retention_days);
  // The same text form as every stored time stamp, so that the text comparison orders by time.
  const storage::Value cutoff(
      base::format_rfc3339(std::chrono::system_clock::now() - std::chrono::seconds(days * kSecondsPerDay)));

  codecs::DatabaseCleanupResult result;
  {
    auto transaction = pool.begin();
    if (!transaction.ok()) return transaction.take_error();
    auto scans = transaction->execute(
        "DELETE FROM scans WHERE project_id IN "
        "(SELECT id FROM projects WHERE archived_at IS NOT NULL AND archived_at < ?)",
        {cutoff});
    if (!scans.ok()) return scans.take_error();
    auto projects = transaction->execute("DELETE FROM projects WHERE archived_at IS NOT NULL AND archived_at < ?",
                                         {cutoff});
    if (!projects.ok()) return projects.take_error();
    Result<void> committed = transaction->commit();
    if (!committed.ok()) return committed.take_error();
    result.archived_scans_deleted = static_cast<std::int64_t>(*scans);
    result.affected_projects = static_cast<std::int64_t>(*projects);
  }

  // With nothing deleted the statistics and the file are as they were: refreshing the one would
  // analyse (read) the tables a connection has used and write the results, rebuilding the other
  // would read and rewrite the whole database for nothing.
  if (result.affected_projects == 0 && result.archived_scans_deleted == 0) {
    result.vacuumed = false;
    return result;
  }
  // The issue search's index lets go of the deleted issues' texts, and of the room they took,
  // before the file is rebuilt.
  if (auto filled = storage::fill_issue_search_index(pool); !filled.ok()) return filled.take_error();
  if (auto compacted = storage::compact_issue_search_index(pool); !compacted.ok())
    return compacted.take_error();
  // Both run outside any transaction: VACUUM cannot run inside one.
  Result<void> optimized = pool.execute_script("PRAGMA optimize");
  if (!optimized.ok()) return optimized.take_error();
  // The rebuilt copy takes shape in a temporary file; in WAL mode every page of it then passes
  // through the WAL, which is copied back and cut to nothing at once rather than left as large as
  // the database.
  // The writers' connection keeps its temporary storage in memory: whichever connection runs the
  // rebuild does it with files and goes back to what it had.
  // A checkpoint that the deleting commit asked for runs on a connection of its own and would keep
  // the truncating checkpoint after the rebuild from cutting the WAL: it ends first.
  pool.finish_checkpoints();
  Result<void> vacuumed = pool.with_connection([](storage::Connection& connection) -> Result<void> {
    if (auto spilled = connection.execute_script("PRAGMA temp_store = FILE"); !spilled.ok()) return spilled;
    Result<void> rebuilt = connection.execute_script("VACUUM");
    if (rebuilt.ok()) rebuilt = connection.execute_script("PRAGMA wal_checkpoint(TRUNCATE)");
    if (connection.sized_for_writing()) {
      if (auto kept = connection.execute_script("PRAGMA temp_store = MEMORY"); !kept.ok() && rebuilt.ok())
        return kept;
    }
    return rebuilt;
  });
  if (!vacuumed.ok()) return vacuumed.take_error();
  result.vacuumed = true;
  return result;
}

std::optional<std::vector<std::string>> url_list_without_user_information(std::span<const std::string> entries) {
  std::vector<std::string> kept;
  kept.reserve(entries.size());
  std::unordered_set<std::string> seen;
  bool changed = false;
  for (const std::string& entry : entries) {
    std::string value = entry;
    if (auto url = base::Url::parse(entry, nullptr); url.ok() && url->has_credentials()) {
      url->clear_credentials();
      value = url->href();
      changed = true;
    }
    // The list holds each URL once (as validation collects it); without its user information an
    // entry may name one already listed.
    if (!seen.insert(value).second) continue;
    kept.push_back(std::move(value));
  }
  if (!changed) return std::nullopt;
  return kept;
}

Result<std::int64_t> clear_stored_url_list_credentials(storage::DatabasePool& pool) {
  // The two tables that hold a URL list, by a fixed text each. A list whose text has no "@" holds
  // no user information, which keeps the start-up read to the few rows that may.
  struct ListTable {
    std::string_view select;
    std::string_view update;
  };
  static constexpr std::array<ListTable, 2> kTables = {{
      {"SELECT rowid AS row_key, crawl_url_list FROM crawl_settings WHERE instr(crawl_url_list, '@') > 0",
       "UPDATE crawl_settings SET crawl_url_list = ? WHERE rowid = ? AND crawl_url_list = ?"},
      {"SELECT rowid AS row_key, crawl_url_list FROM scans WHERE instr(crawl_url_list, '@') > 0",
       "UPDATE scans SET crawl_url_list = ? WHERE rowid = ? AND crawl_url_list = ?"},
  }};
  auto transaction = pool.begin();
  if (!transaction.ok()) return transaction.take_error();
  std::int64_t rewritten = 0;
  for (const ListTable& table : kTables) {
    auto rows = transaction->fetch_all(table.select);
    if (!rows.ok()) return rows.take_error();
    for (const storage::Row& row : *rows) {
      auto key = row.i64("row_key");
      if (!key.ok()) return key.take_error();
      auto text = row.text("crawl_url_list");
      if (!text.ok()) return text.take_error();
      auto entries = codecs::parse_stored_string_list(*text);
      if (!entries.ok()) continue;
      const auto cleaned = url_list_without_user_information(*entries);
      if (!cleaned) continue;
      auto updated = transaction->execute(
          table.update, {storage::Value(codecs::string_list_to_json(*cleaned)), storage::Value(*key),
                         storage::Value(*text)});
      if (!updated.ok()) return updated.take_error();
      rewritten += static_cast<std::int64_t>(*updated);
    }
  }
  if (auto committed = transaction->commit(); !committed.ok()) return committed.take_error();
  return rewritten;
}

}  // namespace veldcrawl::commands::projects
