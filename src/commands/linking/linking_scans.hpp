// The scans a project's linking views may show, and the current and baseline scan of a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

// How many of a project's newest eligible scans a request may name.
inline constexpr std::size_t kLinkingScanCandidates = 20;

struct LinkingScanEntry {
  std::string scan_id{};
  std::optional<std::string> finished_at{};
  std::int64_t total_crawled = 0;
};

struct LinkingScanPair {
  std::string current_scan_id{};
  std::optional<std::string> baseline_scan_id{};
  bool operator==(const LinkingScanPair&) const = default;
};

// Every completed scan of the project that is not a selected-URL recrawl, newest first.
Result<std::vector<LinkingScanEntry>> list_internal_linking_scans(storage::DatabasePool& pool,
                                                                  std::string_view project_id);
std::string serialize_linking_scans(const std::vector<LinkingScanEntry>& scans);

// The pair of a request, or nullopt when the project has no eligible scan. A given id must be
// among the 20 newest eligible scans; a missing baseline is the scan after the current one.
Result<std::optional<LinkingScanPair>> resolve_linking_scan_pair(storage::DatabasePool& pool,
                                                                 std::string_view project_id,
                                                                 const std::optional<std::string>& scan_id,
                                                                 const std::optional<std::string>& baseline_scan_id);

}  // namespace veldcrawl::commands::linking
