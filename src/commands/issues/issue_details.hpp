// One issue opened in the issue view: the issue record, six facts of its page as label and value
// texts, the page's first 25 resources in document order and the page's recorded redirect hops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/issues/issue_record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::issues {

inline constexpr std::size_t kIssueDetailsResourceLimit = 25;

struct IssueUrlField {
  std::string label{};
  std::string value{};
};

struct IssueRelatedResource {
  std::string resource_url{};  // the normalized address where there is one
  std::string resource_type{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
};

struct IssueRedirectHop {
  std::int64_t hop_index = 0;
  std::string hop_url{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> location{};
  std::optional<std::string> final_url{};
  bool is_loop = false;
};

struct IssueDetails {
  IssueRecord issue{};
  std::array<IssueUrlField, 6> url_fields{};
  std::vector<IssueRelatedResource> related_resources{};
  std::vector<IssueRedirectHop> redirect_chain{};
};

// The issue `issue_id` (bound as sent) with its page's facts, or "Issue not found". The page facts
// come from the issue's own row: indexability status, found in sitemap ("Yes" only for 1), sitemap
// source, resource total size, redirect chain length ("0" when absent) and AMP URL, the texts shown
// trimmed or as the em dash. Resources and hops are read only for an issue that names a page:
// resources by DOM position, then id (at most 25), hops by index.
[[nodiscard]] Result<IssueDetails> load_issue_details(storage::Executor& db, std::string_view issue_id);

// {"issue","urlFields","relatedResources","redirectChain"}.
[[nodiscard]] std::string serialize_issue_details(const IssueDetails& details);

}  // namespace veldcrawl::commands::issues
