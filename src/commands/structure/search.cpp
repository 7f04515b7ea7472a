#include "commands/structure/search.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::structure {
namespace {

using storage::Value;

// ?1 the scan, ?2 the match expression, ?3 the limit, ?4 how many of the best pages decide the cut
// score, ?5 the folded terms. Only the scan's pages are ranked: the rowid bounds let the full-text
// index skip other scans' rows, and the scan's own rowids (from the scan's index on `urls`) drop
// the rows of scans written in between (two projects may crawl at once), both before bm25 and
// before any limit; the unary "+" keeps that test a filter instead of one full-text lookup per
// rowid. Beside the index's matches come the scan's pages that only folding finds
// (search_terms_hold: an address with escapes or a punycode label, or a title beyond ASCII, whose
// folded forms hold every folded term), which the index cannot read as they are drawn; they are
// read from the index's own copy of the address and title, rows far narrower than the pages'
// (bounded by rowid the same way), and rank after every match of the index (bm25 is never above 0).
// The ranked pages are materialised with their scores alone (bm25() has its value only while the
// full-text cursor is on its row); only the pages that score at least as well as the ?4-th best
// read their title and own node (the CROSS JOINs fix that order: index row by rowid, then the node
// by key). Each node row (a node and a page title) takes its best page's score, and only the rows
// kept by the limit are joined to their nodes and have their children counted. The last two columns
// tell the caller whether the grouped pages decided the answer: how many were grouped, out of how
// many.
constexpr std::string_view kSearchSql =
    "WITH matched AS MATERIALIZED ("
    "SELECT f.rowid AS page, bm25(url_search_index) AS score FROM url_search_index f "
    "WHERE url_search_index MATCH ?2 "
    "AND f.rowid >= (SELECT MIN(rowid) FROM urls WHERE scan_id = ?1) "
    "AND f.rowid <= (SELECT MAX(rowid) FROM urls WHERE scan_id = ?1) "
    "AND +f.rowid IN (SELECT rowid FROM urls WHERE scan_id = ?1)), "
    "ranked AS MATERIALIZED (SELECT page, score FROM matched UNION ALL "
    "SELECT g.rowid AS page, 0.0 AS score FROM url_search_index g "
    "WHERE g.rowid >= (SELECT MIN(rowid) FROM urls WHERE scan_id = ?1) "
    "AND g.rowid <= (SELECT MAX(rowid) FROM urls WHERE scan_id = ?1) "
    "AND +g.rowid IN (SELECT rowid FROM urls WHERE scan_id = ?1) "
    "AND search_terms_hold(?5, g.normalized_url, g.title) AND g.rowid NOT IN (SELECT page FROM matched)), "
    "hits AS MATERIALIZED (SELECT page, score FROM ranked WHERE score <= COALESCE("
    "(SELECT score FROM ranked ORDER BY score ASC LIMIT 1 OFFSET ?4 - 1), 1e308)), "
    "edge AS (SELECT (SELECT COUNT(*) FROM hits) AS grouped_pages, (SELECT COUNT(*) FROM ranked) AS ranked_pages), "
    "best AS MATERIALIZED ("
    "SELECT su.path_key AS path_key, NULLIF(TRIM(f.title), '') AS page_title, MIN(h.score) AS score FROM hits h "
    "CROSS JOIN url_search_index f ON f.rowid = h.page "
    "CROSS JOIN url_structure_urls su ON su.scan_id = ?1 AND su.url_id = f.url_id "
    "GROUP BY su.path_key, NULLIF(TRIM(f.title), '') "
    "ORDER BY score ASC, su.path_key ASC, page_title ASC LIMIT ?3) "
    "SELECT n.scan_id, n.node_key, n.parent_key, n.label, best.page_title AS page_title, "
    "n.depth, n.total_urls, n.indexable_urls, n.issue_count, n.critical_count, n.warning_count, n.notice_count, "
    "n.status_2xx_count, n.status_3xx_count, n.status_4xx_count, n.status_5xx_count, n.status_other_count, "
    "n.direct_url_count, "
    "(SELECT COUNT(*) FROM site_structure_nodes c WHERE c.scan_id = n.scan_id AND c.parent_key = n.node_key) "
    "AS child_count, edge.grouped_pages AS grouped_pages, edge.ranked_pages AS ranked_pages "
    "FROM best INNER JOIN site_structure_nodes n ON n.scan_id = ?1 AND n.node_key = best.path_key "
    "CROSS JOIN edge "
    "ORDER BY best.score ASC, n.node_key ASC, best.page_title ASC";

constexpr std::int64_t kMaxResults = 50;
// The best pages that set the cut score on the first try; enough for any answer but one where
// most of the best pages share a few node rows.
constexpr std::int64_t kFirstGroupedPages = 1000;
constexpr std::int64_t kAllPages = std::numeric_limits<std::int64_t>::max();

struct SearchRows {
  std::vector<SiteStructureNode> nodes;
  bool decided = false;  // whether more grouped pages could change the answer
};

// What one search looks for: the full-text expression and the folded terms of the comparison
// beside it.
struct SearchTerms {
  std::string expression;
  std::string folded;
};

Result<SearchRows> run_search(storage::Executor& db, const codecs::SiteStructureSearchQuery& query,
                              const SearchTerms& terms, std::int64_t limit, std::int64_t grouped) {
  auto rows = db.fetch_all(kSearchSql, {Value(query.scan_id), Value(terms.expression), Value(limit),
                                        Value(grouped), Value(terms.folded)});
  if (!rows) return rows.take_error();
  SearchRows result;
  result.nodes.reserve(rows->size());
  std::int64_t grouped_pages = 0;
  std::int64_t ranked_pages = 0;
  for (const storage::Row& row : *rows) {
    auto node = read_site_structure_node_row(row);
    if (!node) return node.take_error();
    result.nodes.push_back(std::move(node).value());
    auto grouped_here = row.i64("grouped_pages");
    auto ranked = row.i64("ranked_pages");
    if (!grouped_here) return grouped_here.take_error();
    if (!ranked) return ranked.take_error();
    grouped_pages = *grouped_here;
    ranked_pages = *ranked;
  }
  // Every page left out scores worse than every grouped one, so a full answer stands; a shorter
  // one only when no page was left out.
  result.decided = grouped == kAllPages || static_cast<std::int64_t>(result.nodes.size()) == limit ||
                   (!result.nodes.empty() && grouped_pages == ranked_pages);
  return result;
}

}  // namespace

