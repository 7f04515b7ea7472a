#include "commands/linking/page_metrics.hpp"

#include <algorithm>
#include <functional>

#include "base/unicode.hpp"
#include "commands/linking/linking_scans.hpp"
#include "commands/linking/linking_settings.hpp"
#include "storage/link_graph.hpp"

namespace veldcrawl::commands::linking {

using storage::Value;

namespace {

constexpr std::string_view kContextual =
    "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('main','article') THEN l.source_url_id END)";
constexpr std::string_view kSitewide =
    "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('header','nav','footer') THEN l.source_url_id END)";

}  // namespace

std::string linking_page_statement() {
  const std::string c(kContextual);
  const std::string s(kSitewide);
  return "SELECT u.id url_id,u.url,u.normalized_url,u.title,u.status_code,u.indexable,u.depth crawl_depth,"
         "u.url_depth,COALESCE(p.priority,'normal') priority,"
         "CASE WHEN u.normalized_url=(SELECT normalized_start_url FROM projects WHERE id=?) THEN 'key' "
         "WHEN u.found_in_sitemap=1 AND u.indexable=1 THEN 'important' ELSE 'normal' END auto_priority,"
         "CASE WHEN COALESCE(p.priority,'normal')!='normal' THEN p.priority "
         "WHEN u.normalized_url=(SELECT normalized_start_url FROM projects WHERE id=?) THEN 'key' "
         "WHEN u.found_in_sitemap=1 AND u.indexable=1 THEN 'important' ELSE 'normal' END effective_priority," +
         c + " contextual_inlinks," + s +
         " sitewide_inlinks,"
         "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement NOT IN ('main','article','header','nav','footer') "
         "THEN l.source_url_id END) unknown_inlinks,"
         "COUNT(DISTINCT l.source_url_id) total_inlinks,"
         "COALESCE(n.follow_outlinks_count,0) outgoing_urls,COALESCE(n.pagerank,0) pagerank," +
         c + "-COALESCE(prev.contextual,0) contextual_delta," + s +
         "-COALESCE(prev.sitewide,0) sitewide_delta,"
         "u.depth-COALESCE(prev.depth,u.depth) depth_delta,"
         "COALESCE(n.pagerank,0)-COALESCE(prev.pagerank,0) pagerank_delta,su.path_key path_key,"
         "CASE WHEN COALESCE(n.follow_inlinks_count,0)=0 THEN 'orphan' "
         "WHEN " + c + "=0 AND " + s + ">0 THEN 'sitewide_only' "
         "WHEN " + c + "<? THEN 'weak' WHEN u.depth>? THEN 'deep' "
         "WHEN COALESCE(n.follow_outlinks_count,0)=0 THEN 'dead_end' ELSE 'healthy' END diagnostic "
         "FROM urls u "
         "LEFT JOIN internal_linking_priorities p ON p.project_id=? AND p.normalized_url=u.normalized_url "
         "LEFT JOIN links l ON l.scan_id=u.scan_id AND l.link_type='internal' "
         "AND l.normalized_target_url=u.normalized_url "
         "LEFT JOIN link_graph_nodes n ON n.scan_id=u.scan_id AND n.url_id=u.id "
         "LEFT JOIN url_structure_urls su ON su.scan_id=u.scan_id AND su.url_id=u.id "
         "LEFT JOIN (SELECT pu.normalized_url,pu.depth,pn.pagerank,"
         "COUNT(DISTINCT CASE WHEN pl.nofollow=0 AND pl.placement IN ('main','article') THEN pl.source_url_id END) "
         "contextual,"
         "COUNT(DISTINCT CASE WHEN pl.nofollow=0 AND pl.placement IN ('header','nav','footer') "
         "THEN pl.source_url_id END) sitewide "
         "FROM urls pu LEFT JOIN links pl ON pl.scan_id=pu.scan_id AND pl.link_type='internal' "
         "AND pl.normalized_target_url=pu.normalized_url "
         "LEFT JOIN link_graph_nodes pn ON pn.scan_id=pu.scan_id AND pn.url_id=pu.id "
         "WHERE pu.scan_id=? GROUP BY pu.id) prev ON prev.normalized_url=u.normalized_url "
         "WHERE u.scan_id=? AND (u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%') "
         "GROUP BY u.id";
}

namespace {

std::string_view sort_expression(const std::optional<std::string>& sort_by) {
  const std::string_view key = sort_by ? std::string_view(*sort_by) : std::string_view();
  if (key == "status") return "status_code";
  if (key == "depth") return "crawl_depth";
  if (key == "priority") return "CASE priority WHEN 'key' THEN 3 WHEN 'important' THEN 2 ELSE 1 END";
  if (key == "contextualInlinks") return "contextual_inlinks";
  if (key == "sitewideInlinks") return "sitewide_inlinks";
  if (key == "totalInlinks") return "total_inlinks";
  if (key == "outgoingUrls") return "outgoing_urls";
  if (key == "pagerank") return "pagerank";
  if (key == "diagnostic") return "diagnostic";
  if (key == "delta") return "contextual_delta";
  return "url";
}

std::string_view smart_view_condition(std::string_view view) {
  if (view == "weak") return " AND diagnostic='weak'";
  if (view == "deep") return " AND diagnostic='deep'";
  if (view == "orphans") return " AND diagnostic='orphan'";
  if (view == "dead_ends") return " AND diagnostic='dead_end'";
  if (view == "sitewide_only") return " AND diagnostic='sitewide_only'";
  if (view == "lost") return " AND contextual_delta<0";
  if (view == "gained") return " AND contextual_delta>0";
  if (view == "important") return " AND effective_priority IN ('important','key')";
  return {};
}

}  // namespace

Result<void> ensure_link_graph_ready(storage::DatabasePool& pool, std::string_view scan_id) {
  return storage::ensure_link_graph(pool, scan_id);
}

std::string normalize_section_path_key(std::string_view key) {
  std::string out(base::trim_white_space(key));
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out.push_back('/');
  return out;
}

std::string_view strip_url_view_prefix(std::string_view smart_view) {
  return smart_view.size() >= 4 ? smart_view.substr(4) : std::string_view();
}

std::int64_t linking_page_limit(const std::optional<std::int64_t>& limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, kMaxLinkingPageLimit) : kDefaultLinkingPageLimit;
}

