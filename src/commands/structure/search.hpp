// The site-structure search: a full-text query over the URLs and titles of one scan's pages, each
// matching page mapped to its own node, the best-ranked node rows answered (at most 50).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/resource_queries.hpp"
#include "commands/structure/node_record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::structure {

// The terms of a search text: split at runs of Unicode white space, double quotes removed, each term
// once, in the order of the text.
[[nodiscard]] std::vector<std::string> structure_search_terms(std::string_view text);

// The FTS5 query of a search text: its terms each as a quoted string with the prefix marker, joined
// by " AND "; none when the text is blank.
[[nodiscard]] std::optional<std::string> build_structure_match_expression(std::string_view text);

// The terms folded as every search folds (base::search_fold), joined by single spaces: what the
// comparison beside the index looks for.
[[nodiscard]] std::string folded_structure_search_terms(std::string_view text);

// The body of search_site_structure_nodes: [] for a blank text without touching the database;
// otherwise the tree built on first use, then one statement (a second one groups every matching
// page when the best thousand do not decide the answer). The text is bounded first
// (base::bounded_search_text). Only the scan's own index rows are ranked: the match is bounded by
// the scan's rowid range and filtered to the scan's rows before ranking and before the limit.
// Beside the index's matches, the pages that only folding finds (an address with escapes or a
// punycode label, or a title beyond ASCII, whose folded forms hold every folded term, each as
// every search compares: base/search_text.hpp) rank after them. A node row (node and page title) ranks
// by its best page.
[[nodiscard]] Result<std::vector<SiteStructureNode>> search_site_structure_nodes(
    storage::DatabasePool& pool, const codecs::SiteStructureSearchQuery& query);

}  // namespace veldcrawl::commands::structure
