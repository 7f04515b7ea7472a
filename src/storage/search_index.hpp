// The full-text index over the pages of every scan, by normalized URL and title.
//
// url_search_index is an FTS5 table with its own copy of the values; the rowid of each of its rows
// is the rowid of the urls row it mirrors. Three triggers on urls keep it current, so the writers of
// urls need no code of their own for it. scan_id and url_id are stored unindexed: they narrow a
// search to one scan and lead back to the page, but a MATCH never finds them.
#pragma once

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// Creates the table when it is missing, replaces the three triggers with the current definitions
// (whatever an older version stored) and inserts an index row for every urls row that has none.
// Each statement runs as plain SQL outside any transaction; the first failure ends the sequence with
// its error text unchanged. A run on a complete index inserts nothing.
Result<void> create_url_search_index(DatabasePool& pool);

}  // namespace veldcrawl::storage
