// The project list: every project that passes the page's filters, in the chosen order, with every
// tag in use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/project_records.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::projects {

// The SELECT of the list and its bound values, in placeholder order. The text is assembled from
// fixed pieces only; every user value is a bound value.
struct ProjectListStatement {
  std::string sql{};
  std::vector<storage::Value> params{};
};

// True exactly for "pending", "running", "paused", "completed", "cancelled" and "failed".
[[nodiscard]] bool is_known_scan_status(std::string_view status);

[[nodiscard]] ProjectListStatement build_project_list_statement(const codecs::ListProjectsQuery& query);

// Runs the statement, reads each project's tags, then the tag list.
[[nodiscard]] Result<codecs::ProjectListResult> query_project_list(storage::DatabasePool& pool,
                                                                   const codecs::ListProjectsQuery& query);

}  // namespace veldcrawl::commands::projects
