// The base schema of the database: every table the system uses and the indexes that go with them.
//
// The statements only create what is missing (CREATE ... IF NOT EXISTS), so they run at every open,
// on a new file and on one written by an older version alike. Tables that already exist are left as
// they are; adding the columns an older table lacks is the job of migrate_schema (migrations.hpp).
#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// The table of the notable DOM items of a page. The migration runs this statement once more, word
// for word, so it lives here where both can name it.
inline constexpr std::string_view kCreateUrlDomItemsTable = R"sql(CREATE TABLE IF NOT EXISTS url_dom_items (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    item_type TEXT NOT NULL,
    label TEXT NOT NULL,
    primary_value TEXT NOT NULL,
    secondary_value TEXT,
    meta_value TEXT,
    dom_order INTEGER NOT NULL DEFAULT 0,
    source_line INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (source_url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

// The statements of the base schema in the order they run: the drop of a table that older versions
// left behind, the 37 tables (with the export-history index right after its table) and then the
// 45 indexes of those tables.
std::span<const std::string_view> base_schema_statements();

// Runs the base schema statements one by one, each as plain SQL text outside any transaction.
// Stops at the first failure and returns its error text unchanged; the statements before it stay
// applied, and the next open carries on from there.
Result<void> create_base_schema(DatabasePool& pool);

}  // namespace veldcrawl::storage
