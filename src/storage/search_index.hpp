// The full-text indexes: the pages of every scan by normalized URL and title, and the issues of
// every scan by the texts the issue list searches.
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

// issue_search_index is an FTS5 table of trigrams over the title, description, recommendation and
// issue_type of the issues rows, with no copy of its own and no positions: the rowid of each entry
// is the rowid of the issues row, and a lookup finds the rows that hold every trigram asked for (a
// superset of the rows that contain a text, since the trigrams may stand apart; the tokenizer folds
// the case of every letter, not only ASCII ones). Three triggers on issues keep two small tables
// beside it, so that no writer of issues writes the index: issue_search_pending, the rowids of the
// issues whose texts the index does not hold yet (written, or texts changed), and
// issue_search_stale, the texts the index still holds for issues changed or deleted since. The
// fill brings the index up to date with both; a search treats every pending issue of its scan as
// one the index found.
//
// Creates the tables and the triggers together when any of them is missing, in one transaction
// that empties the index and makes every issue pending, then fills the index. On a file that has
// them, reads one row and fills what waits. The first failure ends it with its error text
// unchanged; the creation writes nothing when it fails.
Result<void> create_issue_search_index(DatabasePool& pool);

// Brings the index up to date: takes the stale texts out and puts the pending issues' texts in, a
// part of the rowids at a time, in one transaction that gives way to a waiting writer after a
// quarter second (what it did until then is committed); with stale texts half as many as the
// issues or more, empties the index and indexes every issue instead. Nothing to do is one read.
// Run by the analysis after it wrote a scan's issues, by a project's deletion and the clean-up,
// and at start-up.
Result<void> fill_issue_search_index(DatabasePool& pool);

// Merges the index's pieces into one, which drops what the fill took out of it (until they merge,
// a text taken out keeps its entries and adds as many that cancel them). Run by the clean-up
// before it rebuilds the file.
Result<void> compact_issue_search_index(DatabasePool& pool);

}  // namespace veldcrawl::storage
