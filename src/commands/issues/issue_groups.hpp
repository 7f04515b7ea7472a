// A scan's issues grouped by type, severity and title, with the number of issues and of distinct
// pages in each group: most severe first, then the largest, then by title.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::issues {

struct IssueGroup {
  std::string issue_type{};
  std::string severity{};
  std::string title{};
  std::int64_t count = 0;
  std::int64_t affected_url_count = 0;  // an issue without a page counts as one page of its own
};

// Every group of the scan's issues, whatever their status, in the order: critical, warning, any
// other severity; count descending; title, issue type and severity ascending in byte order.
[[nodiscard]] Result<std::vector<IssueGroup>> list_issue_groups(storage::Executor& db,
                                                                std::string_view scan_id);

// The JSON array of the groups, in order.
[[nodiscard]] std::string serialize_issue_groups(std::span<const IssueGroup> groups);

// The name the reply of a finished scan is kept under among the scan's figures (the crawl's end
// step and a merged recrawl keep it; the first write to the scan's pages or issues drops it).
inline constexpr std::string_view kIssueGroupsFigure = "issue_groups";

// The reply of `list_issue_groups` computed from the scan's issues: what is kept.
[[nodiscard]] Result<std::string> compute_issue_groups_reply(storage::Executor& db, std::string_view scan_id);

// The reply of `list_issue_groups`: the kept text of the scan when there is one, else computed.
[[nodiscard]] Result<std::string> issue_groups_reply(storage::Executor& db, std::string_view scan_id);

}  // namespace veldcrawl::commands::issues
