/*
 * Answers the project commands, each in the same sequence: decode the arguments, get the database
 * pool, call into commands/projects and convert the outcome. Outcomes with a record go through
 * reply, which serializes to text and parses that into a JSON value, while yes-or-no outcomes go
 * through boolean_reply. An error at any step is returned at once and later steps do not run.
 * Nothing is kept between calls except what the request's state holds.
 */
#include "app/project_commands.hpp"

#include <string>
#include <utility>

#include "base/app_root.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/project_records.hpp"
#include "commands/projects/backup.hpp"
#include "commands/projects/listing.hpp"
#include "commands/projects/maintenance.hpp"
#include "commands/projects/settings.hpp"

namespace veldcrawl::app {
namespace {

namespace projects = commands::projects;

// The reply writers produce compact JSON text; the dispatcher takes a value.
Result<codecs::Json> reply_value(const std::string& text) {
  return codecs::read_json(text);
}

// Takes the operation's Result directly, so a command can end in one expression. The serializer
// runs only on success and must accept the value type and answer JSON text.
template <typename T, typename Serialize>
Result<codecs::Json> reply(Result<T> result, Serialize serialize) {
  if (!result) return result.take_error();
  return reply_value(serialize(*result));
}

// A bool converts to a Json value directly, so no text is written and parsed. A false outcome is a
// successful reply of false, distinct from an error.
Result<codecs::Json> boolean_reply(Result<bool> result) {
  if (!result) return result.take_error();
  return codecs::Json(*result);
}

}  // namespace

Result<codecs::Json> create_project_command(const CommandRequest& request) {
  auto input = request.arg<codecs::CreateProjectInput>("input");
  if (!input) return input.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return reply(projects::create_project(**pool, *input), codecs::serialize_project_with_settings);
}

// The query argument is required even for a plain listing, as it is read with arg and not
// optional_arg.
Result<codecs::Json> list_projects_command(const CommandRequest& request) {
  auto query = request.arg<codecs::ListProjectsQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return reply(projects::query_project_list(**pool, *query), codecs::serialize_project_list_result);
}

Result<codecs::Json> get_project_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return reply(projects::load_project_with_settings(**pool, *project_id), codecs::serialize_project_with_settings);
}

// Arguments are decoded one by one, so when both projectId and settings are bad, only the
// projectId error is reported. Nothing has touched the database at that point.
Result<codecs::Json> update_project_settings_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto settings = request.arg<codecs::CrawlSettingsInput>("settings");
  if (!settings) return settings.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The decoded settings are not needed again, so they are moved out of the Result and not copied.
  // Do not read settings after this call.
  return reply(projects::update_project_settings(**pool, *project_id, std::move(settings).value()),
               codecs::serialize_project_with_settings);
}

Result<codecs::Json> update_project_scan_config_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto start_url = request.arg<std::string>("startUrl");
  if (!start_url) return start_url.take_error();
  auto settings = request.arg<codecs::CrawlSettingsInput>("settings");
  if (!settings) return settings.take_error();
  // name is the one optional argument here. Leaving it out is not an error, and the optional value
  // is handed on as it is, so update_project_scan_config decides what a missing name means.
  auto name = request.optional_arg<std::string>("name");
  if (!name) return name.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The reply is the project with its settings, in the same form as the create, get and
  // settings-update commands.
  return reply(projects::update_project_scan_config(**pool, *project_id, *start_url, std::move(settings).value(), *name),
               codecs::serialize_project_with_settings);
}

Result<codecs::Json> delete_project_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // delete_project reports a bool, and both values reach the caller as a normal reply.
  return boolean_reply(projects::delete_project(**pool, *project_id));
}

Result<codecs::Json> archive_project_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return boolean_reply(projects::archive_project(**pool, *project_id));
}

Result<codecs::Json> export_project_backup_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The backup needs the application's root directory besides the pool. It is looked up before any
  // backup work starts, so a failure here leaves nothing half built.
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  return reply(projects::build_project_backup(**pool, *project_id, *root), codecs::serialize_export_result);
}

Result<codecs::Json> run_database_cleanup_command(const CommandRequest& request) {
  // Without retentionDays the cleanup still runs, and run_database_cleanup receives the empty
  // optional. This command supplies no default of its own.
  auto retention_days = request.optional_arg<std::int64_t>("retentionDays");
  if (!retention_days) return retention_days.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return reply(projects::run_database_cleanup(**pool, *retention_days), codecs::serialize_database_cleanup_result);
}

}  // namespace veldcrawl::app
