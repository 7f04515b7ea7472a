#include "app/result_commands.hpp"

#include <string>

#include "codecs/json_reader.hpp"
#include "codecs/url_list_query.hpp"
#include "commands/results/scan_summary.hpp"
#include "commands/results/url_details.hpp"
#include "commands/results/url_table.hpp"

namespace veldcrawl::app {

Result<codecs::Json> get_scan_summary_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto summary = commands::results::build_scan_summary(**pool, *project_id);
  if (!summary) return summary.take_error();
  if (!*summary) return codecs::Json(nullptr);
  return codecs::read_json(commands::results::serialize_scan_summary(**summary));
}

Result<codecs::Json> list_scan_urls_command(const CommandRequest& request) {
  auto query = request.arg<codecs::UrlListQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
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
  auto details = commands::results::load_scan_url_details(**pool, *scan_id, *url_id);
  if (!details) return details.take_error();
  return codecs::read_json(commands::results::serialize_url_details(*details));
}

}  // namespace veldcrawl::app
