// The link graph of a scan: one node per stored URL row, one weighted edge per (source page,
// target page) pair joined by internal links, PageRank and connected components per node (see
// link_metrics.hpp), followed in- and out-link totals, and the roll-up of nodes and edges by
// cluster (the first segment of each URL's path). Always rebuilt from scratch from the scan's
// `urls` and `links` rows; the scan's `link_graph_meta` row says whether the stored graph is
// complete ("ready") or not ("building", "failed").
//
// The build writes in two transactions and several statements of their own, so readers trust the
// graph only when its status is "ready". Rebuilds of one scan are serialised inside the process:
// a second rebuild waits for the first and then builds from the rows as they are then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// Nodes and metric rows are written in multi-row INSERT statements of at most this many rows.
inline constexpr std::size_t kLinkGraphRowsPerInsert = 180;

enum class LinkGraphStatus { building, ready, failed };

// "building", "ready" or "failed", as stored in `link_graph_meta`.status.
std::string_view link_graph_status_text(LinkGraphStatus status);

// How long one step of a build took.
struct LinkGraphStepTime {
  std::string_view step;
  double seconds = 0.0;
};

// What one build produced, for the developer tools and the benchmark.
struct LinkGraphBuildStats {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::size_t pagerank_iterations = 0;
  std::vector<LinkGraphStepTime> steps;  // in the order the build ran them
};

// Records "building", runs build_link_graph, and records "ready" (returning that write's result)
// or "failed" with the build's error text (returning the build's error; the outcome of the
// "failed" write is not reported). When the "building" write fails, its error is returned and no
// graph table is touched. Holds the scan's link-graph lock for the whole run. `stats`, when given,
// receives the build's figures.
Result<void> rebuild_link_graph(DatabasePool& pool, std::string_view scan_id,
                                LinkGraphBuildStats* stats = nullptr);

// Rebuilds the scan's graph unless its status is "ready"; the check is made under the scan's
// link-graph lock, so two first readers build once.
Result<void> ensure_link_graph(DatabasePool& pool, std::string_view scan_id);

// Upserts the scan's `link_graph_meta` row: version 1, the status, the current time and the error
// text (or NULL). One statement on the pool, outside any transaction.
Result<void> set_link_graph_status(DatabasePool& pool, std::string_view scan_id, LinkGraphStatus status,
                                   std::optional<std::string_view> error = std::nullopt);

// Replaces the scan's graph tables from its `urls` and `links` rows; does not touch
// `link_graph_meta` and takes no lock (callers go through rebuild_link_graph). Stops at the first
// failing step with the database's error text: a failure in the first transaction leaves the
// previous graph, one in the metric transaction leaves the new nodes with their default metrics.
Result<void> build_link_graph(DatabasePool& pool, std::string_view scan_id,
                              LinkGraphBuildStats* stats = nullptr);

// The cluster of a URL: "/" + the first non-empty segment of its path + "/", spelled as the WHATWG
// URL parser leaves it; "/" for the root, for a URL without a hierarchical path and for a text
// that is not an absolute URL.
std::string link_cluster_key(std::string_view url);

}  // namespace veldcrawl::storage
