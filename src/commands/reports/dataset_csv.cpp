#include "commands/reports/dataset_csv.hpp"

#include <array>
#include <cstdio>

#include "analyzer/page_templates.hpp"
#include "commands/issues/issue_record.hpp"
#include "commands/reports/report_filters.hpp"
#include "commands/reports/report_scan.hpp"
#include "commands/results/url_row.hpp"
#include "storage/page_reading.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::reports {
namespace {

// How a stored value becomes a cell.
enum class Rule { text, opt_text, integer, opt_integer, yes_no, four_places };

struct UrlColumn {
  std::string_view header;
  std::string_view column;
  Rule rule;
};

constexpr std::array<UrlColumn, 99> kUrlColumns{{
    {"URL", "normalized_url", Rule::text},
    {"Status", "status_code", Rule::opt_integer},
    {"Title", "title", Rule::opt_text},
    {"Description", "meta_description", Rule::opt_text},
    {"H1", "h1", Rule::opt_text},
    {"Canonical", "canonical", Rule::opt_text},
    {"Meta robots", "meta_robots", Rule::opt_text},
    {"X-Robots-Tag", "x_robots_tag", Rule::opt_text},
    {"Last-Modified", "last_modified", Rule::opt_text},
    {"Content-Length", "content_length", Rule::opt_text},
    {"Content-Encoding", "content_encoding", Rule::opt_text},
    {"Server", "server", Rule::opt_text},
    {"Cache-Control", "cache_control", Rule::opt_text},
    {"Strict-Transport-Security", "strict_transport_security", Rule::opt_text},
    {"Content-Security-Policy", "content_security_policy", Rule::opt_text},
    {"X-Content-Type-Options", "x_content_type_options", Rule::opt_text},
    {"Referrer-Policy", "referrer_policy", Rule::opt_text},
    {"Indexable", "indexable", Rule::yes_no},
    {"Indexability status", "indexability_status", Rule::text},
    {"Found in sitemap", "found_in_sitemap", Rule::yes_no},
    {"Sitemap source", "sitemap_source", Rule::opt_text},
    {"Redirect final URL", "redirect_final_url", Rule::opt_text},
    {"Redirect chain length", "redirect_chain_length", Rule::integer},
    {"Redirect loop", "redirect_loop", Rule::yes_no},
    {"Robots noindex", "robots_noindex", Rule::yes_no},
    {"Robots nofollow", "robots_nofollow", Rule::yes_no},
    {"Canonical self", "canonical_is_self", Rule::yes_no},
    {"Canonical missing", "canonical_is_missing", Rule::yes_no},
    {"Canonical different", "canonical_is_different", Rule::yes_no},
    {"Crawl depth", "depth", Rule::integer},
    {"URL depth", "url_depth", Rule::integer},
    {"Inlinks", "inlinks_count", Rule::integer},
    {"Outlinks", "outlinks_count", Rule::integer},
    {"Internal outlinks", "internal_outlinks_count", Rule::integer},
    {"External outlinks", "external_outlinks_count", Rule::integer},
    {"Response time ms", "response_time_ms", Rule::opt_integer},
    {"Render required", "render_required", Rule::yes_no},
    {"Render reason", "render_reason", Rule::opt_text},
    {"Render status", "render_status", Rule::text},
    {"Render error", "render_error", Rule::opt_text},
    {"Render time ms", "render_time_ms", Rule::opt_integer},
    {"Rendered DOM changed", "rendered_dom_changed", Rule::yes_no},
    {"Rendered title", "rendered_title", Rule::opt_text},
    {"Rendered description", "rendered_meta_description", Rule::opt_text},
    {"Rendered H1", "rendered_h1", Rule::opt_text},
    {"Rendered canonical", "rendered_canonical", Rule::opt_text},
    {"Rendered words", "rendered_word_count", Rule::integer},
    {"Rendered links", "rendered_link_count", Rule::integer},
    {"JS error count", "js_error_count", Rule::integer},
    {"JS error summary", "js_error_summary", Rule::opt_text},
    {"Words", "word_count", Rule::integer},
    {"Text length", "text_length", Rule::integer},
    {"HTML length", "html_length", Rule::integer},
    {"Text-to-code ratio", "text_to_code_ratio", Rule::four_places},
    {"Content hash", "content_hash", Rule::opt_text},
    {"Text hash", "text_hash", Rule::opt_text},
    {"H2", "h2_count", Rule::integer},
    {"H3", "h3_count", Rule::integer},
    {"H4", "h4_count", Rule::integer},
    {"H5", "h5_count", Rule::integer},
    {"H6", "h6_count", Rule::integer},
    {"H2 first", "h2_first", Rule::opt_text},
    {"H2 second", "h2_second", Rule::opt_text},
    {"H2 third", "h2_third", Rule::opt_text},
    {"H2 first length", "h2_first_length", Rule::integer},
    {"H2 second length", "h2_second_length", Rule::integer},
    {"H2 third length", "h2_third_length", Rule::integer},
    {"OG type", "og_type", Rule::opt_text},
    {"OG URL", "og_url", Rule::opt_text},
    {"OG site name", "og_site_name", Rule::opt_text},
    {"Twitter title", "twitter_title", Rule::opt_text},
    {"Twitter description", "twitter_description", Rule::opt_text},
    {"Twitter image", "twitter_image", Rule::opt_text},
    {"Twitter card", "twitter_card", Rule::opt_text},
    {"JSON-LD count", "jsonld_count", Rule::integer},
    {"JSON-LD types", "jsonld_types", Rule::opt_text},
    {"JSON-LD parse errors", "jsonld_parse_errors", Rule::integer},
    {"JSON-LD empty blocks", "jsonld_empty_blocks", Rule::integer},
    {"Microdata count", "microdata_count", Rule::integer},
    {"Microdata types", "microdata_types", Rule::opt_text},
    {"RDFa count", "rdfa_count", Rule::integer},
    {"RDFa types", "rdfa_types", Rule::opt_text},
    {"HTML lang", "html_lang", Rule::opt_text},
    {"Viewport", "viewport_content", Rule::opt_text},
    {"Viewport valid", "viewport_valid", Rule::yes_no},
    {"Form controls missing labels", "form_missing_label_count", Rule::integer},
    {"Empty buttons", "empty_button_count", Rule::integer},
    {"Empty links", "empty_link_count", Rule::integer},
    {"Resource total size", "resource_total_size", Rule::integer},
    {"CSS resource count", "css_resource_count", Rule::integer},
    {"CSS total size", "css_total_size", Rule::integer},
    {"JS resource count", "js_resource_count", Rule::integer},
    {"JS total size", "js_total_size", Rule::integer},
    {"Image resource count", "image_resource_count", Rule::integer},
    {"Image total size", "image_total_size", Rule::integer},
    {"AMP URL", "amp_url", Rule::opt_text},
    {"Content-Type", "content_type", Rule::opt_text},
    {"Error", "error", Rule::opt_text},
    {"Crawled at", "created_at", Rule::text},
}};

constexpr bool is_text_rule(Rule rule) {
  return rule == Rule::text || rule == Rule::opt_text;
}

// Renders column `index` of the cursor's row by `rule` into `cell`.
Result<void> render(const storage::RowCursor& row, int index, Rule rule, std::string& cell) {
  cell.clear();
  switch (rule) {
    case Rule::text:
    case Rule::opt_text: {
      // Text columns are shown as stored; a number stored in one is shown in its text form.
      if (auto text = row.display_text(index)) cell.assign(*text);
      return base::ok();
    }
    case Rule::integer:
    case Rule::opt_integer: {
      auto number = row.opt_i64(index);
      if (!number.ok()) return number.take_error();
      if (*number) cell = std::to_string(**number);
      return base::ok();
    }
    case Rule::yes_no: {
      auto number = row.opt_i64(index);
      if (!number.ok()) return number.take_error();
      cell = *number == std::optional<std::int64_t>(1) ? "yes" : "no";
      return base::ok();
    }
    case Rule::four_places: {
      auto real = row.f64(index);
      if (!real.ok()) return real.take_error();
      cell = format_four_places(*real);
      return base::ok();
    }
  }
  return base::ok();
}

std::vector<DatasetColumn> url_columns() {
  std::vector<DatasetColumn> columns;
  for (const UrlColumn& c : kUrlColumns) columns.push_back({c.header, is_text_rule(c.rule)});
  return columns;
}

// Runs `sql` (one bound value, the scan id) and hands each row, rendered by `rules`, to the sink.
Result<std::int64_t> stream_rows(storage::Executor& db, const std::string& sql, const std::string& scan_id,
                                 std::span<const Rule> rules, DatasetSink& sink) {
  const storage::Value key(scan_id);
  std::vector<std::string> cells(rules.size());
  std::int64_t count = 0;
  auto ran = storage::for_each_row(db, sql, storage::Params(&key, 1),
                                   [&](const storage::RowCursor& row) -> Result<void> {
                                     for (std::size_t i = 0; i < rules.size(); ++i) {
                                       auto rendered = render(row, static_cast<int>(i), rules[i], cells[i]);
                                       if (!rendered.ok()) return rendered;
                                     }
                                     ++count;
                                     return sink.row(cells);
                                   });
  if (!ran.ok()) return ran.take_error();
  return count;
}

// The URL rows: a page that was not read has its parser's columns empty (not 0 nor "no"), and the
// "Indexable" cell of a page whose status is "unknown" is empty too. Two trailing columns of the
// statement say which rows these are.
Result<std::int64_t> write_urls(storage::Executor& db, const std::string& scan_id,
                                const codecs::ReportExportFilters& filters, DatasetSink& sink) {
  const std::string sql = dataset_sql(Dataset::urls, filters);
  const auto columns = url_columns();
  auto begun = sink.begin(columns);
  if (!begun.ok()) return begun.take_error();
  const int unread_at = static_cast<int>(kUrlColumns.size());
  const storage::Value key(scan_id);
  std::vector<std::string> cells(kUrlColumns.size());
  std::int64_t count = 0;
  auto ran = storage::for_each_row(
      db, sql, storage::Params(&key, 1), [&](const storage::RowCursor& row) -> Result<void> {
        auto unread = row.i64(unread_at);
        if (!unread.ok()) return unread.take_error();
        auto unknown = row.i64(unread_at + 1);
        if (!unknown.ok()) return unknown.take_error();
        for (std::size_t i = 0; i < kUrlColumns.size(); ++i) {
          const UrlColumn& column = kUrlColumns[i];
          if ((*unread != 0 && results::is_parsed_url_column(column.column)) ||
              (*unknown != 0 && column.column == "indexable")) {
            cells[i].clear();
            continue;
          }
          auto rendered = render(row, static_cast<int>(i), column.rule, cells[i]);
          if (!rendered.ok()) return rendered;
        }
        ++count;
        return sink.row(cells);
      });
  if (!ran.ok()) return ran.take_error();
  return count;
}

// The redirect and resource queries test the page that carries the row.
std::string page_filter_clause(const codecs::ReportExportFilters& filters) {
  std::string clause = url_filter_clause("WHERE r.scan_id = ?", filters);
  const std::string base = "WHERE r.scan_id = ?";
  std::string conditions = clause.substr(base.size());
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0;;) {
      const std::size_t found = conditions.find(from, at);
      if (found == std::string::npos) {
        out.append(conditions, at);
        break;
      }
      out.append(conditions, at, found - at).append(to);
      at = found + from.size();
    }
    conditions = std::move(out);
  };
  replace_all("status_code", "u.status_code");
  replace_all("indexable", "u.indexable");
  replace_all("indexability_status", "u.indexability_status");
  return base + conditions;
}

