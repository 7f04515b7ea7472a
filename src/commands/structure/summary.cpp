/*
 * Answers a project's structure summary in steps that depend on each other: choose the scan, read
 * its row, have its tree built, then load the root node. The outer Result carries failures, while
 * an empty optional inside it means there is no scan to show. The serializer nests the root by
 * handing its own output string to the node serializer.
 */
#include "commands/structure/summary.hpp"

#include <utility>

#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/resources/row_fields.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::structure {

Result<std::optional<SiteStructureSummary>> get_site_structure_summary(storage::DatabasePool& pool,
                                                                       std::string_view project_id) {
  auto scan_id = crawl::resolve_latest_full_scan(pool, project_id);
  if (!scan_id) return scan_id.take_error();
  if (!*scan_id) return std::optional<SiteStructureSummary>();
  auto scan = pool.fetch_optional("SELECT id, project_id, status FROM scans WHERE id = ?", {storage::Value(**scan_id)});
  if (!scan) return scan.take_error();
  // A scan deleted since it was chosen leaves nothing to show.
  if (!*scan) return std::optional<SiteStructureSummary>();
  SiteStructureSummary summary;
  {
    resources::RowFields fields(**scan);
    summary.scan_id = fields.text("id");
    summary.project_id = fields.text("project_id");
    summary.status = fields.text("status");
    if (auto status = fields.status(); !status) return status.take_error();
  }
  // The root row is looked up only after the build. From here on a missing root is an error, no
  // longer an empty summary.
  if (auto built = storage::ensure_site_structure(pool, summary.scan_id); !built) return built.take_error();
  auto root = load_site_structure_node(pool, summary.scan_id, storage::kStructureRootKey);
  if (!root) return root.take_error();
  summary.root = std::move(root).value();
  return std::optional<SiteStructureSummary>(std::move(summary));
}

std::string serialize_site_structure_summary(const SiteStructureSummary& summary) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "scanId", summary.scan_id);
  codecs::write_json_str_field(object, "projectId", summary.project_id);
  codecs::write_json_str_field(object, "status", summary.status);
  // The key is written first, then the node appends its whole object to the same string as that
  // key's value.
  object.key("root");
  serialize_site_structure_node(summary.root, out);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::structure
