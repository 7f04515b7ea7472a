#include "storage/search_index.hpp"

#include <array>
#include <string_view>

namespace veldcrawl::storage {
namespace {

// clang-format off
constexpr auto kSearchIndexStatements = std::to_array<std::string_view>({
    "CREATE VIRTUAL TABLE IF NOT EXISTS url_search_index USING fts5("
        "scan_id UNINDEXED, url_id UNINDEXED, normalized_url, title)",
    "DROP TRIGGER IF EXISTS urls_search_insert",
    "DROP TRIGGER IF EXISTS urls_search_delete",
    "DROP TRIGGER IF EXISTS urls_search_update",
    "CREATE TRIGGER IF NOT EXISTS urls_search_insert AFTER INSERT ON urls BEGIN "
        "INSERT INTO url_search_index(rowid, scan_id, url_id, normalized_url, title) "
        "VALUES (NEW.rowid, NEW.scan_id, NEW.id, NEW.normalized_url, COALESCE(NEW.title, '')); END",
    "CREATE TRIGGER IF NOT EXISTS urls_search_delete AFTER DELETE ON urls BEGIN "
        "DELETE FROM url_search_index WHERE rowid = OLD.rowid; END",
    // Only the mirrored columns fire it; an update of any other column leaves the index row alone.
    "CREATE TRIGGER IF NOT EXISTS urls_search_update "
        "AFTER UPDATE OF scan_id, id, normalized_url, title ON urls BEGIN "
        "DELETE FROM url_search_index WHERE rowid = OLD.rowid; "
        "INSERT INTO url_search_index(rowid, scan_id, url_id, normalized_url, title) "
        "VALUES (NEW.rowid, NEW.scan_id, NEW.id, NEW.normalized_url, COALESCE(NEW.title, '')); END",
    // Backfill: pages written before the table existed, or while a trigger was missing.
    "INSERT INTO url_search_index(rowid, scan_id, url_id, normalized_url, title) "
        "SELECT u.rowid, u.scan_id, u.id, u.normalized_url, COALESCE(u.title, '') FROM urls u "
        "WHERE NOT EXISTS (SELECT 1 FROM url_search_index f WHERE f.rowid = u.rowid)",
});
// clang-format on

}  // namespace

Result<void> create_url_search_index(DatabasePool& pool) {
  for (std::string_view statement : kSearchIndexStatements) {
    Result<void> done = pool.execute_script(statement);
    if (!done.ok()) return done;
  }
  return base::ok();
}

}  // namespace veldcrawl::storage