std::int64_t linking_page_offset(const std::optional<std::int64_t>& offset) {
  return offset && *offset > 0 ? *offset : 0;
}

namespace {

// The scans, the filtered metrics and the order of a page query, shared by the paged list and the
// export's one ordered pass.
struct LinkingSelection {
  std::string scan_id{};
  std::optional<std::string> baseline_scan_id{};
  std::string metrics{};  // "WITH metrics AS (...)"
  std::string filters{};  // " WHERE 1=1 AND ..."
  std::string order{};    // " ORDER BY ... , url ASC"
  std::vector<Value> params{};
};

Result<LinkingSelection> select_linking_pages(storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query) {
  auto pair = resolve_linking_scan_pair(pool, query.project_id, query.scan_id, query.baseline_scan_id);
  if (!pair) return pair.take_error();
  if (!*pair) return fail("No completed scan");
  LinkingSelection selection;
  selection.scan_id = (*pair)->current_scan_id;
  selection.baseline_scan_id = query.baseline_scan_id ? query.baseline_scan_id : (*pair)->baseline_scan_id;
  if (auto ready = ensure_link_graph_ready(pool, selection.scan_id); !ready) return ready.take_error();
  auto settings = load_internal_linking_settings(pool, query.project_id);
  if (!settings) return settings.take_error();

  std::vector<Value>& params = selection.params;
  params = {Value(query.project_id),
            Value(query.project_id),
            Value(settings->min_contextual_donors),
            Value(settings->max_recommended_depth),
            Value(query.project_id),
            Value(selection.baseline_scan_id.value_or(std::string())),
            Value(selection.scan_id)};
  std::string& filters = selection.filters;
  filters = " WHERE 1=1";
  if (query.search) {
    const std::string_view search = base::trim_white_space(*query.search);
    if (!search.empty()) {
      filters += " AND (url LIKE ? OR COALESCE(title,'') LIKE ?)";
      const std::string pattern = "%" + std::string(search) + "%";
      params.emplace_back(pattern);
      params.emplace_back(pattern);
    }
  }
  if (query.node_key && *query.node_key != "/") {
    filters += " AND path_key LIKE ?";
    params.emplace_back(normalize_section_path_key(*query.node_key) + "%");
  }
  if (query.priority) {
    filters += " AND effective_priority = ?";
    params.emplace_back(*query.priority);
  }
  if (query.smart_view) {
    const std::string_view condition = smart_view_condition(*query.smart_view);
    if (!condition.empty()) {
      filters += condition;
    } else if (query.smart_view->starts_with("url:")) {
      filters += " AND url_id=?";
      params.emplace_back(strip_url_view_prefix(*query.smart_view));
    }
  }
  selection.metrics = "WITH metrics AS (" + linking_page_statement() + ")";
  const std::string direction = query.sort_direction && *query.sort_direction == "desc" ? "DESC" : "ASC";
  selection.order = " ORDER BY " + std::string(sort_expression(query.sort_by)) + " " + direction + ", url ASC";
  return selection;
}

}  // namespace

