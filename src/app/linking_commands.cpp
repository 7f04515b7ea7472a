/*
 * Serves the internal-linking commands through one template, linking_reply, which decodes an
 * argument, fetches the database pool, runs a body and turns its value into JSON. Each command
 * supplies the argument's type and key, the body and a writer that produces reply text. The first
 * step that fails ends the command, and its error becomes the reply. Two commands wrap the body in
 * a lambda to fix or decode export options, and one does so to replace the reply value.
 */
#include "app/linking_commands.hpp"

#include "codecs/json_reader.hpp"
#include "commands/linking/donor_recommendations.hpp"
#include "commands/linking/link_relations.hpp"
#include "commands/linking/linking_exports.hpp"
#include "commands/linking/linking_scans.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/linking_summary.hpp"
#include "commands/linking/page_commands.hpp"
#include "commands/linking/section_health.hpp"

namespace veldcrawl::app {
namespace {

namespace linking = commands::linking;

// Decodes the argument `key` as T and runs `body` with the pool and it; `body` answers the value
// and `write` turns it into the reply text.
template <typename T, typename Body, typename Write>
Result<codecs::Json> linking_reply(const CommandRequest& request, std::string_view key, Body body, Write write) {
  // The argument is decoded before the pool is requested, so a malformed request fails with its
  // own error even when the database is unavailable too.
  auto argument = request.arg<T>(key);
  if (!argument) return argument.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The first star opens the Result and the second reaches the pool it refers to. The argument is
  // passed as an lvalue and stays alive until the reply is written.
  auto value = body(**pool, *argument);
  if (!value) return value.take_error();
  // The writer answers JSON text while a command must answer a Json value, so the text is parsed
  // back here. Writers passed to this template therefore have to produce a complete JSON document,
  // such as true for the priority update.
  return codecs::read_json(write(*value));
}

}  // namespace

Result<codecs::Json> get_internal_linking_settings_command(const CommandRequest& request) {
  return linking_reply<std::string>(request, "projectId", linking::load_internal_linking_settings,
                                    codecs::serialize_linking_settings);
}

// The reply goes through the same writer as the get command, so a caller reads the settings in the
// same shape after an update as after a load.
Result<codecs::Json> update_internal_linking_settings_command(const CommandRequest& request) {
  return linking_reply<codecs::UpdateLinkingSettingsInput>(request, "input", linking::update_internal_linking_settings,
                                                           codecs::serialize_linking_settings);
}

Result<codecs::Json> update_internal_linking_priority_command(const CommandRequest& request) {
  // The update's own value is not part of the reply. The lambda keeps only success or failure, and
  // the writer ignores its bool and answers the constant text true, which linking_reply parses
  // into a JSON boolean.
  return linking_reply<codecs::UpdateLinkingPriorityInput>(
      request, "input",
      [](storage::DatabasePool& pool, const codecs::UpdateLinkingPriorityInput& input) -> Result<bool> {
        auto updated = linking::update_internal_linking_priority(pool, input);
        if (!updated) return updated.take_error();
        return true;
      },
      [](bool) { return std::string("true"); });
}

Result<codecs::Json> list_internal_linking_scans_command(const CommandRequest& request) {
  return linking_reply<std::string>(request, "projectId", linking::list_internal_linking_scans,
                                    linking::serialize_linking_scans);
}

Result<codecs::Json> list_internal_linking_pages_command(const CommandRequest& request) {
  return linking_reply<codecs::LinkingPageListQuery>(request, "query", linking::query_linking_pages,
                                                     linking::serialize_linking_page_list);
}

// Shares the query type LinkingPageQuery with the donor recommendations command, so a change to
// its decoding affects both.
Result<codecs::Json> get_internal_linking_page_command(const CommandRequest& request) {
  return linking_reply<codecs::LinkingPageQuery>(request, "query", linking::get_internal_linking_page,
                                                 linking::serialize_linking_page_details);
}

Result<codecs::Json> list_internal_linking_sections_command(const CommandRequest& request) {
  return linking_reply<codecs::LinkingSectionQuery>(request, "query", linking::list_internal_linking_sections,
                                                    linking::serialize_linking_sections);
}

Result<codecs::Json> get_internal_linking_summary_command(const CommandRequest& request) {
  return linking_reply<std::string>(request, "projectId", linking::get_internal_linking_summary,
                                    linking::serialize_linking_summary);
}

Result<codecs::Json> list_internal_linking_relations_command(const CommandRequest& request) {
  return linking_reply<codecs::LinkingRelationQuery>(request, "query", linking::list_internal_linking_relations,
                                                     linking::serialize_linking_relations);
}

Result<codecs::Json> list_link_donor_recommendations_command(const CommandRequest& request) {
  return linking_reply<codecs::LinkingPageQuery>(request, "query", linking::list_link_donor_recommendations,
                                                 linking::serialize_donor_recommendations);
}

Result<codecs::Json> export_internal_linking_pages_with_options_command(const CommandRequest& request) {
  // linking_reply decodes a single argument, so the second one, options, is decoded inside the
  // body. That puts it after the pool: with bad options and no database, the caller sees the
  // database error. Capturing request by reference is sound because the body runs before
  // linking_reply returns.
  return linking_reply<codecs::LinkingPageListQuery>(
      request, "query",
      [&](storage::DatabasePool& pool,
          const codecs::LinkingPageListQuery& query) -> Result<codecs::ExportFileSummary> {
        auto options = request.arg<codecs::LinkingExportOptions>("options");
        if (!options) return options.take_error();
        return linking::export_internal_linking_pages(pool, query, *options);
      },
      codecs::serialize_export_file_summary);
}

Result<codecs::Json> export_internal_linking_pages_csv_command(const CommandRequest& request) {
  // Reads no options argument. The body fills in fixed ones, format csv and en with the middle
  // member left unset, and then takes the same export path as the command with options.
  return linking_reply<codecs::LinkingPageListQuery>(
      request, "query",
      [](storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query) {
        return linking::export_internal_linking_pages(pool, query, {std::string("csv"), std::nullopt, std::string("en")});
      },
      codecs::serialize_export_file_summary);
}

}  // namespace veldcrawl::app
