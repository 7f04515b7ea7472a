// Up to ten pages of a scan that should give a target page a contextual link, scored on shared
// keyword terms, the URL section, PageRank, depth and outgoing links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/linking_queries.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

inline constexpr std::size_t kMaxDonorCandidates = 500;
inline constexpr std::size_t kMaxDonorRecommendations = 10;

struct LinkDonorRecommendation {
  std::string url_id{};
  std::string url{};
  std::optional<std::string> title{};
  std::int64_t score = 0;
  std::vector<std::string> reasons{};
  std::vector<std::string> matched_terms{};
  bool has_sitewide_link = false;
};

// One row of the candidate statement, in its order (PageRank descending, then normalized URL).
struct DonorCandidate {
  std::string id{}, url{}, normalized_url{};
  std::optional<std::string> title{}, h1{};
  std::int64_t depth = 0;
  double pagerank = 0.0;
  std::int64_t outlinks = 0;
  bool has_sitewide = false;
};

// The candidate statement: its parameters are the target's normalized URL, the scan id, the
// target id and the target's normalized URL again. The tests run it; the command answers from one
// range of the target's incoming links, or from the scan's kept figures when they are current.
std::string_view donor_candidate_statement();

// The donors of a target (its normalized URL, title and h1) among the candidates, scored,
// ordered and cut to ten.
std::vector<LinkDonorRecommendation> score_link_donors(std::string_view target_url,
                                                       const std::optional<std::string>& target_title,
                                                       const std::optional<std::string>& target_h1,
                                                       const std::vector<DonorCandidate>& candidates);

// The next piece of `lowered` at or after `pos` that is kept as a term (4 or more characters, no
// stop word), advancing `pos` past it; nullopt at the end.
std::optional<std::string> next_keyword_term(std::string_view lowered, std::size_t& pos);

// The distinct kept pieces of the lower-cased text, in byte order.
std::vector<std::string> extract_keyword_terms(std::string_view text);

// The first path segment after the host, with its case and any query or fragment; "" for none.
std::string url_section_key(std::string_view url);

// "Page not found" when the scan has no such page; "[]" replies as an empty list.
Result<std::vector<LinkDonorRecommendation>> list_link_donor_recommendations(storage::DatabasePool& pool,
                                                                             const codecs::LinkingPageQuery& query);

std::string serialize_donor_recommendations(const std::vector<LinkDonorRecommendation>& donors);

}  // namespace veldcrawl::commands::linking
