// The site-structure tree of a scan: the folders of its URL paths ("/", "/blog/", "/blog/2024/",
// ...) with roll-up counters (URL rows at or below the folder, indexable ones, issues by severity,
// status-code classes), and the own folder and its depth of every URL row. Rebuilt from scratch
// from the scan's `urls` and `issues` rows, both tables replaced in one transaction.
//
// Rebuilds of one scan are serialised inside the process; a second one waits and then builds from
// the rows as they are then, so the last commit holds the latest read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

inline constexpr std::string_view kStructureRootKey = "/";
inline constexpr std::string_view kStructureRootLabel = "Homepage";

// One folder of the tree, as stored in `site_structure_nodes`.
struct SiteStructureNode {
  std::string label;
  std::string node_key;
  std::optional<std::string> parent_key;
  std::int64_t depth = 0;
  std::int64_t total_urls = 0;
  std::int64_t indexable_urls = 0;
  std::int64_t issue_count = 0;
  std::int64_t critical_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t notice_count = 0;
  std::int64_t status_2xx_count = 0;
  std::int64_t status_3xx_count = 0;
  std::int64_t status_4xx_count = 0;
  std::int64_t status_5xx_count = 0;
  std::int64_t status_other_count = 0;
  std::int64_t direct_url_count = 0;
};

// The own folder of one URL row, as stored in `url_structure_urls`.
struct UrlStructurePath {
  std::string url_id;
  std::string path_key;
  std::int64_t path_depth = 0;
};

// The display label, parent and depth of a node key.
struct StructureNodeLabel {
  std::string label;
  std::optional<std::string> parent_key;
  std::int64_t depth = 0;
  bool operator==(const StructureNodeLabel&) const = default;
};

// Replaces the scan's tree: one grouped read of the URL rows with their issue counts, the
// aggregation in memory, then the deletes and one insert per node and per URL in one transaction.
// Holds the scan's structure lock for the whole run. Errors are the database's texts; a failure
// leaves the previous tree.
Result<void> rebuild_site_structure(DatabasePool& pool, std::string_view scan_id);

// Builds the scan's tree when it has no node yet; the check is made under the scan's structure
// lock, so two first views build once.
Result<void> ensure_site_structure(DatabasePool& pool, std::string_view scan_id);

// The node keys from the root down to the URL's own folder: "/" and then one key per path segment
// that is neither empty nor white space, spelled as the WHATWG URL parser leaves it. ["/"] for a
// text that is not an absolute URL or a URL without a hierarchical path.
std::vector<std::string> structure_path_keys(std::string_view url);

// "Homepage", no parent and depth 0 for "/"; otherwise the last segment, the key without it and
// the number of segments ("Other", "/" and 0 for a key without segments).
StructureNodeLabel structure_node_label(std::string_view key);

}  // namespace veldcrawl::storage