Result<std::int64_t> write_redirects(storage::Executor& db, const std::string& scan_id,
                                     const codecs::ReportExportFilters& filters, DatasetSink& sink) {
  static constexpr DatasetColumn kColumns[] = {
      {"Source URL", true}, {"Hop index", false}, {"Hop URL", true}, {"Status", false},
      {"Location", true},   {"Final URL", true},  {"Loop", false},   {"Created at", true},
  };
  static constexpr Rule kRules[] = {Rule::opt_text, Rule::integer,  Rule::text,   Rule::opt_integer,
                                    Rule::opt_text, Rule::opt_text, Rule::yes_no, Rule::text};
  const std::string sql = dataset_sql(Dataset::redirects, filters);
  auto begun = sink.begin(kColumns);
  if (!begun.ok()) return begun.take_error();
  return stream_rows(db, sql, scan_id, kRules, sink);
}

Result<std::int64_t> write_resources(storage::Executor& db, const std::string& scan_id,
                                     const codecs::ReportExportFilters& filters, DatasetSink& sink) {
  static constexpr DatasetColumn kColumns[] = {
      {"Source URL", true}, {"Resource URL", true}, {"Normalized resource URL", true}, {"Type", true},
      {"Status", false},    {"Content-Type", true}, {"Content-Length", false},         {"Error", true},
      {"DOM order", false}, {"Created at", true},
  };
  static constexpr Rule kRules[] = {Rule::opt_text,    Rule::text,     Rule::opt_text,    Rule::text,
                                    Rule::opt_integer, Rule::opt_text, Rule::opt_integer, Rule::opt_text,
                                    Rule::integer,     Rule::text};
  const std::string sql = dataset_sql(Dataset::resources, filters);
  auto begun = sink.begin(kColumns);
  if (!begun.ok()) return begun.take_error();
  return stream_rows(db, sql, scan_id, kRules, sink);
}

