#include "commands/structure/search.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::structure {
namespace {

using storage::Value;

// ?1 the scan, ?2 the match expression, ?3 the limit. The rowid bounds let the full-text index skip
// other scans' rows before they are ranked; the scan filter then drops the rows of scans whose
// pages were written between this scan's (two projects may crawl at once). The title comes from
// the index row, which holds the page's title (NULL as ''), so the page rows are not joined. The
// matches are materialised: bm25() has its value only while the full-text cursor is on its row.
// Each node row (a node and a page title) takes its best page's score, and only the rows kept by
// the limit are joined to their nodes and have their children counted: the structure build writes
// a node for every page's own key in the same transaction, so the join drops nothing.
constexpr std::string_view kSearchSql =
    "WITH hits AS MATERIALIZED ("
    "SELECT f.url_id AS url_id, f.title AS title, bm25(url_search_index) AS score FROM url_search_index f "
    "WHERE url_search_index MATCH ?2 "
    "AND f.rowid >= (SELECT MIN(rowid) FROM urls WHERE scan_id = ?1) "
    "AND f.rowid <= (SELECT MAX(rowid) FROM urls WHERE scan_id = ?1) "
    "AND f.scan_id = ?1), "
    "best AS MATERIALIZED ("
    "SELECT su.path_key AS path_key, NULLIF(TRIM(h.title), '') AS page_title, MIN(h.score) AS score FROM hits h "
    "INNER JOIN url_structure_urls su ON su.scan_id = ?1 AND su.url_id = h.url_id "
    "GROUP BY su.path_key, NULLIF(TRIM(h.title), '') "
    "ORDER BY score ASC, su.path_key ASC, page_title ASC LIMIT ?3) "
    "SELECT n.scan_id, n.node_key, n.parent_key, n.label, best.page_title AS page_title, "
    "n.depth, n.total_urls, n.indexable_urls, n.issue_count, n.critical_count, n.warning_count, n.notice_count, "
    "n.status_2xx_count, n.status_3xx_count, n.status_4xx_count, n.status_5xx_count, n.status_other_count, "
    "n.direct_url_count, "
    "(SELECT COUNT(*) FROM site_structure_nodes c WHERE c.scan_id = n.scan_id AND c.parent_key = n.node_key) "
    "AS child_count "
    "FROM best INNER JOIN site_structure_nodes n ON n.scan_id = ?1 AND n.node_key = best.path_key "
    "ORDER BY best.score ASC, n.node_key ASC, best.page_title ASC";

constexpr std::int64_t kMaxResults = 50;

}  // namespace

std::optional<std::string> build_structure_match_expression(std::string_view text) {
  std::vector<std::string> terms;
  std::string term;
  bool in_term = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    const std::string_view unit = text.substr(pos, step.length);
    pos += step.length;
    if (step.valid && base::is_unicode_white_space(step.code_point)) {
      if (in_term) terms.push_back(std::exchange(term, std::string()));
      in_term = false;
      continue;
    }
    in_term = true;
    if (unit != "\"") term.append(unit);
  }
  if (in_term) terms.push_back(std::move(term));
  if (terms.empty()) return std::nullopt;
  std::string expression;
  for (const std::string& t : terms) {
    if (!expression.empty()) expression += " AND ";
    expression += '"' + t + "\"*";
  }
  return expression;
}

Result<std::vector<SiteStructureNode>> search_site_structure_nodes(storage::DatabasePool& pool,
                                                                  const codecs::SiteStructureSearchQuery& query) {
  std::vector<SiteStructureNode> nodes;
  const std::optional<std::string> expression = build_structure_match_expression(query.query);
  if (!expression) return nodes;
  if (auto built = storage::ensure_site_structure(pool, query.scan_id); !built) return built.take_error();
  const std::int64_t limit = query.limit ? std::clamp<std::int64_t>(*query.limit, 1, kMaxResults) : kMaxResults;
  auto rows = pool.fetch_all(kSearchSql, {Value(query.scan_id), Value(*expression), Value(limit)});
  if (!rows) return rows.take_error();
  nodes.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    auto node = read_site_structure_node_row(row);
    if (!node) return node.take_error();
    nodes.push_back(std::move(node).value());
  }
  return nodes;
}

}  // namespace veldcrawl::commands::structure
