// The pages a linking query selects, read from the database a row at a time in the list's order,
// for a pass over all of them (the export) that should hold a row, not the figures of every page
// of the scan: each page row with its graph node, structure key and the baseline's row of its
// normalized URL comes from one statement, its link counts from the row kept beside the graph,
// read for that page alone (storage/link_figures). Selected, derived and ordered by the list's own
// rules (page_selection), so the rows are the list's rows.
//
// Ordered by URL the rows come sorted from SQLite (its sorter spills to temporary files beyond
// its cache); by any other key, one pass keeps each selected page's sort value and node (40 bytes
// a page), and the pages are read again by node in that order, a thousand at a time.
#pragma once

#include <functional>

#include "base/result.hpp"
#include "codecs/linking_queries.hpp"
#include "commands/linking/page_metrics.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

// Whether a pass answers from the figures a list call has kept instead.
enum class KeptFigures { use, ignore };

// Hands `each` every page the query's filters select, in the list's order (the limit and offset
// are not used), and answers true. Answers false, with nothing handed on, when the scan's or the
// baseline's kept link counts are not those of its rows as they stand (the in-memory list counts
// the links then), or, with KeptFigures::use, when the figures of both are kept already. Readies
// the scan's link graph first, as the list does; the rows are read in one read transaction.
[[nodiscard]] Result<bool> stream_linking_pages(storage::DatabasePool& pool,
                                                const codecs::LinkingPageListQuery& query,
                                                const std::function<Result<void>(LinkingPageMetrics&&)>& each,
                                                KeptFigures kept = KeptFigures::use);

}  // namespace veldcrawl::commands::linking
