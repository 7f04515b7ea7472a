/*
 * Describes two project requests for the generic record decoder and writes two project replies
 * directly as JSON text. Requests are table-driven, whereas a reply is built by successive writes
 * into one string, so the order of the calls fixes the order of its keys.
 */
#include "codecs/project_records.hpp"

#include "codecs/json_writer.hpp"

namespace veldcrawl::codecs {

const RecordDesc<CreateProjectInput>& RecordDescription<CreateProjectInput>::get() {
  using R = CreateProjectInput;
  // `tags` may be an empty array but not absent or null; `settings` is decoded by the codec of its
  // own type.
  static const RecordDesc<R> desc("CreateProjectInput", {
                                                            required_member("name", &R::name),
                                                            required_member("startUrl", &R::start_url),
                                                            required_member("tags", &R::tags),
                                                            required_member("settings", &R::settings),
                                                        });
  return desc;
}

const RecordDesc<ListProjectsQuery>& RecordDescription<ListProjectsQuery>::get() {
  using R = ListProjectsQuery;
  // Decoding keeps an empty string as a set value, so code reading the query has to treat "" and
  // unset alike.
  static const RecordDesc<R> desc("ListProjectsQuery", {
                                                           optional_member("status", &R::status),
                                                           optional_member("search", &R::search),
                                                           optional_member("sortBy", &R::sort_by),
                                                           optional_member("sortDirection", &R::sort_direction),
                                                           optional_member("tag", &R::tag),
                                                           optional_member("healthRange", &R::health_range),
                                                       });
  return desc;
}

std::string serialize_project_list_result(const ProjectListResult& result) {
  std::string out;
  JsonObject object(out);
  object.key("items");
  // The array goes straight into the string that `object` also writes to, so no field may be added
  // until the bracket is closed.
  out.push_back('[');
  for (std::size_t i = 0; i < result.items.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_project_record(out, result.items[i]);
  }
  out.push_back(']');
  // This counts the items in this reply, so it always equals the length of `items`.
  write_json_i64_field(object, "total", static_cast<std::int64_t>(result.items.size()));
  write_json_string_list_field(object, "tags", result.tags);
  object.close();
  return out;
}

std::string serialize_database_cleanup_result(const DatabaseCleanupResult& result) {
  std::string out;
  JsonObject object(out);
  write_json_i64_field(object, "affectedProjects", result.affected_projects);
  write_json_i64_field(object, "archivedScansDeleted", result.archived_scans_deleted);
  write_json_bool_field(object, "vacuumed", result.vacuumed);
  // Closing follows the last field, as all fields are written through this object.
  object.close();
  return out;
}

}  // namespace veldcrawl::codecs