std::optional<std::string_view> optional_view(const storage::RowCursor& row, int index) {
  return row.display_text(index);
}

Result<std::int64_t> write_issues(storage::Executor& db, const std::string& scan_id,
                                  const codecs::ReportExportFilters& filters, DatasetSink& sink) {
  static constexpr DatasetColumn kColumns[] = {
      {"Priority score", false},
      {"Priority", false},
      {"Business impact", false},
      {"Page template", false},
      {"Severity", true},
      {"Issue type", true},
      {"Title", true},
      {"Description", true},
      {"Recommendation", true},
      {"URL", true},
      {"Status", false},
      {"Created at", true},
  };
  const std::string sql = dataset_sql(Dataset::issues, filters);
  auto begun = sink.begin(kColumns);
  if (!begun.ok()) return begun.take_error();
  const storage::Value key(scan_id);
  std::vector<std::string> cells(12);
  std::int64_t count = 0;
  auto ran = storage::for_each_row(
      db, sql, storage::Params(&key, 1), [&](const storage::RowCursor& row) -> Result<void> {
        const std::string severity(row.display_text(0).value_or(""));
        const analyzer::IssuePriority priority = analyzer::issue_priority(
            severity, optional_view(row, 5), optional_view(row, 8), optional_view(row, 9),
            optional_view(row, 10), optional_view(row, 11), optional_view(row, 12), optional_view(row, 13));
        cells[0] = std::to_string(priority.priority_score);
        cells[1] = priority.priority_label;
        cells[2] = std::to_string(priority.business_impact);
        cells[3] = priority.page_template;
        cells[4] = severity;
        for (int i = 1; i <= 4; ++i)
          cells[static_cast<std::size_t>(i) + 4].assign(row.display_text(i).value_or(""));
        cells[9].assign(row.display_text(5).value_or(""));
        auto status = row.opt_i64(6);
        if (!status.ok()) return status.take_error();
        cells[10] = *status ? std::to_string(**status) : std::string();
        cells[11].assign(row.display_text(7).value_or(""));
        ++count;
        return sink.row(cells);
      });
  if (!ran.ok()) return ran.take_error();
  return count;
}

}  // namespace

