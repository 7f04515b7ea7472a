/*
 * Builds a project's summary for one service, made of its connection record, aggregates over the
 * service's metric rows and a sync status, and writes it as JSON. Constant tables describe the
 * aggregates and drive the query text, the reading of the result row and the member names of the
 * reply. Loading reads the connection first, then the aggregates, and derives the status last; a
 * failed read ends it with that error. The public functions only bind a service's table, loader,
 * status column and ready value to shared templates.
 */
#include "commands/integrations/summaries.hpp"

#include <span>
#include <utility>

#include "codecs/json_writer.hpp"

namespace veldcrawl::commands::integrations {
namespace {

using storage::Value;

// Decides which getter reads the column and so which type the stored value has; the serialiser
// later picks its JSON writer from that type.
enum class MetricType { integer, number };

// One aggregate: the reply member, the SQL expression over the metric table, the name it is
// selected and read as, and its type.
struct MetricColumn {
  // This is the key in the JSON reply, so renaming it changes what callers receive.
  std::string_view member;
  // Goes into the SQL unchanged. It must give a non-NULL value even when the project has no metric
  // rows.
  std::string_view aggregate;
  // Used only between the query and the reading of its row, so it can be renamed here alone. It
  // must be a plain identifier and unique within its table.
  std::string_view alias;
  MetricType type;
};

// A metric table and its aggregates in the reply's order.
struct MetricTable {
  std::string_view table;
  // A view that owns nothing; it stays valid because the arrays below are namespace constants.
  std::span<const MetricColumn> columns;
};

constexpr MetricType kInt = MetricType::integer;
constexpr MetricType kNum = MetricType::number;

constexpr MetricColumn kSearchConsoleColumns[] = {
    {"urlCount", "COUNT(DISTINCT url)", "url_count", kInt},
    {"queryCount", "COUNT(DISTINCT COALESCE(query, ''))", "query_count", kInt},
    {"totalClicks", "COALESCE(SUM(clicks), 0)", "total_clicks", kInt},
    {"totalImpressions", "COALESCE(SUM(impressions), 0)", "total_impressions", kInt},
    {"averageCtr", "COALESCE(AVG(ctr), 0.0)", "average_ctr", kNum},
    {"averagePosition", "COALESCE(AVG(position), 0.0)", "average_position", kNum},
};

// Conversions are the one sum read as a floating-point number, so the fallback is 0.0 there and 0
// for the integer sums.
constexpr MetricColumn kAnalyticsColumns[] = {
    {"urlCount", "COUNT(DISTINCT url)", "url_count", kInt},
    {"totalSessions", "COALESCE(SUM(sessions), 0)", "total_sessions", kInt},
    {"totalEngagedSessions", "COALESCE(SUM(engaged_sessions), 0)", "total_engaged_sessions", kInt},
    {"totalUsers", "COALESCE(SUM(total_users), 0)", "total_users", kInt},
    {"totalConversions", "COALESCE(SUM(conversions), 0.0)", "total_conversions", kNum},
    {"totalEvents", "COALESCE(SUM(event_count), 0)", "total_events", kInt},
    {"averageEngagementTimeSeconds", "COALESCE(AVG(average_engagement_time_seconds), 0.0)",
     "average_engagement_time_seconds", kNum},
};

// AVG leaves NULL values out instead of counting them as zero: lcp_ms values of 100, NULL and 300
// average 200.
constexpr MetricColumn kPageSpeedColumns[] = {
    {"urlCount", "COUNT(DISTINCT url)", "url_count", kInt},
    {"averagePerformanceScore", "COALESCE(AVG(performance_score), 0.0)", "average_performance_score", kNum},
    {"averageAccessibilityScore", "COALESCE(AVG(accessibility_score), 0.0)", "average_accessibility_score", kNum},
    {"averageBestPracticesScore", "COALESCE(AVG(best_practices_score), 0.0)", "average_best_practices_score",
     kNum},
    {"averageSeoScore", "COALESCE(AVG(seo_score), 0.0)", "average_seo_score", kNum},
    {"averageLcpMs", "COALESCE(AVG(lcp_ms), 0.0)", "average_lcp_ms", kNum},
    {"averageCls", "COALESCE(AVG(cls), 0.0)", "average_cls", kNum},
    {"averageInpMs", "COALESCE(AVG(inp_ms), 0.0)", "average_inp_ms", kNum},
};

// Counts distinct targets where the other services count URLs. In the last three entries the words
// change places: column lcp_good_share is selected as good_lcp_share.
constexpr MetricColumn kCruxColumns[] = {
    {"targetCount", "COUNT(DISTINCT target)", "target_count", kInt},
    {"averageLcpP75Ms", "COALESCE(AVG(lcp_p75_ms), 0.0)", "average_lcp_p75_ms", kNum},
    {"averageClsP75", "COALESCE(AVG(cls_p75), 0.0)", "average_cls_p75", kNum},
    {"averageInpP75Ms", "COALESCE(AVG(inp_p75_ms), 0.0)", "average_inp_p75_ms", kNum},
    {"averageFcpP75Ms", "COALESCE(AVG(fcp_p75_ms), 0.0)", "average_fcp_p75_ms", kNum},
    {"averageTtfbP75Ms", "COALESCE(AVG(ttfb_p75_ms), 0.0)", "average_ttfb_p75_ms", kNum},
    {"goodLcpShare", "COALESCE(AVG(lcp_good_share), 0.0)", "good_lcp_share", kNum},
    {"goodClsShare", "COALESCE(AVG(cls_good_share), 0.0)", "good_cls_share", kNum},
    {"goodInpShare", "COALESCE(AVG(inp_good_share), 0.0)", "good_inp_share", kNum},
};

// The aggregates must name columns of the table they are paired with here; the compiler cannot
// check that, and a mismatch shows only when the query runs.
constexpr MetricTable kSearchConsoleMetrics{"google_search_console_url_metrics", kSearchConsoleColumns};
constexpr MetricTable kAnalyticsMetrics{"google_analytics_url_metrics", kAnalyticsColumns};
constexpr MetricTable kPageSpeedMetrics{"pagespeed_lighthouse_url_metrics", kPageSpeedColumns};
constexpr MetricTable kCruxMetrics{"crux_core_web_vitals_metrics", kCruxColumns};

// "SELECT <aggregate> AS <alias>, ... FROM <table> WHERE project_id = ?", from the fixed table above.
std::string aggregate_query(const MetricTable& metrics) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < metrics.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += metrics.columns[i].aggregate;
    sql += " AS ";
    sql += metrics.columns[i].alias;
  }
  sql += " FROM ";
  sql += metrics.table;
  // The project ID stays a bound parameter; everything joined into the text comes from the
  // constants above.
  sql += " WHERE project_id = ?";
  return sql;
}

