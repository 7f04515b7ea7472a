/*
 * Answers the resource and site-structure commands by decoding arguments, getting the database
 * pool, running one query and turning its result into a JSON value. Each function checks every
 * step and returns the first error unchanged. The overview and the structure summary may find
 * nothing to report, and they then reply with JSON null and not an error. Serializers come in two
 * shapes: some return the text, and others write into a string the caller supplies.
 */
#include "app/resource_commands.hpp"

#include <string>

#include "codecs/json_reader.hpp"
#include "codecs/resource_queries.hpp"
#include "commands/resources/inventory_list.hpp"
#include "commands/resources/overview.hpp"
#include "commands/resources/page_resources.hpp"
#include "commands/structure/node_list.hpp"
#include "commands/structure/search.hpp"
#include "commands/structure/summary.hpp"

namespace veldcrawl::app {

namespace resources = commands::resources;
namespace structure = commands::structure;

Result<codecs::Json> list_scan_resources_command(const CommandRequest& request) {
  // Decoding comes before the pool, so a malformed query is refused without asking for the
  // database.
  auto query = request.arg<codecs::ResourceListQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto list = resources::query_resource_inventory(**pool, *query);
  if (!list) return list.take_error();
  return codecs::read_json(resources::serialize_resource_inventory_list(*list));
}

Result<codecs::Json> get_resource_overview_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto overview = resources::build_resource_overview(**pool, *project_id);
  if (!overview) return overview.take_error();
  // There are two levels to check: the Result says whether the query worked, and the optional
  // inside says whether there is an overview. The second must be tested before the double
  // dereference below, which has no value to read otherwise.
  if (!*overview) return codecs::Json(nullptr);
  return codecs::read_json(resources::serialize_resource_overview(**overview));
}

Result<codecs::Json> list_page_resources_command(const CommandRequest& request) {
  auto query = request.arg<codecs::PageResourceListQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto list = resources::query_page_resources(**pool, *query);
  if (!list) return list.take_error();
  return codecs::read_json(resources::serialize_page_resource_list(*list));
}

// Works from two separate string arguments and not a query object. The URL is passed on exactly as
// received, so the caller must already send the normalized form.
Result<codecs::Json> list_resource_source_pages_command(const CommandRequest& request) {
  auto scan_id = request.arg<std::string>("scanId");
  if (!scan_id) return scan_id.take_error();
  auto resource = request.arg<std::string>("normalizedResourceUrl");
  if (!resource) return resource.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // Both string arguments have the same type, so swapping them would still compile. The scan id
  // goes first.
  auto pages = resources::query_resource_source_pages(**pool, *scan_id, *resource);
  if (!pages) return pages.take_error();
  return codecs::read_json(resources::serialize_resource_source_pages(*pages));
}

Result<codecs::Json> get_site_structure_node_command(const CommandRequest& request) {
  auto scan_id = request.arg<std::string>("scanId");
  if (!scan_id) return scan_id.take_error();
  auto node_key = request.arg<std::string>("nodeKey");
  if (!node_key) return node_key.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // Scan id comes before node key, and as both are strings the compiler would not catch a swap. An
  // absent node has no null reply here, unlike an absent summary: what comes back is either a node
  // or an error.
  auto node = structure::get_site_structure_node(**pool, *scan_id, *node_key);
  if (!node) return node.take_error();
  // This serializer writes into a string it is given, so out starts empty and holds only this node
  // when it is parsed.
  std::string out;
  structure::serialize_site_structure_node(*node, out);
  return codecs::read_json(out);
}

Result<codecs::Json> get_site_structure_summary_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto summary = structure::get_site_structure_summary(**pool, *project_id);
  if (!summary) return summary.take_error();
  // An empty optional means success without a summary, and the caller gets null. Without this
  // check the line below would dereference an empty optional.
  if (!*summary) return codecs::Json(nullptr);
  return codecs::read_json(structure::serialize_site_structure_summary(**summary));
}

Result<codecs::Json> list_site_structure_nodes_command(const CommandRequest& request) {
  auto query = request.arg<codecs::SiteStructureNodeQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The result is one page of nodes, and its own serializer returns the text, unlike the search
  // command's list serializer.
  auto page = structure::list_site_structure_nodes(**pool, *query);
  if (!page) return page.take_error();
  return codecs::read_json(structure::serialize_site_structure_node_page(*page));
}

Result<codecs::Json> search_site_structure_nodes_command(const CommandRequest& request) {
  auto query = request.arg<codecs::SiteStructureSearchQuery>("query");
  if (!query) return query.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto nodes = structure::search_site_structure_nodes(**pool, *query);
  if (!nodes) return nodes.take_error();
  // The list serializer fills a string too. It must finish before read_json, which needs the
  // complete document.
  std::string out;
  structure::serialize_site_structure_node_list(*nodes, out);
  return codecs::read_json(out);
}

}  // namespace veldcrawl::app