std::string_view dataset_name(Dataset dataset) {
  switch (dataset) {
    case Dataset::urls:
      return "urls";
    case Dataset::issues:
      return "issues";
    case Dataset::redirects:
      return "redirects";
    case Dataset::resources:
      return "resources";
  }
  return "urls";
}

std::optional<Dataset> parse_dataset(std::string_view name) {
  for (const Dataset dataset : {Dataset::urls, Dataset::issues, Dataset::redirects, Dataset::resources}) {
    if (dataset_name(dataset) == name) return dataset;
  }
  return std::nullopt;
}

std::string dataset_sql(Dataset dataset, const codecs::ReportExportFilters& filters) {
  switch (dataset) {
    case Dataset::urls: {
      std::string sql = "SELECT ";
      for (std::size_t i = 0; i < kUrlColumns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += kUrlColumns[i].column;
      }
      sql += ", " VELDCRAWL_PAGE_UNREAD " AS unread, indexability_status = '";
      sql += storage::kIndexabilityUnknown;
      sql += "' AS unknown_indexability";
      return sql + " FROM urls " + url_filter_clause("WHERE scan_id = ?", filters) +
             " ORDER BY depth ASC, normalized_url ASC";
    }
    case Dataset::issues:
      return "SELECT i.severity, i.issue_type, i.title, i.description, i.recommendation, u.normalized_url, "
             "u.status_code, "
             "i.created_at, u.title AS url_title, u.h1, u.og_type, u.jsonld_types, u.microdata_types, "
             "u.rdfa_types "
             "FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id " +
             issue_severity_clause("WHERE i.scan_id = ?", filters) + url_filter_conditions("u.", filters) +
             " ORDER BY " + std::string(issues::issue_priority_sql()) +
             " DESC, CASE i.severity WHEN 'critical' THEN 0 WHEN 'warning' THEN 1 ELSE 2 END ASC, "
             "i.issue_type ASC, "
             "u.normalized_url ASC";
    case Dataset::redirects:
      return "SELECT u.normalized_url AS source_url, r.hop_index, r.hop_url, r.status_code, r.location, "
             "r.final_url, "
             "r.is_loop, r.created_at FROM redirect_chains r LEFT JOIN urls u ON u.id = r.source_url_id AND "
             "u.scan_id = "
             "r.scan_id " +
             page_filter_clause(filters) + " ORDER BY u.normalized_url ASC, r.hop_index ASC";
    case Dataset::resources:
      return "SELECT u.normalized_url AS source_url, r.resource_url, r.normalized_resource_url, "
             "r.resource_type, "
             "r.status_code, r.content_type, r.content_length, r.error, r.dom_order, r.created_at FROM "
             "resources r LEFT "
             "JOIN urls u ON u.id = r.source_url_id AND u.scan_id = r.scan_id " +
             page_filter_clause(filters) + " ORDER BY u.normalized_url ASC, r.dom_order ASC";
  }
  return {};
}

