// The two in-memory computations over a scan's weighted, directed link graph: a weighted PageRank
// with damping factor 0.85, and the connected components of the graph taken as undirected.
//
// Both are pure: no input/output, no shared state, and the same input gives bit-identical output
// (every floating-point step runs in IEEE 754 double precision in a fixed order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veldcrawl::storage {

// One edge of the graph: node indexes below the node count, and a weight (the number of followed
// links). Self-edges are allowed; the list may be in any order.
struct LinkGraphWeightedEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

// The scores per node index, and how many iterations produced them (1 to 40; 0 for no node).
struct PageRankResult {
  std::vector<double> scores;
  std::size_t iterations = 0;
};

// The connected component of one node: consecutive ids from 0 in ascending order of each
// component's smallest node index, and the number of nodes in it.
struct LinkComponent {
  std::uint64_t component_id = 0;
  std::uint64_t component_size = 1;
  bool operator==(const LinkComponent&) const = default;
};

// What the build stores per node.
struct LinkGraphNodeMetrics {
  std::uint64_t node_index = 0;
  double pagerank = 0.0;
  std::uint64_t component_id = 0;
  std::uint64_t component_size = 1;
};

inline constexpr double kPageRankDamping = 0.85;
// 1 - 0.85 evaluated in double precision, which is not the double nearest to 0.15.
inline constexpr double kPageRankTeleport = 0.15000000000000002;
inline constexpr std::size_t kPageRankMaxIterations = 40;
inline constexpr double kPageRankTolerance = 1e-10;

// Weighted PageRank. Edges of weight 0, negative or NaN carry no score (their source counts as
// dangling unless it has other edges); nodes without positive out-weight spread their score over
// all nodes. Stops when the summed absolute change of an iteration is below 1e-10, or after 40
// iterations. Edges naming a node index not below `node_count` are ignored.
PageRankResult compute_pagerank(std::uint64_t node_count, std::span<const LinkGraphWeightedEdge> edges);

// Connected components of the undirected graph, every edge counting whatever its weight, found by
// breadth-first search from each unassigned node in ascending order. Edges naming a node index not
// below `node_count` are ignored.
std::vector<LinkComponent> compute_link_components(std::uint64_t node_count,
                                                   std::span<const LinkGraphWeightedEdge> edges);

}  // namespace veldcrawl::storage
