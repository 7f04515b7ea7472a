// The site-structure summary: a project's newest scan that is no selected-URL recrawl (the scan
// the resource overview shows too), its status and the root of its tree, built on first use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/structure/node_record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::structure {

struct SiteStructureSummary {
  std::string scan_id{};
  std::string project_id{};
  std::string status{};
  SiteStructureNode root{};
};

// None when the project has no such scan; otherwise errors are the database's or the build's texts.
[[nodiscard]] Result<std::optional<SiteStructureSummary>> get_site_structure_summary(storage::DatabasePool& pool,
                                                                                     std::string_view project_id);

// {"scanId","projectId","status","root"}.
[[nodiscard]] std::string serialize_site_structure_summary(const SiteStructureSummary& summary);

}  // namespace veldcrawl::commands::structure