std::string format_four_places(double value) {
  // printf rounds the exact binary value to nearest, an exact tie to the even digit.
  char buffer[64];
  const int written = std::snprintf(buffer, sizeof buffer, "%.4f", value);
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof buffer) return "0.0000";
  return std::string(buffer, static_cast<std::size_t>(written));
}

Result<void> CsvDatasetSink::begin(std::span<const DatasetColumn> columns) {
  columns_ = columns;
  std::vector<std::string_view> headers;
  headers.reserve(columns.size());
  for (const DatasetColumn& column : columns) headers.push_back(column.header);
  guarded_.assign(columns.size(), std::string());
  return writer_.row(std::span<const std::string_view>(headers));
}

Result<void> CsvDatasetSink::row(std::span<const std::string> cells) {
  for (std::size_t i = 0; i < cells.size() && i < guarded_.size(); ++i) {
    guarded_[i] = columns_[i].stored_text ? formats::guard_csv_text(cells[i]) : cells[i];
  }
  return writer_.row(std::span<const std::string>(guarded_.data(), std::min(cells.size(), guarded_.size())));
}

Result<void> CsvDatasetSink::end() {
  return writer_.flush();
}

Result<void> XlsxDatasetSink::begin(std::span<const DatasetColumn> columns) {
  auto begun = writer_.begin_sheet();
  if (!begun.ok()) return begun;
  std::vector<std::string_view> headers;
  headers.reserve(columns.size());
  for (const DatasetColumn& column : columns) headers.push_back(column.header);
  return writer_.add_row(std::span<const std::string_view>(headers));
}

