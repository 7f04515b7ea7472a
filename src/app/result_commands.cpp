#include "app/result_commands.hpp"

#include <string>

#include "codecs/json_reader.hpp"
#include "commands/results/scan_summary.hpp"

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

}  // namespace veldcrawl::app