std::vector<std::string> structure_search_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string term;
  bool in_term = false;
  const auto end_term = [&] {
    // A term met again adds nothing to the conjunction.
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
    term.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    const std::string_view unit = text.substr(pos, step.length);
    pos += step.length;
    if (step.valid && base::is_unicode_white_space(step.code_point)) {
      if (in_term) end_term();
      in_term = false;
      continue;
    }
    in_term = true;
    if (unit != "\"") term.append(unit);
  }
  if (in_term) end_term();
  return terms;
}

std::optional<std::string> build_structure_match_expression(std::string_view text) {
  const std::vector<std::string> terms = structure_search_terms(text);
  if (terms.empty()) return std::nullopt;
  std::string expression;
  for (const std::string& t : terms) {
    if (!expression.empty()) expression += " AND ";
    expression += '"' + t + "\"*";
  }
  return expression;
}

std::string folded_structure_search_terms(std::string_view text) {
  std::string folded;
  for (const std::string& term : structure_search_terms(text)) {
    if (!folded.empty()) folded += ' ';
    folded += base::search_fold(term);
  }
  return folded;
}

Result<std::vector<SiteStructureNode>> search_site_structure_nodes(
    storage::DatabasePool& pool, const codecs::SiteStructureSearchQuery& query) {
  std::vector<SiteStructureNode> nodes;
  const std::string_view text = base::bounded_search_text(query.query);
  std::optional<std::string> expression = build_structure_match_expression(text);
  if (!expression) return nodes;
  const SearchTerms terms{std::move(*expression), folded_structure_search_terms(text)};
  if (auto built = storage::ensure_site_structure(pool, query.scan_id); !built) return built.take_error();
  const std::int64_t limit =
      query.limit ? std::clamp<std::int64_t>(*query.limit, 1, kMaxResults) : kMaxResults;
  auto first = run_search(pool, query, terms, limit, kFirstGroupedPages);
  if (!first) return first.take_error();
  if (first->decided) return std::move(first->nodes);
  auto all = run_search(pool, query, terms, limit, kAllPages);
  if (!all) return all.take_error();
  nodes = std::move(all->nodes);
  return nodes;
}

}  // namespace veldcrawl::commands::structure