Result<void> XlsxDatasetSink::row(std::span<const std::string> cells) {
  return writer_.add_row(cells);
}

Result<void> XlsxDatasetSink::end() {
  return writer_.finish();
}

Result<DatasetRun> write_dataset(storage::Executor& db, Dataset dataset, std::string_view project_id,
                                 std::optional<std::string_view> scan_id,
                                 const codecs::ReportExportFilters& filters, DatasetSink& sink) {
  auto scan = load_report_scan(db, project_id, scan_id);
  if (!scan.ok()) return scan.take_error();
  // The issues of a scan that was not analysed are unknown, not none.
  if (dataset == Dataset::issues && !scan->analysed) return fail(std::string(kScanNotAnalysed));
  Result<std::int64_t> rows = std::int64_t{0};
  switch (dataset) {
    case Dataset::urls:
      rows = write_urls(db, scan->id, filters, sink);
      break;
    case Dataset::issues:
      rows = write_issues(db, scan->id, filters, sink);
      break;
    case Dataset::redirects:
      rows = write_redirects(db, scan->id, filters, sink);
      break;
    case Dataset::resources:
      rows = write_resources(db, scan->id, filters, sink);
      break;
  }
  if (!rows.ok()) return rows.take_error();
  auto ended = sink.end();
  if (!ended.ok()) return ended.take_error();
  return DatasetRun{scan->project_name, *rows};
}

Result<CsvTable> build_dataset_csv(storage::Executor& db, Dataset dataset, std::string_view project_id,
                                   std::optional<std::string_view> scan_id,
                                   const codecs::ReportExportFilters& filters) {
  formats::StringSink bytes;
  CsvDatasetSink sink(bytes);
  auto run = write_dataset(db, dataset, project_id, scan_id, filters, sink);
  if (!run.ok()) return run.take_error();
  return CsvTable{std::move(run->project_name), bytes.take(), run->row_count};
}

Result<CsvTable> build_urls_csv(storage::Executor& db, std::string_view project_id,
                                std::optional<std::string_view> scan_id,
                                const codecs::ReportExportFilters& filters) {
  return build_dataset_csv(db, Dataset::urls, project_id, scan_id, filters);
}

Result<CsvTable> build_issues_csv(storage::Executor& db, std::string_view project_id,
                                  std::optional<std::string_view> scan_id,
                                  const codecs::ReportExportFilters& filters) {
  return build_dataset_csv(db, Dataset::issues, project_id, scan_id, filters);
}

Result<CsvTable> build_redirects_csv(storage::Executor& db, std::string_view project_id,
                                     std::optional<std::string_view> scan_id,
                                     const codecs::ReportExportFilters& filters) {
  return build_dataset_csv(db, Dataset::redirects, project_id, scan_id, filters);
}

Result<CsvTable> build_resources_csv(storage::Executor& db, std::string_view project_id,
                                     std::optional<std::string_view> scan_id,
                                     const codecs::ReportExportFilters& filters) {
  return build_dataset_csv(db, Dataset::resources, project_id, scan_id, filters);
}

}  // namespace veldcrawl::commands::reports
