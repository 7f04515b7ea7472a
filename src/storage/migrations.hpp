// Brings the tables of an older database file up to date in place.
//
// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a file written by an earlier
// version lacks the columns added since. migrate_schema adds each missing column with exactly the
// definition it has in the base schema (schema.hpp) and creates the indexes the base schema does
// not have. There is no schema version: what runs follows from what the file holds, every step is
// safe to repeat, and a migration broken off part-way is completed by the next open.
#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// One step of the migration: make sure a column exists, run one plain SQL statement, rebuild a
// table whose constraints changed (SQLite cannot alter a table's constraints in place): when the
// table lacks the column that its rebuilt form has, run the script that rebuilds it, in one
// transaction; or rewrite stored values that SQL alone cannot compute, by a function of the
// system that changes only the rows still in the old form.
struct MigrationStep {
  enum class Kind { ensure_column, statement, rebuild_table, rewrite_rows };
  Kind kind;
  std::string_view table;       // ensure_column, rebuild_table and rewrite_rows
  std::string_view column;      // ensure_column and rebuild_table only
  std::string_view definition;  // the column definition, the statement's SQL text or the rebuild script
  Result<void> (*rewrite)(DatabasePool&) = nullptr;  // rewrite_rows only
};

// Writes the hex digits of the escapes of the web addresses that a project keeps across its scans
// in upper case, the one spelling the crawl stores (RFC 3986 6.2.2.1): the page and target of each
// triage policy and the page of each internal-linking priority, so that a decision or priority
// saved while the crawl kept a page's escapes as written reaches that page in the scans stored
// since. Two rows that come to name one key are merged: the one updated last stays. Only rows
// with a lower-case hex digit after a "%" are read, so a second run changes nothing. One
// transaction.
Result<void> uppercase_kept_url_escapes(DatabasePool& pool);

// The link counts of every page row of a scan, kept when its link graph is built
// (storage/link_figures.hpp): one row per scan, its arrays numbered by the graph's nodes.
inline constexpr std::string_view kCreateLinkGraphPageFiguresTable =
    R"sql(CREATE TABLE IF NOT EXISTS link_graph_page_figures (
    scan_id TEXT PRIMARY KEY,
    format INTEGER NOT NULL,
    url_count INTEGER NOT NULL,
    url_last_row INTEGER NOT NULL,
    url_last_update TEXT,
    row_count INTEGER NOT NULL,
    unhealthy_target_links INTEGER NOT NULL,
    page_counts BLOB NOT NULL,
    linker_start BLOB NOT NULL,
    linkers BLOB NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// What the linking summary counts over a scan's eligible rows, kept beside the link counts under
// the same stamp (storage/link_figures.hpp); the two count lists are (value, rows) pairs of
// little-endian 32-bit values.
inline constexpr std::string_view kCreateLinkGraphSummaryFiguresTable =
    R"sql(CREATE TABLE IF NOT EXISTS link_graph_summary_figures (
    scan_id TEXT PRIMARY KEY,
    format INTEGER NOT NULL,
    url_count INTEGER NOT NULL,
    url_last_row INTEGER NOT NULL,
    url_last_update TEXT,
    eligible_pages INTEGER NOT NULL,
    orphan_pages INTEGER NOT NULL,
    sitewide_only_pages INTEGER NOT NULL,
    dead_end_pages INTEGER NOT NULL,
    unhealthy_target_links INTEGER NOT NULL,
    by_contextual_sources BLOB NOT NULL,
    by_crawl_depth BLOB NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// The steps of migrate_schema, in the order they run.
std::span<const MigrationStep> migration_steps();

// Indexes created after the migration steps, for lookups that the per-scan indexes do not serve.
std::span<const std::string_view> lookup_indexes();

// Makes sure `table` has `column`: reads PRAGMA table_info and compares the names byte for byte
// (letter case counts); when none matches, runs ALTER TABLE `table` ADD COLUMN `column`
// `definition`. Returns the database error text unchanged on failure. The names and the definition
// are fixed texts of the system, never user input.
Result<void> ensure_column(DatabasePool& pool, std::string_view table, std::string_view column,
                           std::string_view definition);

// Whether `table` has `column` (PRAGMA table_info, names compared byte for byte).
Result<bool> has_column(Executor& db, std::string_view table, std::string_view column);

// Runs every migration step and then creates the lookup indexes, each statement directly on the
// pool outside any transaction. Stops at the first failure with its error text unchanged; what was
// added before it stays.
Result<void> migrate_schema(DatabasePool& pool);

}  // namespace veldcrawl::storage
