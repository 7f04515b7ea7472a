// Each HTML page's linking figures in one scan: inlinks by placement group, followed outlinks and
// PageRank from the link graph, priorities, the change against a baseline scan and the diagnostic;
// derived from the scan's kept figures (page_figures.hpp) and filtered, sorted and paged in memory
// with the semantics of the page statement below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/linking_queries.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

inline constexpr std::int64_t kDefaultLinkingPageLimit = 50;
inline constexpr std::int64_t kMaxLinkingPageLimit = 200;

struct LinkingPageMetrics {
  std::string url_id{};
  std::string url{};
  std::string normalized_url{};
  std::optional<std::string> title{};
  std::optional<std::int64_t> status_code{};
  bool indexable = false;
  std::int64_t crawl_depth = 0;
  std::int64_t url_depth = 0;
  std::string priority{};
  std::string auto_priority{};
  std::int64_t contextual_inlinks = 0;
  std::int64_t sitewide_inlinks = 0;
  std::int64_t unknown_inlinks = 0;
  std::int64_t total_inlinks = 0;
  std::int64_t outgoing_urls = 0;
  double pagerank = 0.0;
  std::string diagnostic{};
  std::int64_t contextual_delta = 0;
  std::int64_t sitewide_delta = 0;
  std::int64_t depth_delta = 0;
  double pagerank_delta = 0.0;
};

struct LinkingPageListResult {
  std::vector<LinkingPageMetrics> items{};
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  std::string scan_id{};
  std::optional<std::string> baseline_scan_id{};
};

// Rebuilds the scan's link graph unless it is "ready"; the check and the rebuild run under the
// graph's per-scan lock, so two first readers build once.
Result<void> ensure_link_graph_ready(storage::DatabasePool& pool, std::string_view scan_id);

// A page's stored priority; a stored text other than "important" and "key" reads as normal.
enum class Priority : std::uint8_t { normal, important, key };

// Texts hashed as views, so that a map keyed by strings is looked up by a view without a copy.
struct TextHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The project's stored priorities by normalized URL.
using StoredPriorities = std::unordered_map<std::string, Priority, TextHash, std::equal_to<>>;
Result<StoredPriorities> load_stored_priorities(storage::Executor& db, std::string_view project_id);

// Trimmed, with a leading and a trailing "/": blog, /blog and /blog/ give /blog/, "" gives "/".
std::string normalize_section_path_key(std::string_view key);

// The text after "url:".
std::string_view strip_url_view_prefix(std::string_view smart_view);

// The limit (50 when absent, else 1..200) and offset (0 unless positive) a list uses.
std::int64_t linking_page_limit(const std::optional<std::int64_t>& limit);
std::int64_t linking_page_offset(const std::optional<std::int64_t>& offset);

// The page statement, one row per HTML page of the scan, whose answers the in-memory list gives
// (the tests and the benchmark's floor run it); its parameters, in order: project id
// (automatic priority), project id (effective priority), min contextual donors, max recommended
// depth, project id (stored priority), baseline scan id (the empty text without one), current scan.
std::string linking_page_statement();

Result<LinkingPageListResult> query_linking_pages(storage::DatabasePool& pool,
                                                  const codecs::LinkingPageListQuery& query);

// Every page the query's filters select, in its order, read in one pass; the limit and offset
// are not used.
Result<void> for_each_linking_page(storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query,
                                   const std::function<Result<void>(LinkingPageMetrics&&)>& each);

Result<LinkingPageMetrics> read_linking_page_row(const storage::Row& row);

void serialize_linking_page(const LinkingPageMetrics& page, std::string& out);

}  // namespace veldcrawl::commands::linking
