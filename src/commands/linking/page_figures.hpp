// The figures of every page row of one scan that the linking views derive their counts from:
// the row's own columns, its inlinks by placement group, its link-graph counts and PageRank and
// its site-structure key. Read once and kept under a stamp of the scan's page rows, link graph
// and structure rows, so that a list call filters, sorts and pages in memory instead of
// aggregating two million links again; settings and priorities are not part of them and are read
// by every call. The link counts come from the row the link-graph build keeps for the scan when
// the page rows are still those it counted, so that a new process reads one row instead of the
// scan's links.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"
#include "storage/link_figures.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::linking {

// Puts `items` in the order `order` gives (item k becomes the item at order[k]), in place, a cycle
// of the permutation at a time, so that the items are not copied to a second buffer; `order` is
// left as the identity.
template <typename T>
void permute_in_place(std::vector<T>& items, std::vector<std::uint32_t>& order) {
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(items[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    items[at] = std::move(held);
    order[at] = static_cast<std::uint32_t>(at);
  }
}

// A text kept in the figures' one buffer.
struct KeptText {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Row numbers by a text of their row, the first row of each text: one open-addressed table of
// the texts' views, so that filling it allocates once and a look-up hashes the text once.
class RowsByText {
 public:
  void reserve(std::size_t rows);
  // Keeps `row` under `text` unless a row is kept under it already.
  void add(std::string_view text, std::uint32_t row);
  [[nodiscard]] std::optional<std::uint32_t> find(std::string_view text) const;
  [[nodiscard]] std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }
  [[nodiscard]] bool empty() const { return used_ == 0; }

 private:
  // The text's hash is kept beside its view, so that a probe past another text compares the
  // hashes and reads that text only when they are equal.
  struct Slot {
    const char* data = nullptr;
    std::size_t hash = 0;
    std::uint32_t size = 0;
    std::uint32_t row = kEmpty;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  [[nodiscard]] std::size_t slot_of(std::string_view text, std::size_t hash) const;
  std::vector<Slot> slots_{};
  std::size_t used_ = 0;
};

// One `urls` row of the scan, with its link counts.
struct LinkingPageFigures : storage::RowLinkCounts {
  KeptText url_id{};
  KeptText url{};
  KeptText normalized_url{};
  KeptText title{};
  KeptText h1{};
  KeptText path_key{};
  std::int64_t status_code = 0;
  std::int64_t crawl_depth = 0;
  std::int64_t url_depth = 0;
  std::int64_t follow_inlinks = 0;   // of the page's graph node, 0 without one
  std::int64_t follow_outlinks = 0;  // of the page's graph node, 0 without one
  double pagerank = 0.0;             // of the page's graph node, 0 without one
  bool has_title = false;
  bool has_h1 = false;
  bool has_status_code = false;
  bool has_path_key = false;
  bool indexable = false;          // the stored value is not 0
  bool sitemap_indexable = false;  // found in a sitemap and indexable, both stored as 1
  bool html = false;               // no content type, an empty one, or one that contains "html"
  bool eligible = false;           // indexable 1, a 2xx status, HTML, read, its links its own
  bool unhealthy = false;          // an unhealthy link target: VELDCRAWL_UNHEALTHY_TARGET_OF
  bool read = true;                // its HTML was parsed: its own links are known
  // A redirect's row whose links are copies of its target row's (VELDCRAWL_COPIED_LINKS_ROW_OF):
  // none of them counts from it, so it has no outlinks of its own and is not eligible.
  bool copied_links = false;
};

// Whether a page that no read row of its scan gives a followed link (no followed source among the
// rows) has linkers that are unknown rather than none: the scan has `unread_pages` rows whose links
// are unknown, and any of them may link to it. With every row read, such a page is an orphan.
[[nodiscard]] constexpr bool linkers_unknown(std::int64_t unread_pages) { return unread_pages > 0; }

using storage::kLinkerContextual;
using storage::kLinkerInternal;
using storage::kLinkerSitewide;

// Every page row of one scan, never changed once read, in the order of their ids (the order the
// link graph numbers its nodes in and the structure rows are read in). What only some views need
// (the rows that link to each row, the rows in structure-key order, the rows in URL order) is
// derived on its first use, once, by whichever call asks first.
struct ScanLinkingFigures {
  ScanLinkingFigures();
  ScanLinkingFigures(ScanLinkingFigures&&) noexcept;
  ScanLinkingFigures& operator=(ScanLinkingFigures&&) noexcept;
  ~ScanLinkingFigures();

  std::string text{};
  std::vector<LinkingPageFigures> pages{};
  // The first row of each normalized URL.
  RowsByText by_normalized_url{};
  // The scan's internal links, from any source, to its unhealthy rows: a link counts once for each
  // unhealthy row of its target.
  std::int64_t unhealthy_target_links = 0;
  // The scan's rows that were not read: their links are unknown (linkers_unknown).
  std::int64_t unread_pages = 0;

  // The rows that link to row `row`: row << 3 | kLinkerContextual, kLinkerSitewide (a followed
  // link of any type from such a block) and kLinkerInternal (an internal link of any kind), in
  // row order. Held by the first row of each normalized URL.
  [[nodiscard]] std::span<const std::uint32_t> linkers_of(std::size_t row) const;

  // The eligible rows with a structure key, in the order of their keys (bytes, as SQLite's BINARY
  // compares them), so that the keys that begin with a section's key stand in one range.
  [[nodiscard]] std::span<const std::uint32_t> section_order() const;

  // For each row, its place among the rows ordered by URL (bytes, as SQLite's BINARY compares
  // them); rows of one URL share a place.
  [[nodiscard]] std::span<const std::uint32_t> url_ranks() const;

  [[nodiscard]] std::string_view view(KeptText kept) const { return {text.data() + kept.offset, kept.size}; }
  [[nodiscard]] const LinkingPageFigures* find(std::string_view normalized_url) const;
  // Roughly the memory the figures hold.
  [[nodiscard]] std::size_t bytes() const;

  // The linkers as the link counts give them: for each row, from `linker_start[k]` to
  // `linker_start[k + 1]`, in row order; with `row_of_node`, numbered by graph node instead (row
  // row_of_node[n] is node n) and held by each node, moved to the rows on first use.
  void set_linkers(std::vector<std::uint32_t> linker_start, std::vector<std::uint32_t> linkers,
                   std::vector<std::uint32_t> row_of_node = {});

 private:
  struct Derived;
  std::unique_ptr<Derived> derived_;
};

// `text` appended to `buffer`, and where it stands there.
[[nodiscard]] KeptText keep_text(std::string& buffer, std::string_view text);

// A page row's own columns, read from column `first` on in the page statement's order (id, URL,
// normalized URL, title, status code, indexable, crawl depth, URL depth, found in a sitemap and
// indexable), its texts appended to `text`: what the kept figures and the export's row-at-a-time
// pass both read of a page row.
[[nodiscard]] Result<void> read_page_columns(const storage::RowCursor& row, int first, std::string& text,
                                             LinkingPageFigures& page);

// A graph node's followed inlinks, followed outlinks and PageRank, read from column `first` on.
[[nodiscard]] Result<void> read_node_columns(const storage::RowCursor& row, int first, LinkingPageFigures& page);

// What the figures are kept under: the scan's page rows, its graph's status and build time and
// its structure rows.
struct LinkingFiguresStamp {
  storage::PageRowsStamp pages{};
  std::optional<std::string> graph_status{};
  std::optional<std::string> graph_built_at{};
  std::int64_t structure_rows = 0;
  std::int64_t structure_last_row = 0;
  friend bool operator==(const LinkingFiguresStamp&, const LinkingFiguresStamp&) = default;
};

[[nodiscard]] Result<LinkingFiguresStamp> read_linking_figures_stamp(storage::Executor& db,
                                                                     std::string_view scan_id);

// The statements the figures are read with, each bound to the scan id alone: the page rows, their
// graph nodes and their structure keys, and, unless the link counts kept beside the graph are
// current, the scan's links of every type in source order (a source's links stand together in the
// table, so this order reads it page by page).
[[nodiscard]] std::string_view linking_figures_page_statement();
[[nodiscard]] std::string_view linking_figures_node_statement();
[[nodiscard]] std::string_view linking_figures_structure_statement();
[[nodiscard]] std::string_view linking_figures_link_statement();

// Where the link counts of the figures come from: the row kept beside the link graph when it was
// counted under the page rows as they are now (else the links), or always the links.
enum class LinkCountSource { kept_when_current, links };

// The kept copy of the scan's figures when its stamp still matches, else null (nothing is read
// but the stamp).
[[nodiscard]] Result<std::shared_ptr<const ScanLinkingFigures>> kept_scan_linking_figures(
    storage::DatabasePool& pool, std::string_view scan_id);

// Reads the figures of a scan, without keeping them.
[[nodiscard]] Result<ScanLinkingFigures> read_scan_linking_figures(
    storage::Executor& db, std::string_view scan_id, LinkCountSource source = LinkCountSource::kept_when_current);

// The scan's figures: the kept copy when the stamp still matches, else read again and kept. The
// stamp is read before the rows, so that a copy is never older than its stamp.
[[nodiscard]] Result<std::shared_ptr<const ScanLinkingFigures>> scan_linking_figures(
    storage::DatabasePool& pool, std::string_view scan_id);

}  // namespace veldcrawl::commands::linking