// The one aggregate row of the project, every aggregate read by its name and type.
Result<std::vector<SummaryMetric>> load_metrics(storage::Executor& db, const MetricTable& metrics,
                                                const std::string& sql, std::string_view project_id) {
  // An aggregate query without GROUP BY returns exactly one row, even for a project with no
  // metrics, so no case for a missing row is needed.
  auto row = db.fetch_one(sql, {Value(project_id)});
  if (!row) return row.take_error();
  std::vector<SummaryMetric> values;
  values.reserve(metrics.columns.size());
  for (const MetricColumn& column : metrics.columns) {
    // The entry's type must match what its aggregate yields: counts and whole-number sums are
    // integers, averages are floating-point.
    if (column.type == MetricType::integer) {
      auto value = row->i64(column.alias);
      if (!value) return value.take_error();
      values.push_back({column.member, *value});
    } else {
      auto value = row->f64(column.alias);
      if (!value) return value.take_error();
      values.push_back({column.member, *value});
    }
  }
  return values;
}

// The connection, then the aggregates (also without a connection), then the status.
template <typename Connection>
Result<IntegrationSummary<Connection>> load_summary(
    storage::Executor& db, std::string_view project_id,
    Result<std::optional<Connection>> (*load)(storage::Executor&, std::string_view), const MetricTable& metrics,
    const std::string& sql, std::string Connection::*status_column, std::string_view ready_value,
    IntegrationSyncStatus otherwise) {
  // The loader and the member pointer are both typed on Connection, so passing those of two
  // different services does not compile.
  auto connection = load(db, project_id);
  if (!connection) return connection.take_error();
  auto values = load_metrics(db, metrics, sql, project_id);
  if (!values) return values.take_error();
  IntegrationSummary<Connection> summary;
  summary.connection = std::move(connection).value();
  summary.metrics = std::move(values).value();
  // Without a connection the blank text is only a placeholder, as sync_status tests has_connection
  // first. The temporary string lives until the call has returned, so the view made from it stays
  // valid.
  summary.sync_status = sync_status(summary.connection.has_value(),
                                    summary.connection ? (*summary.connection).*status_column : std::string(),
                                    ready_value, otherwise);
  return summary;
}