Result<LinkingPageListResult> query_linking_pages(storage::DatabasePool& pool,
                                                  const codecs::LinkingPageListQuery& query) {
  auto selection = select_linking_pages(pool, query);
  if (!selection) return selection.take_error();
  LinkingPageListResult result;
  result.scan_id = selection->scan_id;
  result.baseline_scan_id = selection->baseline_scan_id;
  result.limit = linking_page_limit(query.limit);
  result.offset = linking_page_offset(query.offset);
  std::vector<Value> params = selection->params;
  auto count = pool.fetch_one(selection->metrics + " SELECT COUNT(*) n FROM metrics" + selection->filters, params);
  if (!count) return count.take_error();
  auto total = count->i64("n");
  if (!total) return total.take_error();
  result.total = *total;

  params.emplace_back(result.limit);
  params.emplace_back(result.offset);
  auto rows = pool.fetch_all(
      selection->metrics + " SELECT * FROM metrics" + selection->filters + selection->order + " LIMIT ? OFFSET ?",
      params);
  if (!rows) return rows.take_error();
  result.items.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    auto page = read_linking_page_row(row);
    if (!page) return page.take_error();
    result.items.push_back(std::move(*page));
  }
  return result;
}

Result<void> for_each_linking_page(storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query,
                                   const std::function<Result<void>(LinkingPageMetrics&&)>& each) {
  auto selection = select_linking_pages(pool, query);
  if (!selection) return selection.take_error();
  return pool.for_each_row(selection->metrics + " SELECT * FROM metrics" + selection->filters + selection->order,
                           storage::Params(selection->params), [&](const storage::Row& row) -> Result<void> {
                             auto page = read_linking_page_row(row);
                             if (!page) return page.take_error();
                             return each(std::move(*page));
                           });
}

Result<LinkingPageMetrics> read_linking_page_row(const storage::Row& row) {
  LinkingPageMetrics page;
  const auto text = [&](std::string_view column, std::string& out) -> Result<void> {
    auto value = row.text(column);
    if (!value) return value.take_error();
    out = std::move(*value);
    return base::ok();
  };
  const auto number = [&](std::string_view column, std::int64_t& out) -> Result<void> {
    auto value = row.i64(column);
    if (!value) return value.take_error();
    out = *value;
    return base::ok();
  };
  const auto real = [&](std::string_view column, double& out) -> Result<void> {
    auto value = row.f64(column);
    if (!value) return value.take_error();
    out = *value;
    return base::ok();
  };
  for (auto step : {text("url_id", page.url_id), text("url", page.url), text("normalized_url", page.normalized_url),
                    number("crawl_depth", page.crawl_depth), number("url_depth", page.url_depth),
                    text("priority", page.priority), text("auto_priority", page.auto_priority),
                    number("contextual_inlinks", page.contextual_inlinks),
                    number("sitewide_inlinks", page.sitewide_inlinks),
                    number("unknown_inlinks", page.unknown_inlinks), number("total_inlinks", page.total_inlinks),
                    number("outgoing_urls", page.outgoing_urls), real("pagerank", page.pagerank),
                    text("diagnostic", page.diagnostic), number("contextual_delta", page.contextual_delta),
                    number("sitewide_delta", page.sitewide_delta), number("depth_delta", page.depth_delta),
                    real("pagerank_delta", page.pagerank_delta)}) {
    if (!step) return step.take_error();
  }
  auto title = row.opt_text("title");
  if (!title) return title.take_error();
  page.title = std::move(*title);
  auto status = row.opt_i64("status_code");
  if (!status) return status.take_error();
  page.status_code = *status;
  auto indexable = row.i64("indexable");
  if (!indexable) return indexable.take_error();
  page.indexable = *indexable != 0;
  return page;
}

void serialize_linking_page(const LinkingPageMetrics& page, std::string& out) {
  using namespace codecs;
  JsonObject object(out);
  write_json_str_field(object, "urlId", page.url_id);
  write_json_str_field(object, "url", page.url);
  write_json_str_field(object, "normalizedUrl", page.normalized_url);
  write_json_opt_string_field(object, "title", page.title);
  write_json_opt_i64_field(object, "statusCode", page.status_code);
  write_json_bool_field(object, "indexable", page.indexable);
  write_json_i64_field(object, "crawlDepth", page.crawl_depth);
  write_json_i64_field(object, "urlDepth", page.url_depth);
  write_json_str_field(object, "priority", page.priority);
  write_json_str_field(object, "autoPriority", page.auto_priority);
  write_json_i64_field(object, "contextualInlinks", page.contextual_inlinks);
  write_json_i64_field(object, "sitewideInlinks", page.sitewide_inlinks);
  write_json_i64_field(object, "unknownInlinks", page.unknown_inlinks);
  write_json_i64_field(object, "totalInlinks", page.total_inlinks);
  write_json_i64_field(object, "outgoingUrls", page.outgoing_urls);
  write_json_opt_f64_field(object, "pagerank", page.pagerank);
  write_json_str_field(object, "diagnostic", page.diagnostic);
  write_json_i64_field(object, "contextualDelta", page.contextual_delta);
  write_json_i64_field(object, "sitewideDelta", page.sitewide_delta);
  write_json_i64_field(object, "depthDelta", page.depth_delta);
  write_json_opt_f64_field(object, "pagerankDelta", page.pagerank_delta);
  object.close();
}

}  // namespace veldcrawl::commands::linking
