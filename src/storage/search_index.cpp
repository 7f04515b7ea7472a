#include "storage/search_index.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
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
// The texts the index still holds for issues changed or deleted since it indexed them: an index
// without its own copy forgets a row through the values it indexed.
constexpr std::string_view kCreateIssueSearchStale =
    "CREATE TABLE IF NOT EXISTS issue_search_stale (issue_rowid INTEGER PRIMARY KEY, title, description, "
    "recommendation, issue_type)";

// For every rowid, the index holds the texts kept in issue_search_stale when there are any, else
// those of the issue when it is not pending, else nothing. The triggers keep that with a row or two
// of their own, so that the writers of issues never write the index itself: a text changed or an
// issue deleted while indexed keeps the indexed texts as stale, and an issue written or changed is
// pending; only the fill writes the index.
// clang-format off
constexpr auto kIssueSearchTriggers = std::to_array<std::string_view>({
    "CREATE TRIGGER IF NOT EXISTS issues_search_insert AFTER INSERT ON issues BEGIN "
        "INSERT OR IGNORE INTO issue_search_pending(issue_rowid) VALUES (NEW.rowid); END",
    "CREATE TRIGGER IF NOT EXISTS issues_search_delete AFTER DELETE ON issues BEGIN "
        "INSERT OR IGNORE INTO issue_search_stale(issue_rowid, title, description, recommendation, issue_type) "
        "SELECT OLD.rowid, OLD.title, OLD.description, OLD.recommendation, OLD.issue_type "
        "WHERE NOT EXISTS (SELECT 1 FROM issue_search_pending WHERE issue_rowid = OLD.rowid); "
        "DELETE FROM issue_search_pending WHERE issue_rowid = OLD.rowid; END",
    // The analysis rewrites a changed finding's texts with its severity and evidence; texts written
    // again unchanged leave the issue as it is.
    "CREATE TRIGGER IF NOT EXISTS issues_search_update "
        "AFTER UPDATE OF title, description, recommendation, issue_type ON issues "
        "WHEN OLD.title IS NOT NEW.title OR OLD.description IS NOT NEW.description OR "
        "OLD.recommendation IS NOT NEW.recommendation OR OLD.issue_type IS NOT NEW.issue_type BEGIN "
        "INSERT OR IGNORE INTO issue_search_stale(issue_rowid, title, description, recommendation, issue_type) "
        "SELECT OLD.rowid, OLD.title, OLD.description, OLD.recommendation, OLD.issue_type "
        "WHERE NOT EXISTS (SELECT 1 FROM issue_search_pending WHERE issue_rowid = OLD.rowid); "
        "INSERT OR IGNORE INTO issue_search_pending(issue_rowid) VALUES (NEW.rowid); END",
});
// clang-format on

// Rowids brought up to date in one step of the fill. The index writes out what it gathered in
// memory as a new piece at the start of each statement that writes it, and its automatic merges
// then copy the pieces again: 2,000 rows a step took twice as long as one statement for all of
// 315,000 issues, 10,000 a step about 1.4 times, each step some 0.2 s.
constexpr std::int64_t kFillRows = 10000;
// The fill gives way to another writer once it has held the gate this long: each commit writes out
// what the index gathered in memory and merges its pieces, which costs the same for a few rows as
// for many.
constexpr auto kFillRound = std::chrono::milliseconds(250);

// Empties the index and makes every issue pending.
Result<void> start_over(Transaction& tx) {
  for (std::string_view statement :
       {std::string_view("INSERT INTO issue_search_index(issue_search_index) VALUES ('delete-all')"),
        std::string_view("DELETE FROM issue_search_stale"),
        std::string_view(
            "INSERT OR IGNORE INTO issue_search_pending(issue_rowid) SELECT rowid FROM issues")}) {
    if (auto done = tx.execute_script(statement); !done.ok()) return done;
  }
  return base::ok();
}

}  // namespace

Result<void> create_issue_search_index(DatabasePool& pool) {
  // The tables and the triggers are made together, so a file has all of them or none; then every
  // write of issues since went through the triggers.
  auto present = pool.fetch_one(
      "SELECT COUNT(*) AS n FROM sqlite_master WHERE (type = 'table' AND name IN ('issue_search_index', "
      "'issue_search_pending', 'issue_search_stale')) OR (type = 'trigger' AND tbl_name = 'issues' AND "
      "name IN ('issues_search_insert', 'issues_search_delete', 'issues_search_update'))");
  if (!present.ok()) return present.take_error();
  auto count = present->i64("n");
  if (!count.ok()) return count.take_error();
  if (*count != 3 + static_cast<std::int64_t>(kIssueSearchTriggers.size())) {
    // A file written before the index, or one that lost a part of it: the index is emptied and
    // every issue is pending, in one transaction with the triggers.
    auto tx = pool.begin();
    if (!tx.ok()) return tx.take_error();
    for (std::string_view statement :
         {kCreateIssueSearchIndex, kCreateIssueSearchPending, kCreateIssueSearchStale}) {
      if (auto created = tx->execute_script(statement); !created.ok()) return created;
    }
    // A trigger left by a file that lost another part is made again as this version defines it.
    for (std::string_view name : {"issues_search_insert", "issues_search_delete", "issues_search_update"}) {
      if (auto dropped = tx->execute_script("DROP TRIGGER IF EXISTS " + std::string(name)); !dropped.ok())
        return dropped;
    }
    for (std::string_view trigger : kIssueSearchTriggers) {
      if (auto made = tx->execute_script(trigger); !made.ok()) return made;
    }
    if (auto emptied = start_over(*tx); !emptied.ok()) return emptied;
    if (auto committed = tx->commit(); !committed.ok()) return committed;
  }
  // What a program left that stopped between an analysis's writes and its fill.
  return fill_issue_search_index(pool);
}

