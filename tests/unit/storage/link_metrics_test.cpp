/*
 * Checks PageRank scores and connected components on small graphs whose answers can mostly be
 * worked out by hand. Tables of cases run under SCOPED_TRACE, so a failure names its case. Where
 * scores must repeat exactly they are compared as raw 64-bit patterns through bits_of, which holds
 * compute_pagerank to one order of floating-point operations; where the edge order changes or a
 * sum is checked, a small tolerance is used instead.
 */
#include "storage/link_metrics.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace veldcrawl::storage {
namespace {

using Edges = std::vector<LinkGraphWeightedEdge>;

// Comparing patterns is stricter than == on doubles: 0.0 and -0.0 differ, and a NaN matches only a
// NaN with the same bits. A change in the last binary digit is enough to fail.
std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double value : values) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

struct PageRankCase {
  std::string name;
  std::uint64_t nodes;
  Edges edges;
  std::vector<double> scores;  // compared bit for bit
  std::size_t iterations;
};

// On a three-cycle, or on nodes without a usable edge, equal scores already are the answer, hence
// 1 iteration. For the edge 0 -> 1 the scores fit a damping of 0.85 with node 1's share spread
// over both nodes: s0 = 0.075 + 0.425 * s1 and s0 + s1 = 1 give s0 = 0.5 / 1.425 = 0.350877193.
TEST(PageRank, GivesTheExactScoresAndIterationCounts) {
  const std::vector<PageRankCase> cases = {
      {"no node", 0, {}, {}, 0},
      {"one node", 1, {}, {1.0}, 1},
      {"one edge of weight 1", 2, {{0, 1, 1.0}}, {0.35087719296865083, 0.6491228070313491}, 27},
      {"three-cycle", 3, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 0, 1.0}}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 1},
      {"edge of weight 0", 2, {{0, 1, 0.0}}, {0.5, 0.5}, 1},
      {"negative and NaN weights carry nothing",
       2,
       {{0, 1, -3.0}, {0, 1, std::numeric_limits<double>::quiet_NaN()}},
       {0.5, 0.5},
       1},
  };
  for (const PageRankCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRankResult result = compute_pagerank(c.nodes, c.edges);
    EXPECT_EQ(result.iterations, c.iterations);
    ASSERT_EQ(result.scores.size(), c.scores.size());
    EXPECT_EQ(bits_of(result.scores), bits_of(c.scores));
  }
}

TEST(PageRank, TwoNodeScoresMatchToNinePlaces) {
  const PageRankResult result = compute_pagerank(2, Edges{{0, 1, 1.0}});
  EXPECT_NEAR(result.scores[0], 0.350877193, 5e-10);
  EXPECT_NEAR(result.scores[1], 0.649122807, 5e-10);
}

// A graph whose scores still move after 40 iterations: a long chain into a sink that feeds back
// only through the dangling share converges slowly.
TEST(PageRank, StopsAfterFortyIterations) {
  Edges edges;
  const std::uint64_t n = 200;
  for (std::uint64_t i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1, 1.0});
  const PageRankResult forty = compute_pagerank(n, edges);
  EXPECT_EQ(forty.iterations, kPageRankMaxIterations);
  EXPECT_NEAR(std::accumulate(forty.scores.begin(), forty.scores.end(), 0.0), 1.0, 1e-9);
}

TEST(PageRank, WeightsSplitTheScoreAndSelfEdgesKeepIt) {
  // Node 0 sends three quarters of its share to 1 and one quarter to itself.
  const PageRankResult result = compute_pagerank(3, Edges{{0, 1, 3.0}, {0, 0, 1.0}, {2, 0, 2.0}});
  ASSERT_EQ(result.scores.size(), 3u);
  EXPECT_NEAR(std::accumulate(result.scores.begin(), result.scores.end(), 0.0), 1.0, 1e-12);
  // No edge enters node 2, so it gets only the share handed to all nodes, while node 1 also
  // receives from node 0.
  EXPECT_GT(result.scores[1], result.scores[2]);
  // Reversing the edge list changes nothing but the order of the sums.
  const PageRankResult reversed = compute_pagerank(3, Edges{{2, 0, 2.0}, {0, 0, 1.0}, {0, 1, 3.0}});
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(result.scores[i], reversed.scores[i], 1e-15);
}

TEST(PageRank, IsBitIdenticalAcrossRuns) {
  Edges edges;
  std::uint64_t state = 12345;
  const std::uint64_t n = 500;
  for (int i = 0; i < 3000; ++i) {
    // Unsigned overflow wraps by definition, so the fixed seed gives the same 3000 edges on every
    // platform. Weights run from 0 to 3.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    edges.push_back({(state >> 33) % n, (state >> 13) % n, static_cast<double>((state >> 5) % 4)});
  }
  const PageRankResult first = compute_pagerank(n, edges);
  const PageRankResult second = compute_pagerank(n, edges);
  EXPECT_EQ(first.iterations, second.iterations);
  EXPECT_EQ(bits_of(first.scores), bits_of(second.scores));
}

TEST(PageRank, IgnoresEdgesOutsideTheNodes) {
  // The edge to node 7 must stay out of node 0's weight total too: counted there, it would leave
  // node 1 only 1/6 of node 0's share.
  const PageRankResult result = compute_pagerank(2, Edges{{0, 1, 1.0}, {0, 7, 5.0}, {9, 1, 1.0}});
  EXPECT_EQ(bits_of(result.scores), bits_of({0.35087719296865083, 0.6491228070313491}));
}

struct ComponentCase {
  std::string name;
  std::uint64_t nodes;
  Edges edges;
  // One entry for each node, the component's number and then its size: {0, 2}, {1, 1}, {0, 2} puts
  // nodes 0 and 2 together and leaves node 1 alone.
  std::vector<LinkComponent> expected;
};

TEST(LinkComponents, NumberComponentsBySmallestNodeIgnoringDirectionAndWeight) {
  const std::vector<ComponentCase> cases = {
      {"no node", 0, {}, {}},
      {"one node", 1, {}, {{0, 1}}},
      {"nodes 0 and 2 linked, 1 alone", 3, {{0, 2, 1.0}}, {{0, 2}, {1, 1}, {0, 2}}},
      {"an edge 3 -> 0 joins node 0's component",
       4,
       {{1, 2, 1.0}, {3, 0, 1.0}},
       {{0, 2}, {1, 2}, {1, 2}, {0, 2}}},
      {"an all-nofollow edge still joins", 2, {{0, 1, 0.0}}, {{0, 2}, {0, 2}}},
      {"self-edges and repeated edges", 3, {{1, 1, 1.0}, {2, 1, 1.0}, {1, 2, 1.0}}, {{0, 1}, {1, 2}, {1, 2}}},
      {"a chain found breadth first",
       5,
       {{4, 3, 1.0}, {3, 2, 1.0}, {2, 0, 1.0}, {0, 1, 1.0}},
       {{0, 5}, {0, 5}, {0, 5}, {0, 5}, {0, 5}}},
      {"edges outside the nodes are ignored", 2, {{0, 5, 1.0}}, {{0, 1}, {1, 1}}},
  };
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_link_components(c.nodes, c.edges), c.expected);
  }
}

}  // namespace
}  // namespace veldcrawl::storage
