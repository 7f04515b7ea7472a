#include "storage/search_index.hpp"

#include <array>
#include <cstdint>
#include <limits>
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

// The issues' texts, as trigrams. The table keeps no copy of the texts (it reads them from issues
// when it is filled) and no positions: a search looks up the rows that hold every trigram of its
// text, a superset of the rows that contain the text, which the search's own test then decides.
// Case is folded by the tokenizer, per character.
constexpr std::string_view kCreateIssueSearchIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS issue_search_index USING fts5(title, description, recommendation, "
    "issue_type, content='issues', content_rowid='rowid', tokenize='trigram', detail=none, columnsize=0)";
// The issues whose texts the index does not hold yet, by rowid.
constexpr std::string_view kCreateIssueSearchPending =
    "CREATE TABLE IF NOT EXISTS issue_search_pending (issue_rowid INTEGER PRIMARY KEY)";

// Every issue is either pending, with nothing in the index, or indexed, with exactly its texts in
// the index. A write makes it pending; only the fill indexes it. An index without its own copy
// forgets a row through the values it indexed, the old ones.
// clang-format off
constexpr auto kIssueSearchTriggers = std::to_array<std::string_view>({
    "CREATE TRIGGER IF NOT EXISTS issues_search_insert AFTER INSERT ON issues BEGIN "
        "INSERT OR IGNORE INTO issue_search_pending(issue_rowid) VALUES (NEW.rowid); END",
    "CREATE TRIGGER IF NOT EXISTS issues_search_delete AFTER DELETE ON issues BEGIN "
        "INSERT INTO issue_search_index(issue_search_index, rowid, title, description, recommendation, "
        "issue_type) SELECT 'delete', OLD.rowid, OLD.title, OLD.description, OLD.recommendation, "
        "OLD.issue_type WHERE NOT EXISTS (SELECT 1 FROM issue_search_pending WHERE issue_rowid = OLD.rowid); "
        "DELETE FROM issue_search_pending WHERE issue_rowid = OLD.rowid; END",
    // The analysis rewrites a changed finding's texts with its severity and evidence; texts written
    // again unchanged leave the issue as it is.
    "CREATE TRIGGER IF NOT EXISTS issues_search_update "
        "AFTER UPDATE OF title, description, recommendation, issue_type ON issues "
        "WHEN OLD.title IS NOT NEW.title OR OLD.description IS NOT NEW.description OR "
        "OLD.recommendation IS NOT NEW.recommendation OR OLD.issue_type IS NOT NEW.issue_type BEGIN "
        "INSERT INTO issue_search_index(issue_search_index, rowid, title, description, recommendation, "
        "issue_type) SELECT 'delete', OLD.rowid, OLD.title, OLD.description, OLD.recommendation, "
        "OLD.issue_type WHERE NOT EXISTS (SELECT 1 FROM issue_search_pending WHERE issue_rowid = OLD.rowid); "
        "INSERT OR IGNORE INTO issue_search_pending(issue_rowid) VALUES (NEW.rowid); END",
});
// clang-format on

// Pending issues indexed in one statement; the fill gives way to another writer between two.
constexpr std::int64_t kFillRows = 2000;

}  // namespace

Result<void> create_issue_search_index(DatabasePool& pool) {
  // The tables and the triggers are made together, so a file has all of them or none; then every
  // write of issues since went through the triggers.
  auto present = pool.fetch_one(
      "SELECT COUNT(*) AS n FROM sqlite_master WHERE (type = 'table' AND name IN ('issue_search_index', "
      "'issue_search_pending')) OR (type = 'trigger' AND tbl_name = 'issues' AND name IN "
      "('issues_search_insert', 'issues_search_delete', 'issues_search_update'))");
  if (!present.ok()) return present.take_error();
  auto count = present->i64("n");
  if (!count.ok()) return count.take_error();
  if (*count != 2 + static_cast<std::int64_t>(kIssueSearchTriggers.size())) {
    // A file written before the index, or one that lost a part of it: the index is emptied and
    // every issue is pending, in one transaction with the triggers.
    auto tx = pool.begin();
    if (!tx.ok()) return tx.take_error();
    for (std::string_view statement : {kCreateIssueSearchIndex, kCreateIssueSearchPending}) {
      if (auto created = tx->execute_script(statement); !created.ok()) return created;
    }
    for (std::string_view trigger : kIssueSearchTriggers) {
      if (auto made = tx->execute_script(trigger); !made.ok()) return made;
    }
    for (std::string_view statement :
         {std::string_view("INSERT INTO issue_search_index(issue_search_index) VALUES ('delete-all')"),
          std::string_view(
              "INSERT OR IGNORE INTO issue_search_pending(issue_rowid) SELECT rowid FROM issues")}) {
      if (auto done = tx->execute_script(statement); !done.ok()) return done;
    }
    if (auto committed = tx->commit(); !committed.ok()) return committed;
  }
  // Issues left pending by a program that stopped between an analysis's writes and its fill.
  return fill_issue_search_index(pool);
}

Result<void> fill_issue_search_index(DatabasePool& pool) {
  auto any = pool.fetch_one("SELECT EXISTS (SELECT 1 FROM issue_search_pending) AS n");
  if (!any.ok()) return any.take_error();
  auto pending = any->i64("n");
  if (!pending.ok()) return pending.take_error();
  if (*pending == 0) return base::ok();

  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  // The pending rows in rowid order, a part at a time. An issue written while the fill gave way
  // is pending again and waits for the next fill if it lies behind the part reached.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    auto part = tx->fetch_one(
        "SELECT MAX(issue_rowid) AS last FROM (SELECT issue_rowid FROM issue_search_pending "
        "WHERE issue_rowid > ? ORDER BY issue_rowid LIMIT ?)",
        {Value(after), Value(kFillRows)});
    if (!part.ok()) return part.take_error();
    auto last = part->opt_i64("last");
    if (!last.ok()) return last.take_error();
    if (!*last) break;
    const Value range[] = {Value(after), Value(**last)};
    auto indexed = tx->execute(
        "INSERT INTO issue_search_index(rowid, title, description, recommendation, issue_type) "
        "SELECT i.rowid, i.title, i.description, i.recommendation, i.issue_type FROM issue_search_pending p "
        "JOIN issues i ON i.rowid = p.issue_rowid WHERE p.issue_rowid > ? AND p.issue_rowid <= ?",
        range);
    if (!indexed.ok()) return indexed.take_error();
    auto cleared =
        tx->execute("DELETE FROM issue_search_pending WHERE issue_rowid > ? AND issue_rowid <= ?", range);
    if (!cleared.ok()) return cleared.take_error();
    after = **last;
    if (auto given = tx->give_way(); !given.ok()) return given;
  }
  return tx->commit();
}

Result<void> create_url_search_index(DatabasePool& pool) {
  for (std::string_view statement : kSearchIndexStatements) {
    Result<void> done = pool.execute_script(statement);
    if (!done.ok()) return done;
  }
  return base::ok();
}

}  // namespace veldcrawl::storage