Result<void> fill_issue_search_index(DatabasePool& pool) {
  auto any = pool.fetch_one(
      "SELECT EXISTS (SELECT 1 FROM issue_search_pending) OR EXISTS (SELECT 1 FROM issue_search_stale) AS n");
  if (!any.ok()) return any.take_error();
  auto waiting = any->i64("n");
  if (!waiting.ok()) return waiting.take_error();
  if (*waiting == 0) return base::ok();

  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  // Taking a text out of the index costs more than putting one in, and the index keeps what it
  // took out until its pieces merge: with stale texts half as many as the issues or more (a large
  // project deleted), every issue is indexed again instead.
  auto stale_row = tx->fetch_one("SELECT COUNT(*) AS n FROM issue_search_stale");
  if (!stale_row.ok()) return stale_row.take_error();
  auto stale = stale_row->i64("n");
  if (!stale.ok()) return stale.take_error();
  if (*stale > 0) {
    // The issues counted up to one more than twice the stale texts.
    auto issues_row =
        tx->fetch_one("SELECT COUNT(*) AS n FROM (SELECT 1 FROM issues LIMIT ?)", {Value(2 * *stale + 1)});
    if (!issues_row.ok()) return issues_row.take_error();
    auto issues = issues_row->i64("n");
    if (!issues.ok()) return issues.take_error();
    if (*issues <= 2 * *stale) {
      if (auto emptied = start_over(*tx); !emptied.ok()) return emptied;
    }
  }
  auto held_since = std::chrono::steady_clock::now();
  // The rowids in order, a part at a time; within a part the stale texts leave the index before
  // the pending issues enter it, so that each rowid's entries are right after every part. What is
  // written behind the part reached while the fill gives way waits for the next fill.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    // The first ?2 rowids of each table are all the union's first ?2 can hold: each side stops
    // there in its own key order, where a union of all the rowids after the part would sort every
    // one of them again for each part.
    auto part = tx->fetch_one(
        "SELECT MAX(issue_rowid) AS last FROM (SELECT issue_rowid FROM (SELECT issue_rowid FROM (SELECT "
        "issue_rowid FROM issue_search_pending WHERE issue_rowid > ?1 ORDER BY issue_rowid LIMIT ?2) UNION "
        "SELECT issue_rowid FROM (SELECT issue_rowid FROM issue_search_stale WHERE issue_rowid > ?1 ORDER BY "
        "issue_rowid LIMIT ?2)) ORDER BY issue_rowid LIMIT ?2)",
        {Value(after), Value(kFillRows)});
    if (!part.ok()) return part.take_error();
    auto last = part->opt_i64("last");
    if (!last.ok()) return last.take_error();
    if (!*last) break;
    const Value range[] = {Value(after), Value(**last)};
    for (std::string_view statement : {
             std::string_view("INSERT INTO issue_search_index(issue_search_index, rowid, title, description, "
                              "recommendation, issue_type) SELECT 'delete', issue_rowid, title, description, "
                              "recommendation, issue_type FROM issue_search_stale WHERE issue_rowid > ? AND "
                              "issue_rowid <= ?"),
             std::string_view("DELETE FROM issue_search_stale WHERE issue_rowid > ? AND issue_rowid <= ?"),
             std::string_view(
                 "INSERT INTO issue_search_index(rowid, title, description, recommendation, issue_type) "
                 "SELECT i.rowid, i.title, i.description, i.recommendation, i.issue_type FROM "
                 "issue_search_pending p JOIN issues i ON i.rowid = p.issue_rowid WHERE p.issue_rowid > ? "
                 "AND p.issue_rowid <= ?"),
             std::string_view("DELETE FROM issue_search_pending WHERE issue_rowid > ? AND issue_rowid <= ?"),
         }) {
      if (auto done = tx->execute(statement, range); !done.ok()) return done.take_error();
    }
    after = **last;
    if (std::chrono::steady_clock::now() - held_since >= kFillRound && pool.writers_waiting() > 0) {
      if (auto given = tx->give_way(); !given.ok()) return given;
      held_since = std::chrono::steady_clock::now();
    }
  }
  return tx->commit();
}

Result<void> compact_issue_search_index(DatabasePool& pool) {
  return pool.execute_script("INSERT INTO issue_search_index(issue_search_index) VALUES ('optimize')");
}

Result<void> create_url_search_index(DatabasePool& pool) {
  for (std::string_view statement : kSearchIndexStatements) {
    Result<void> done = pool.execute_script(statement);
    if (!done.ok()) return done;
  }
  return base::ok();
}

}  // namespace veldcrawl::storage
