#include "storage/link_metrics.hpp"

#include <algorithm>
#include <cmath>

namespace veldcrawl::storage {

static_assert(1.0 - kPageRankDamping == kPageRankTeleport);

namespace {

bool names_nodes(const LinkGraphWeightedEdge& edge, std::uint64_t node_count) {
  return edge.source < node_count && edge.target < node_count;
}

// `weight > 0` is false for NaN too.
bool carries_score(const LinkGraphWeightedEdge& edge, std::uint64_t node_count) {
  return edge.weight > 0.0 && names_nodes(edge, node_count);
}

}  // namespace

PageRankResult compute_pagerank(std::uint64_t node_count, std::span<const LinkGraphWeightedEdge> edges) {
  PageRankResult result;
  if (node_count == 0) return result;
  const auto n = static_cast<std::size_t>(node_count);
  const double count = static_cast<double>(node_count);

  std::vector<double> out(n, 0.0);
  for (const LinkGraphWeightedEdge& edge : edges) {
    if (carries_score(edge, node_count)) out[edge.source] += edge.weight;
  }

  std::vector<double> score(n, 1.0 / count);
  std::vector<double> next(n, 0.0);
  for (std::size_t iteration = 1; iteration <= kPageRankMaxIterations; ++iteration) {
    // Every sum runs in ascending node order, or in edge-list order, so that the result is the
    // same bit for bit on every run.
    double dangling = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i] == 0.0) dangling += score[i];
    }
    const double base = (dangling * kPageRankDamping) / count + kPageRankTeleport / count;
    std::fill(next.begin(), next.end(), base);
    for (const LinkGraphWeightedEdge& edge : edges) {
      if (!carries_score(edge, node_count)) continue;
      next[edge.target] =
          (edge.weight * (score[edge.source] * kPageRankDamping)) / out[edge.source] + next[edge.target];
    }
    double change = 0.0;
    for (std::size_t i = 0; i < n; ++i) change += std::fabs(next[i] - score[i]);
    score.swap(next);
    result.iterations = iteration;
    if (change < kPageRankTolerance) break;
  }
  result.scores = std::move(score);
  return result;
}

std::vector<LinkComponent> compute_link_components(std::uint64_t node_count,
                                                   std::span<const LinkGraphWeightedEdge> edges) {
  const auto n = static_cast<std::size_t>(node_count);
  // Neighbour lists in one flat array: each node's entries in the order the edges add them (for
  // each edge, the target to the source's list, then the source to the target's list).
  std::vector<std::size_t> offsets(n + 1, 0);
  for (const LinkGraphWeightedEdge& edge : edges) {
    if (!names_nodes(edge, node_count)) continue;
    ++offsets[edge.source + 1];
    ++offsets[edge.target + 1];
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::size_t> neighbours(offsets[n]);
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  for (const LinkGraphWeightedEdge& edge : edges) {
    if (!names_nodes(edge, node_count)) continue;
    neighbours[fill[edge.source]++] = edge.target;
    neighbours[fill[edge.target]++] = edge.source;
  }

  std::vector<LinkComponent> components(n);
  std::vector<bool> assigned(n, false);
  // One first-in-first-out queue for all searches; a component's members are the entries it added,
  // in the order they were taken from the front.
  std::vector<std::size_t> queue;
  queue.reserve(n);
  std::uint64_t next_id = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (assigned[start]) continue;
    const std::size_t first_member = queue.size();
    assigned[start] = true;
    components[start].component_id = next_id;
    queue.push_back(start);
    for (std::size_t front = first_member; front < queue.size(); ++front) {
      const std::size_t node = queue[front];
      for (std::size_t k = offsets[node]; k < offsets[node + 1]; ++k) {
        const std::size_t neighbour = neighbours[k];
        if (assigned[neighbour]) continue;
        assigned[neighbour] = true;
        components[neighbour].component_id = next_id;
        queue.push_back(neighbour);
      }
    }
    const auto size = static_cast<std::uint64_t>(queue.size() - first_member);
    for (std::size_t k = first_member; k < queue.size(); ++k) components[queue[k]].component_size = size;
    ++next_id;
  }
  return components;
}

}  // namespace veldcrawl::storage