// Both object writers append to the same string, so the order of calls is the order of the output:
// the metrics object has to be closed before the status is added to the outer one.
template <typename Connection>
std::string serialize_summary(const IntegrationSummary<Connection>& summary,
                              std::string (*serialize_connection)(const Connection&)) {
  std::string out;
  codecs::JsonObject object(out);
  object.key("connection");
  // The connection is already finished JSON and is appended without quoting. The key is present in
  // either case, with null when there is no connection.
  out += summary.connection ? serialize_connection(*summary.connection) : std::string("null");
  object.key("metrics");
  codecs::JsonObject metrics(out);
  for (const SummaryMetric& metric : summary.metrics) {
    // The value is either a 64-bit integer or a double. A further alternative would land in the
    // else branch, where std::get throws.
    if (const auto* integer = std::get_if<std::int64_t>(&metric.value)) {
      codecs::write_json_i64_field(metrics, metric.member, *integer);
    } else {
      codecs::write_json_f64_field(metrics, metric.member, std::get<double>(metric.value));
    }
  }
  metrics.close();
  codecs::write_json_str_field(object, "syncStatus", sync_status_name(summary.sync_status));
  object.close();
  return out;
}

}  // namespace

std::string_view sync_status_name(IntegrationSyncStatus status) {
  // There is no default case, so a compiler that checks switches over enumerations can point out
  // an enumerator added without a name.
  switch (status) {
    case IntegrationSyncStatus::not_configured:
      return "not_configured";
    case IntegrationSyncStatus::needs_auth:
      return "needs_auth";
    case IntegrationSyncStatus::needs_setup:
      return "needs_setup";
    case IntegrationSyncStatus::ready:
      return "ready";
  }
  // Reached only by a value that is none of the enumerators above.
  return "not_configured";
}

IntegrationSyncStatus sync_status(bool has_connection, std::string_view status_column, std::string_view ready_value,
                                  IntegrationSyncStatus otherwise) {
  if (!has_connection) return IntegrationSyncStatus::not_configured;
  // The comparison is exact, and any text other than the ready value gives the service's fallback.
  // A freshly saved Search Console row holds "not_connected", which is not "connected", so it
  // reads as needs_auth.
  return status_column == ready_value ? IntegrationSyncStatus::ready : otherwise;
}

Result<GoogleSearchConsoleSummary> load_google_search_console_summary(storage::Executor& db,
                                                                     std::string_view project_id) {
  // Built on the first call and reused afterwards; C++ makes the initialisation of a local static
  // safe when several threads arrive together.
  static const std::string sql = aggregate_query(kSearchConsoleMetrics);
  return load_summary(db, project_id, &load_google_search_console_connection, kSearchConsoleMetrics, sql,
                      &GoogleSearchConsoleConnection::auth_status, "connected", IntegrationSyncStatus::needs_auth);
}

Result<GoogleAnalyticsSummary> load_google_analytics_summary(storage::Executor& db, std::string_view project_id) {
  static const std::string sql = aggregate_query(kAnalyticsMetrics);
  return load_summary(db, project_id, &load_google_analytics_connection, kAnalyticsMetrics, sql,
                      &GoogleAnalyticsConnection::auth_status, "connected", IntegrationSyncStatus::needs_auth);
}

Result<PageSpeedLighthouseSummary> load_pagespeed_lighthouse_summary(storage::Executor& db,
                                                                   std::string_view project_id) {
  static const std::string sql = aggregate_query(kPageSpeedMetrics);
  // This service keeps its state in api_status and counts as ready at "configured". A save writes
  // "not_configured", so the summary then answers needs_setup.
  return load_summary(db, project_id, &load_pagespeed_lighthouse_connection, kPageSpeedMetrics, sql,
                      &PageSpeedLighthouseConnection::api_status, "configured", IntegrationSyncStatus::needs_setup);
}

Result<CruxCoreWebVitalsSummary> load_crux_core_web_vitals_summary(storage::Executor& db,
                                                                 std::string_view project_id) {
  static const std::string sql = aggregate_query(kCruxMetrics);
  return load_summary(db, project_id, &load_crux_core_web_vitals_connection, kCruxMetrics, sql,
                      &CruxCoreWebVitalsConnection::api_status, "configured", IntegrationSyncStatus::needs_setup);
}

std::string serialize_google_search_console_summary(const GoogleSearchConsoleSummary& summary) {
  return serialize_summary(summary, &serialize_google_search_console_connection);
}

std::string serialize_google_analytics_summary(const GoogleAnalyticsSummary& summary) {
  return serialize_summary(summary, &serialize_google_analytics_connection);
}

std::string serialize_pagespeed_lighthouse_summary(const PageSpeedLighthouseSummary& summary) {
  return serialize_summary(summary, &serialize_pagespeed_lighthouse_connection);
}

// With no connection and no metric rows the reply still has its full shape: a null connection,
// every metric present as zero and the status "not_configured".
std::string serialize_crux_core_web_vitals_summary(const CruxCoreWebVitalsSummary& summary) {
  return serialize_summary(summary, &serialize_crux_core_web_vitals_connection);
}

}  // namespace veldcrawl::commands::integrations
