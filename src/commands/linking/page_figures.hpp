// The figures of every page row of one scan that the linking views derive their counts from:
// the row's own columns, its inlinks by placement group, its link-graph counts and PageRank and
// its site-structure key. Read once and kept under a stamp of the scan's page rows, link graph
// and structure rows, so that a list call filters, sorts and pages in memory instead of
// aggregating two million links again; settings and priorities are not part of them and are read
// by every call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "commands/results/scan_stamp.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

// SQLite's LIKE without ESCAPE, as the database answers it with its default settings: "%" matches
// any run of characters, "_" exactly one character (a UTF-8 lead byte with its continuation
// bytes), ASCII letters match without regard to case and every other byte only itself. Like
// SQLite, both texts end at their first NUL byte.
[[nodiscard]] bool sqlite_like(std::string_view pattern, std::string_view text);

// A text kept in the figures' one buffer.
struct KeptText {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// One `urls` row of the scan.
struct LinkingPageFigures {
  KeptText url_id{};
  KeptText url{};
  KeptText normalized_url{};
  KeptText title{};
  KeptText path_key{};
  std::int64_t status_code = 0;
  std::int64_t crawl_depth = 0;
  std::int64_t url_depth = 0;
  std::int64_t follow_inlinks = 0;   // of the page's graph node, 0 without one
  std::int64_t follow_outlinks = 0;  // of the page's graph node, 0 without one
  double pagerank = 0.0;             // of the page's graph node, 0 without one
  // Distinct source pages of the scan's internal links to the row's normalized URL: followed by
  // placement group, and all of them.
  std::int32_t contextual_inlinks = 0;
  std::int32_t sitewide_inlinks = 0;
  std::int32_t unknown_inlinks = 0;
  std::int32_t total_inlinks = 0;
  // The internal link rows to the row's normalized URL, followed (`nofollow` 0) and not (1).
  std::int32_t follow_links = 0;
  std::int32_t nofollow_links = 0;
  bool has_title = false;
  bool has_status_code = false;
  bool has_path_key = false;
  bool indexable = false;          // the stored value is not 0
  bool sitemap_indexable = false;  // found in a sitemap and indexable, both stored as 1
  bool html = false;               // no content type, an empty one, or one that contains "html"
};

// Every page row of one scan, never changed once read.
struct ScanLinkingFigures {
  std::string text{};
  std::vector<LinkingPageFigures> pages{};
  // The first row of each normalized URL.
  std::unordered_map<std::string_view, std::uint32_t> by_normalized_url{};

  [[nodiscard]] std::string_view view(KeptText kept) const { return {text.data() + kept.offset, kept.size}; }
  [[nodiscard]] const LinkingPageFigures* find(std::string_view normalized_url) const;
  // Roughly the memory the figures hold.
  [[nodiscard]] std::size_t bytes() const;
};

// What the figures are kept under: the scan's page rows, its graph's status and build time and
// its structure rows.
struct LinkingFiguresStamp {
  results::ScanRowsStamp pages{};
  std::optional<std::string> graph_status{};
  std::optional<std::string> graph_built_at{};
  std::int64_t structure_rows = 0;
  std::int64_t structure_last_row = 0;
  friend bool operator==(const LinkingFiguresStamp&, const LinkingFiguresStamp&) = default;
};

[[nodiscard]] Result<LinkingFiguresStamp> read_linking_figures_stamp(storage::Executor& db,
                                                                     std::string_view scan_id);

// The two statements the figures are read with, each bound to the scan id alone: the page rows
// with their graph node and structure key, and the scan's internal links in source order (a
// source's links stand together in the table, so this order reads it page by page).
[[nodiscard]] std::string_view linking_figures_page_statement();
[[nodiscard]] std::string_view linking_figures_link_statement();

// Reads the figures of a scan, without keeping them.
[[nodiscard]] Result<ScanLinkingFigures> read_scan_linking_figures(storage::Executor& db,
                                                                   std::string_view scan_id);

// The scan's figures: the kept copy when the stamp still matches, else read again and kept. The
// stamp is read before the rows, so that a copy is never older than its stamp.
[[nodiscard]] Result<std::shared_ptr<const ScanLinkingFigures>> scan_linking_figures(
    storage::DatabasePool& pool, std::string_view scan_id);

}  // namespace veldcrawl::commands::linking
