// The request and reply records of the project commands that the shared replies do not hold: the
// argument of create_project, the project-list query and its reply, and the clean-up reply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "codecs/crawl_settings.hpp"
#include "codecs/record.hpp"
#include "codecs/replies.hpp"

namespace veldcrawl::codecs {

// The argument `input` of create_project; all four members are required.
struct CreateProjectInput {
  std::string name{};
  std::string start_url{};
  std::vector<std::string> tags{};
  CrawlSettingsInput settings{};
};

// The argument `query` of list_projects. Absent, null and empty mean the same.
struct ListProjectsQuery {
  std::optional<std::string> status{};
  std::optional<std::string> search{};
  std::optional<std::string> sort_by{};
  std::optional<std::string> sort_direction{};
  std::optional<std::string> tag{};
  std::optional<std::string> health_range{};
};

// The reply of list_projects.
struct ProjectListResult {
  std::vector<Project> items{};
  std::vector<std::string> tags{};  // every tag in use, ascending
};

// The reply of run_database_cleanup.
struct DatabaseCleanupResult {
  std::int64_t affected_projects = 0;
  std::int64_t archived_scans_deleted = 0;
  bool vacuumed = true;
};

// {"items":[...],"total":<items>,"tags":[...]}
[[nodiscard]] std::string serialize_project_list_result(const ProjectListResult& result);
// {"affectedProjects","archivedScansDeleted","vacuumed"}
[[nodiscard]] std::string serialize_database_cleanup_result(const DatabaseCleanupResult& result);

template <>
struct RecordDescription<CreateProjectInput> {
  static const RecordDesc<CreateProjectInput>& get();
};

template <>
struct RecordDescription<ListProjectsQuery> {
  static const RecordDesc<ListProjectsQuery>& get();
};

}  // namespace veldcrawl::codecs
