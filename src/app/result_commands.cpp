/*
 * Answers the scan-result commands: summaries, the URL table, URL details, segments and exports.
 * Each decodes its arguments, gets the database pool, calls into commands/results and parses the
 * reply text into a JSON value, returning the first error it meets. The scan summary, overview
 * insights and quality matrix can be absent without an error, and then the reply is JSON null. The
 * two export commands differ only in where their options come from and meet in
 * export_url_overview_reply.
 */
#include "app/result_commands.hpp"

#include <string>

#include "codecs/json_reader.hpp"
#include "codecs/replies.hpp"
#include "codecs/url_list_query.hpp"
#include "codecs/url_overview_export_options.hpp"
#include "commands/results/kept_figures.hpp"
#include "commands/results/scan_summary.hpp"
#include "commands/results/url_details.hpp"
#include "commands/results/url_export.hpp"
#include "commands/results/url_overview.hpp"
#include "commands/results/url_table.hpp"

namespace veldcrawl::app {

Result<codecs::Json> get_scan_summary_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto summary = commands::results::build_scan_summary(**pool, *project_id);
  if (!summary) return summary.take_error();
  // The outer Result was checked above, and this tests the optional inside it. An absent summary
  // is a normal outcome, so the reply is null.
  if (!*summary) return codecs::Json(nullptr);
  return codecs::read_json(commands::results::serialize_scan_summary(**summary));
}

Result<codecs::Json> list_scan_urls_command(const CommandRequest& request) {
  auto query = request.arg<codecs::UrlListQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The whole query goes to list_scan_urls and one page comes back, so this function does no
  // filtering or paging itself.
  auto page = commands::results::list_scan_urls(**pool, *query);
  if (!page) return page.take_error();
  return codecs::read_json(commands::results::serialize_url_table_page(*page));
}

Result<codecs::Json> get_scan_url_details_command(const CommandRequest& request) {
  auto scan_id = request.arg<std::string>("scanId");
  if (!scan_id) return scan_id.take_error();
  auto url_id = request.arg<std::string>("urlId");
  if (!url_id) return url_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The scan id precedes the URL id. Both are strings, so a swapped call would compile and look up
  // the wrong thing.
  auto details = commands::results::load_scan_url_details(**pool, *scan_id, *url_id);
  if (!details) return details.take_error();
  return codecs::read_json(commands::results::serialize_url_details(*details));
}

Result<codecs::Json> get_url_overview_insights_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto insights = commands::results::url_overview_insights_reply(**pool, *project_id);
  if (!insights) return insights.take_error();
  if (!*insights) return codecs::Json(nullptr);
  // The insights arrive as ready JSON text inside an optional inside a Result, hence the two stars
  // and no serializer call.
  return codecs::read_json(**insights);
}

Result<codecs::Json> get_url_quality_matrix_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto matrix = commands::results::build_url_quality_matrix(**pool, *project_id);
  if (!matrix) return matrix.take_error();
  // Must stay ahead of the serializer call, which dereferences the optional as well as the Result.
  if (!*matrix) return codecs::Json(nullptr);
  return codecs::read_json(commands::results::serialize_url_quality_matrix(**matrix));
}

Result<codecs::Json> list_url_segments_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto segments = commands::results::url_segments_reply(**pool, *project_id);
  if (!segments) return segments.take_error();
  // The segments are ready JSON text as well, but with no optional around them, so one star is
  // enough and there is no null reply.
  return codecs::read_json(*segments);
}

namespace {

// Shared end of both export commands. Callers decode their arguments first, so argument errors
// come before database errors. The references are used only during the call, which lets a caller
// pass a temporary as options.
Result<codecs::Json> export_url_overview_reply(const CommandRequest& request, const codecs::UrlListQuery& query,
                                               const codecs::UrlOverviewExportOptions& options) {
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto result = commands::results::export_url_overview(**pool, query, options);
  if (!result) return result.take_error();
  return codecs::read_json(codecs::serialize_export_result(*result));
}

}  // namespace

Result<codecs::Json> export_url_overview_with_options_command(const CommandRequest& request) {
  auto query = request.arg<codecs::UrlListQuery>("query");
  if (!query) return query.take_error();
  // Options are required here. A request without them ends with an error and does not fall back to
  // the CSV form below.
  auto options = request.arg<codecs::UrlOverviewExportOptions>("options");
  if (!options) return options.take_error();
  return export_url_overview_reply(request, *query, *options);
}

Result<codecs::Json> export_url_overview_csv_command(const CommandRequest& request) {
  auto query = request.arg<codecs::UrlListQuery>("query");
  if (!query) return query.take_error();
  // The options are fixed: csv format and no column list. An options argument in the request is
  // not read.
  return export_url_overview_reply(request, *query, {.format = "csv", .columns = std::nullopt});
}

}  // namespace veldcrawl::app
