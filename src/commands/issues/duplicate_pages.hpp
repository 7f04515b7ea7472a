// The pages of a duplicate issue's group: every page of the issue's scan that shares the issue
// page's title, meta description or H1 key, or, for duplicate content, its body-text hash among
// indexable 2xx pages of 50 words or more; in normalized URL order, the issue's own page marked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::issues {

inline constexpr std::string_view kNotDuplicateGroupIssue = "Issue is not a duplicate group issue.";

// The columns of one duplicate family and the issue page's key, trimmed of white space.
struct DuplicateGroup {
  std::string key_value{};
  std::string_view key_column{};
  std::string_view key_index{};  // the (scan_id, key) index the pages are read through
  std::string_view value_column{};
  std::string_view length_column{};
  std::string_view content_filter{};  // empty for the three key families
};

struct DuplicatePage {
  std::string url_id{};
  std::string url{};
  std::string normalized_url{};
  std::optional<std::string> title{};
  std::optional<std::int64_t> status_code{};
  std::int64_t word_count = 0;
  std::optional<std::string> duplicate_value{};
  std::optional<std::int64_t> duplicate_value_length{};
  bool is_current_issue_url = false;
};

// The four duplicate issue types, in the order of their families.
[[nodiscard]] std::span<const std::string_view> duplicate_issue_types();

// The group of an issue of `issue_type` whose lookup row holds the page's four key columns
// (text_hash, title_key, meta_description_key, h1_key); nothing for another type or a key that is
// NULL or blank.
[[nodiscard]] std::optional<DuplicateGroup> duplicate_group_key(const storage::Row& row,
                                                                std::string_view issue_type);

// The pages statement of a group, bound with the scan id and the key. It names the key's index:
// left to itself the planner may walk the scan's URL index to save the sort (without statistics)
// or the status index (with them), reading every page of the scan for a group of a few.
[[nodiscard]] std::string duplicate_pages_sql(const DuplicateGroup& group);

// The group of the issue `issue_id` (bound as sent): "Issue not found", or kNotDuplicateGroupIssue
// for an issue outside the four families or without a key.
[[nodiscard]] Result<std::vector<DuplicatePage>> list_duplicate_content_pages(storage::Executor& db,
                                                                              std::string_view issue_id);

// The JSON array of the pages, in order.
[[nodiscard]] std::string serialize_duplicate_pages(std::span<const DuplicatePage> pages);

}  // namespace veldcrawl::commands::issues
