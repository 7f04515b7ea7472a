#include "commands/linking/page_figures.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <mutex>

#include "commands/results/kept_copies.hpp"
#include "storage/page_reading.hpp"
#include "storage/redirected_rows.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::linking {

using storage::Value;

void RowsByText::reserve(std::size_t rows) {
  // At most half the slots used, so that a probe ends after a slot or two.
  std::size_t size = 16;
  while (size < 2 * rows) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  for (const Slot& slot : old) {
    if (slot.row != kEmpty) slots_[slot_of({slot.data, slot.size}, slot.hash)] = slot;
  }
}

std::size_t RowsByText::slot_of(std::string_view text, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].row != kEmpty &&
         (slots_[at].hash != hash || std::string_view(slots_[at].data, slots_[at].size) != text)) {
    at = (at + 1) & mask;
  }
  return at;
}

void RowsByText::add(std::string_view text, std::uint32_t row) {
  if (2 * (used_ + 1) > slots_.size()) reserve(2 * (used_ + 1));
  const std::size_t hash = std::hash<std::string_view>{}(text);
  Slot& slot = slots_[slot_of(text, hash)];
  if (slot.row != kEmpty) return;
  slot = {text.data(), hash, static_cast<std::uint32_t>(text.size()), row};
  ++used_;
}

std::optional<std::uint32_t> RowsByText::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(text, std::hash<std::string_view>{}(text))];
  return slot.row == kEmpty ? std::nullopt : std::optional<std::uint32_t>(slot.row);
}

namespace {

// The rows 0 to `rows` - 1 in the byte order of a text of each (as std::string_view and SQLite's
// BINARY compare), rows of equal texts in row order, and for each place whether its text is the
// one before it: a radix sort from the first byte on, sixteen bytes a pass. Each pass reads the
// next sixteen bytes of the rows whose texts agree so far into their entries and sorts those by
// them, so that the texts are read once a pass instead of at every comparison, and rows set apart
// by their first bytes are not read again.
struct TextOrder {
  std::vector<std::uint32_t> rows{};
  std::vector<std::uint8_t> same_as_before{};
};

template <typename TextOf>
TextOrder rows_in_text_order(std::size_t rows, const TextOf& text_of) {
  constexpr std::size_t kKeyBytes = 16;
  struct Keyed {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t row;
    bool operator<(const Keyed& other) const { return high != other.high ? high < other.high : low < other.low; }
    bool same_key(const Keyed& other) const { return high == other.high && low == other.low; }
  };
  // Big-endian, a text that ends padded with zero bytes: keys order as their bytes do.
  const auto key_at = [](std::string_view text, std::size_t from) {
    std::uint64_t key = 0;
    for (std::size_t at = from; at < from + 8; ++at) key = key << 8 | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
    return key;
  };
  std::vector<Keyed> keyed(rows);
  for (std::size_t k = 0; k < rows; ++k) keyed[k] = {0, 0, static_cast<std::uint32_t>(k)};
  TextOrder order;
  order.same_as_before.assign(rows, 0);
  struct Range {
    std::size_t begin, end, depth;
  };
  std::vector<Range> ranges;
  if (rows > 1) ranges.push_back({0, rows, 0});
  while (!ranges.empty()) {
    const Range range = ranges.back();
    ranges.pop_back();
    for (std::size_t k = range.begin; k < range.end; ++k) {
      const std::string_view text = text_of(keyed[k].row);
      keyed[k].high = key_at(text, range.depth);
      keyed[k].low = key_at(text, range.depth + 8);
    }
    const auto begin = keyed.begin() + static_cast<std::ptrdiff_t>(range.begin);
    const auto end = keyed.begin() + static_cast<std::ptrdiff_t>(range.end);
    std::sort(begin, end);
    for (auto run = begin; run != end;) {
      const auto run_end = std::find_if(run, end, [&](const Keyed& entry) { return !entry.same_key(*run); });
      if (run_end - run > 1) {
        const bool longer = std::any_of(
            run, run_end, [&](const Keyed& entry) { return text_of(entry.row).size() > range.depth + kKeyBytes; });
        if (longer) {
          ranges.push_back({static_cast<std::size_t>(run - keyed.begin()),
                            static_cast<std::size_t>(run_end - keyed.begin()), range.depth + kKeyBytes});
        } else {
          // The texts end here and agree up to their ends: the shorter first, equal ones by row.
          std::sort(run, run_end, [&](const Keyed& a, const Keyed& b) {
            const std::size_t size_a = text_of(a.row).size(), size_b = text_of(b.row).size();
            return size_a != size_b ? size_a < size_b : a.row < b.row;
          });
          for (auto at = run + 1; at != run_end; ++at) {
            order.same_as_before[static_cast<std::size_t>(at - keyed.begin())] =
                text_of(at->row).size() == text_of((at - 1)->row).size() ? 1 : 0;
          }
        }
      }
      run = run_end;
    }
  }
  order.rows.resize(rows);
  for (std::size_t k = 0; k < rows; ++k) order.rows[k] = keyed[k].row;
  return order;
}

}  // namespace

struct ScanLinkingFigures::Derived {
  mutable std::once_flag linkers_moved;
  mutable std::once_flag sections_sorted;
  mutable std::once_flag urls_ranked;
  // The linkers by row, and until they are moved to the rows, by graph node.
  std::vector<std::uint32_t> linker_start{};
  std::vector<std::uint32_t> linkers{};
  std::vector<std::uint32_t> row_of_node{};
  std::vector<std::uint32_t> section_order{};
  std::vector<std::uint32_t> url_ranks{};
};

ScanLinkingFigures::ScanLinkingFigures() : derived_(std::make_unique<Derived>()) {}
ScanLinkingFigures::ScanLinkingFigures(ScanLinkingFigures&&) noexcept = default;
ScanLinkingFigures& ScanLinkingFigures::operator=(ScanLinkingFigures&&) noexcept = default;
ScanLinkingFigures::~ScanLinkingFigures() = default;

const LinkingPageFigures* ScanLinkingFigures::find(std::string_view normalized_url) const {
  const auto found = by_normalized_url.find(normalized_url);
  return found ? &pages[*found] : nullptr;
}

void ScanLinkingFigures::set_linkers(std::vector<std::uint32_t> linker_start, std::vector<std::uint32_t> linkers,
                                     std::vector<std::uint32_t> row_of_node) {
  derived_->linker_start = std::move(linker_start);
  derived_->linkers = std::move(linkers);
  derived_->row_of_node = std::move(row_of_node);
}

std::span<const std::uint32_t> ScanLinkingFigures::linkers_of(std::size_t row) const {
  Derived& derived = *derived_;
  std::call_once(derived.linkers_moved, [&] {
    if (derived.row_of_node.empty()) return;
    // Node n's linkers go to the first row of its normalized URL, each linker renumbered by row.
    const std::size_t rows = pages.size();
    const std::vector<std::uint32_t>& row_of_node = derived.row_of_node;
    const std::vector<std::uint32_t>& node_start = derived.linker_start;
    const std::vector<std::uint32_t>& node_linkers = derived.linkers;
    std::vector<std::uint32_t> holder(rows, 0);
    std::vector<std::uint32_t> start(rows + 1, 0);
    for (std::size_t n = 0; n < rows; ++n) {
      const std::uint32_t size = node_start[n + 1] - node_start[n];
      if (size == 0) continue;
      const LinkingPageFigures& page = pages[row_of_node[n]];
      holder[n] = static_cast<std::uint32_t>(find(view(page.normalized_url)) - pages.data());
      start[holder[n] + 1] += size;
    }
    for (std::size_t k = 0; k < rows; ++k) start[k + 1] += start[k];
    std::vector<std::uint32_t> linkers(node_linkers.size(), 0);
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    bool in_order = true;
    for (std::size_t n = 0; n < rows; ++n) {
      for (std::uint32_t at = node_start[n]; at < node_start[n + 1]; ++at) {
        const std::uint32_t linker = node_linkers[at];
        const std::uint32_t renumbered = row_of_node[linker >> 3] << 3 | (linker & 7u);
        const std::uint32_t to = next[holder[n]]++;
        if (to > start[holder[n]] && linkers[to - 1] > renumbered) in_order = false;
        linkers[to] = renumbered;
      }
    }
    // Rows numbered as the nodes are keep each row's linkers in order.
    if (!in_order) {
      for (std::size_t k = 0; k < rows; ++k) std::sort(linkers.begin() + start[k], linkers.begin() + start[k + 1]);
    }
    derived.linker_start = std::move(start);
    derived.linkers = std::move(linkers);
    derived.row_of_node = {};
  });
  if (row + 1 >= derived.linker_start.size()) return {};
  return {derived.linkers.data() + derived.linker_start[row], derived.linkers.data() + derived.linker_start[row + 1]};
}

std::span<const std::uint32_t> ScanLinkingFigures::section_order() const {
  Derived& derived = *derived_;
  std::call_once(derived.sections_sorted, [&] {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t k = 0; k < pages.size(); ++k) {
      if (pages[k].eligible && pages[k].has_path_key) rows.push_back(k);
    }
    const auto order =
        rows_in_text_order(rows.size(), [&](std::size_t k) { return view(pages[rows[k]].path_key); });
    derived.section_order.resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) derived.section_order[k] = rows[order.rows[k]];
  });
  return derived.section_order;
}

std::span<const std::uint32_t> ScanLinkingFigures::url_ranks() const {
  Derived& derived = *derived_;
  std::call_once(derived.urls_ranked, [&] {
    const auto order = rows_in_text_order(pages.size(), [&](std::size_t k) { return view(pages[k].url); });
    derived.url_ranks.assign(pages.size(), 0);
    std::uint32_t rank = 0;
    for (std::size_t k = 0; k < order.rows.size(); ++k) {
      if (k > 0 && !order.same_as_before[k]) ++rank;
      derived.url_ranks[order.rows[k]] = rank;
    }
  });
  return derived.url_ranks;
}

std::size_t ScanLinkingFigures::bytes() const {
  const Derived& derived = *derived_;
  return sizeof(*this) + sizeof(Derived) + text.capacity() + pages.capacity() * sizeof(LinkingPageFigures) +
         (derived.linker_start.capacity() + derived.linkers.capacity() + derived.row_of_node.capacity() +
          derived.section_order.capacity() + derived.url_ranks.capacity()) *
             sizeof(std::uint32_t) +
         by_normalized_url.bytes();
}

Result<LinkingFiguresStamp> read_linking_figures_stamp(storage::Executor& db, std::string_view scan_id) {
  LinkingFiguresStamp stamp;
  auto pages = storage::read_page_rows_stamp(db, scan_id);
  if (!pages) return pages.take_error();
  stamp.pages = std::move(pages).value();
  auto row = db.fetch_one(
      "SELECT (SELECT status FROM link_graph_meta WHERE scan_id=?1) status,"
      "(SELECT built_at FROM link_graph_meta WHERE scan_id=?1) built_at,"
      "(SELECT COUNT(*) FROM url_structure_urls WHERE scan_id=?1) structure_rows,"
      "(SELECT COALESCE(MAX(rowid),0) FROM url_structure_urls WHERE scan_id=?1) structure_last_row",
      {Value(scan_id)});
  if (!row) return row.take_error();
  auto status = row->opt_text("status");
  if (!status) return status.take_error();
  auto built_at = row->opt_text("built_at");
  if (!built_at) return built_at.take_error();
  auto rows = row->i64("structure_rows");
  if (!rows) return rows.take_error();
  auto last_row = row->i64("structure_last_row");
  if (!last_row) return last_row.take_error();
  stamp.graph_status = std::move(status).value();
  stamp.graph_built_at = std::move(built_at).value();
  stamp.structure_rows = *rows;
  stamp.structure_last_row = *last_row;
  return stamp;
}

// The page rows in the order of the scan's index on them, and apart from them, the graph's nodes
// and the structure rows, each in the order of the URL ids (nodes are numbered in that order):
// three passes that read their tables front to back, where joining them to the page rows reads two
// random rows of each for every page. The page rows are put in id order once read, so that the
// nodes and structure rows meet them in order.
std::string_view linking_figures_page_statement() {
  return "SELECT u.id,u.url,u.normalized_url,u.title,u.status_code,u.indexable,u.depth,u.url_depth,"
         "u.found_in_sitemap=1 AND u.indexable=1,"
         "u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%',"
         "u.indexable=1 AND u.status_code BETWEEN 200 AND 299 AND "
         "(u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%') AND "
         VELDCRAWL_PAGE_READ_OF("u") " AND NOT " VELDCRAWL_COPIED_LINKS_ROW_OF("u") ","
         VELDCRAWL_UNHEALTHY_TARGET_OF("u") ",u.h1," VELDCRAWL_PAGE_READ_OF("u") ","
         VELDCRAWL_COPIED_LINKS_ROW_OF("u") " "
         "FROM urls u WHERE u.scan_id=?";
}

std::string_view linking_figures_node_statement() {
  return "SELECT url_id,node_index,follow_inlinks_count,follow_outlinks_count,pagerank FROM link_graph_nodes "
         "WHERE scan_id=? ORDER BY node_index";
}

std::string_view linking_figures_structure_statement() {
  return "SELECT url_id,path_key FROM url_structure_urls WHERE scan_id=? ORDER BY url_id";
}

std::string_view linking_figures_link_statement() { return storage::scan_link_counts_statement(); }

KeptText keep_text(std::string& buffer, std::string_view text) {
  KeptText kept{static_cast<std::uint32_t>(buffer.size()), static_cast<std::uint32_t>(text.size())};
  buffer.append(text);
  return kept;
}

Result<void> read_page_columns(const storage::RowCursor& row, int first, std::string& text, LinkingPageFigures& page) {
  auto id = row.text_view(first);
  if (!id) return id.take_error();
  page.url_id = keep_text(text, *id);
  auto url = row.text_view(first + 1);
  if (!url) return url.take_error();
  page.url = keep_text(text, *url);
  auto normalized_url = row.text_view(first + 2);
  if (!normalized_url) return normalized_url.take_error();
  // Most URLs are their own normalized form: kept once for both.
  page.normalized_url = *normalized_url == *url ? page.url : keep_text(text, *normalized_url);
  if (auto title = row.display_text(first + 3)) {
    page.has_title = true;
    page.title = keep_text(text, *title);
  }
  auto status = row.opt_i64(first + 4);
  if (!status) return status.take_error();
  page.has_status_code = status->has_value();
  page.status_code = status->value_or(0);
  auto indexable = row.opt_i64(first + 5);
  if (!indexable) return indexable.take_error();
  page.indexable = indexable->value_or(0) != 0;
  for (auto [column, target] : {std::pair{first + 6, &page.crawl_depth}, std::pair{first + 7, &page.url_depth}}) {
    auto value = row.i64(column);
    if (!value) return value.take_error();
    *target = *value;
  }
  auto sitemap_indexable = row.opt_i64(first + 8);
  if (!sitemap_indexable) return sitemap_indexable.take_error();
  page.sitemap_indexable = sitemap_indexable->value_or(0) != 0;
  return base::ok();
}

Result<void> read_node_columns(const storage::RowCursor& row, int first, LinkingPageFigures& page) {
  for (auto [column, target] : {std::pair{first, &page.follow_inlinks}, std::pair{first + 1, &page.follow_outlinks}}) {
    auto value = row.i64(column);
    if (!value) return value.take_error();
    *target = *value;
  }
  auto pagerank = row.f64(first + 2);
  if (!pagerank) return pagerank.take_error();
  page.pagerank = *pagerank;
  return base::ok();
}

namespace {

// The rows whose texts size the text buffer for the rest of the scan's rows.
constexpr std::size_t kSizingRows = 512;

// The page rows, with the graph node of each (-1 without one). `expected_rows` (the stamp's count)
// sizes the buffers up front, so that they are filled without being moved.
Result<void> read_pages(storage::Executor& db, std::string_view scan_id, std::size_t expected_rows,
                        ScanLinkingFigures& figures, std::vector<std::int64_t>& nodes) {
  const Value params[] = {Value(scan_id)};
  figures.pages.reserve(expected_rows);
  auto pages = storage::for_each_row(
      db, linking_figures_page_statement(), params, [&](const storage::RowCursor& row) -> Result<void> {
        if (figures.pages.size() == kSizingRows && expected_rows > kSizingRows) {
          // The texts of the first rows, a little more for each row, and the structure keys.
          figures.text.reserve(figures.text.size() / kSizingRows * expected_rows * 17 / 16 + 32 * expected_rows);
        }
        LinkingPageFigures page;
        if (auto read = read_page_columns(row, 0, figures.text, page); !read) return read;
        for (auto [column, flag] :
             {std::pair{9, &page.html}, std::pair{10, &page.eligible}, std::pair{11, &page.unhealthy}}) {
          auto value = row.opt_i64(column);
          if (!value) return value.take_error();
          *flag = value->value_or(0) != 0;
        }
        if (auto h1 = row.display_text(12)) {
          page.has_h1 = true;
          page.h1 = keep_text(figures.text, *h1);
        }
        auto page_read = row.i64(13);
        if (!page_read) return page_read.take_error();
        page.read = *page_read != 0;
        auto copied = row.opt_i64(14);
        if (!copied) return copied.take_error();
        page.copied_links = copied->value_or(0) != 0;
        figures.pages.push_back(page);
        return base::ok();
      });
  if (!pages) return pages;
  // In the order of the ids, which is the order of the nodes and structure rows below.
  auto id_order =
      rows_in_text_order(figures.pages.size(), [&](std::size_t k) { return figures.view(figures.pages[k].url_id); })
          .rows;
  permute_in_place(figures.pages, id_order);
  nodes.assign(figures.pages.size(), -1);
  // A node or structure row goes to the page row of its id: found by walking the rows alongside
  // while the ids come in order, by a table of the ids otherwise. The keys point into the text
  // buffer, which grows only after the last look-up.
  struct RowFinder {
    const ScanLinkingFigures& figures;
    std::size_t next = 0;
    std::string last{};
    RowsByText by_id{};
    std::optional<std::uint32_t> operator()(std::string_view id) {
      const auto& pages = figures.pages;
      if (by_id.empty() && id >= last) {
        last = id;
        while (next < pages.size() && figures.view(pages[next].url_id) < id) ++next;
        if (next < pages.size() && figures.view(pages[next].url_id) == id) return static_cast<std::uint32_t>(next);
        return std::nullopt;
      }
      if (by_id.empty()) {
        by_id.reserve(pages.size());
        for (std::uint32_t k = 0; k < pages.size(); ++k) by_id.add(figures.view(pages[k].url_id), k);
      }
      return by_id.find(id);
    }
  };
  RowFinder node_rows{figures};
  auto graph = storage::for_each_row(
      db, linking_figures_node_statement(), params, [&](const storage::RowCursor& row) -> Result<void> {
        auto id = row.text_view(0);
        if (!id) return id.take_error();
        const auto at = node_rows(*id);
        if (!at) return base::ok();
        auto node = row.i64(1);
        if (!node) return node.take_error();
        if (auto read = read_node_columns(row, 2, figures.pages[*at]); !read) return read;
        nodes[*at] = *node;
        return base::ok();
      });
  if (!graph) return graph;
  // The keys go to a buffer of their own, appended to the texts once the look-ups are done.
  std::string path_keys;
  std::vector<std::pair<std::uint32_t, KeptText>> keyed;
  keyed.reserve(figures.pages.size());
  RowFinder structure_rows{figures};
  auto structure = storage::for_each_row(
      db, linking_figures_structure_statement(), params, [&](const storage::RowCursor& row) -> Result<void> {
        auto id = row.text_view(0);
        if (!id) return id.take_error();
        const auto at = structure_rows(*id);
        if (!at) return base::ok();
        if (auto path_key = row.display_text(1)) keyed.emplace_back(*at, keep_text(path_keys, *path_key));
        return base::ok();
      });
  if (!structure) return structure;
  node_rows.by_id = {};
  structure_rows.by_id = {};
  const auto base_offset = static_cast<std::uint32_t>(figures.text.size());
  figures.text.append(path_keys);
  for (const auto& [at, path_key] : keyed) {
    LinkingPageFigures& page = figures.pages[at];
    page.has_path_key = true;
    page.path_key = {base_offset + path_key.offset, path_key.size};
  }
  return base::ok();
}

void set_counts(LinkingPageFigures& page, const storage::RowLinkCounts& counts) {
  static_cast<storage::RowLinkCounts&>(page) = counts;
}

// Counts the rows' links from the scan's links, the rows in their own order.
Result<void> count_from_links(storage::Executor& db, std::string_view scan_id, ScanLinkingFigures& figures) {
  std::vector<storage::LinkCountRow> rows;
  rows.reserve(figures.pages.size());
  for (const LinkingPageFigures& page : figures.pages) {
    storage::LinkCountRow row{figures.view(page.url_id), figures.view(page.normalized_url), page.unhealthy};
    row.copied_links = page.copied_links;
    rows.push_back(row);
  }
  auto counts = storage::count_scan_links(db, scan_id, rows);
  if (!counts) return counts.take_error();
  for (std::size_t k = 0; k < figures.pages.size(); ++k) set_counts(figures.pages[k], counts->pages[k]);
  figures.unhealthy_target_links = counts->unhealthy_target_links;
  figures.set_linkers(std::move(counts->linker_start), std::move(counts->linkers));
  return base::ok();
}

// Takes the counts kept beside the graph, whose rows are the graph's nodes: each page row has its
// own node, or the kept counts are not the rows' and false is returned with nothing set. The
// linkers move to the page rows' numbers when they are first asked for, unless the rows are
// numbered as the nodes are (the rows and the nodes both in the order of their ids).
bool take_kept_counts(storage::ScanLinkCounts&& kept, std::span<const std::int64_t> nodes,
                      ScanLinkingFigures& figures) {
  const std::size_t rows = figures.pages.size();
  if (kept.pages.size() != rows || nodes.size() != rows) return false;
  constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> row_of_node(rows, kNone);
  bool numbered_as_nodes = true;
  for (std::size_t k = 0; k < rows; ++k) {
    if (nodes[k] < 0 || static_cast<std::size_t>(nodes[k]) >= rows) return false;
    std::uint32_t& row = row_of_node[static_cast<std::size_t>(nodes[k])];
    if (row != kNone) return false;
    row = static_cast<std::uint32_t>(k);
    numbered_as_nodes = numbered_as_nodes && static_cast<std::size_t>(nodes[k]) == k;
  }
  for (std::size_t k = 0; k < rows; ++k) {
    set_counts(figures.pages[k], kept.pages[static_cast<std::size_t>(nodes[k])]);
  }
  figures.unhealthy_target_links = kept.unhealthy_target_links;
  if (numbered_as_nodes) row_of_node = {};
  figures.set_linkers(std::move(kept.linker_start), std::move(kept.linkers), std::move(row_of_node));
  return true;
}

// The figures of the last few scans read, under the database file, the scan and its stamp.
struct FiguresKey {
  std::string database{};
  std::string scan_id{};
  LinkingFiguresStamp stamp{};
  friend bool operator==(const FiguresKey&, const FiguresKey&) = default;
};

results::KeptCopies<FiguresKey, ScanLinkingFigures>& kept_figures() {
  // A list with a baseline reads two scans; a third is the one looked at before.
  static auto* kept = new results::KeptCopies<FiguresKey, ScanLinkingFigures>(3);
  return *kept;
}

}  // namespace

Result<std::shared_ptr<const ScanLinkingFigures>> kept_scan_linking_figures(storage::DatabasePool& pool,
                                                                            std::string_view scan_id) {
  auto stamp = read_linking_figures_stamp(pool, scan_id);
  if (!stamp) return stamp.take_error();
  return kept_figures().find(
      FiguresKey{pool.file().string(), std::string(scan_id), std::move(stamp).value()});
}

namespace {

// Reads the figures; with `pool`, the kept link counts are read on a connection of their own while
// the page rows are read on another.
// Reads the figures; with `pool`, the kept link counts are read on a connection of their own while
// the page rows are read on another. `stamp`, when given, is the page rows' stamp read before.
Result<ScanLinkingFigures> read_figures(storage::Executor& db, std::string_view scan_id, LinkCountSource source,
                                        storage::DatabasePool* pool, std::optional<storage::PageRowsStamp> stamp) {
  // Read before the rows, so that kept counts are taken only for rows at least as new as them.
  if (source == LinkCountSource::links) {
    stamp.reset();
  } else if (!stamp) {
    auto read = storage::read_page_rows_stamp(db, scan_id);
    if (!read) return read.take_error();
    stamp = std::move(read).value();
  }
  std::future<Result<std::optional<storage::KeptLinkCounts>>> kept_read;
  if (stamp && pool != nullptr) {
    kept_read = std::async(std::launch::async, [pool, scan_id] { return storage::read_kept_link_counts(*pool, scan_id); });
  }
  ScanLinkingFigures figures;
  std::vector<std::int64_t> nodes;
  const auto expected_rows = static_cast<std::size_t>(stamp ? std::max<std::int64_t>(stamp->url_count, 0) : 0);
  if (auto pages = read_pages(db, scan_id, expected_rows, figures, nodes); !pages) return pages.take_error();
  for (const LinkingPageFigures& page : figures.pages) figures.unread_pages += page.read ? 0 : 1;
  figures.by_normalized_url.reserve(figures.pages.size());
  for (std::uint32_t k = 0; k < figures.pages.size(); ++k) {
    figures.by_normalized_url.add(figures.view(figures.pages[k].normalized_url), k);
  }
  bool counted = false;
  if (stamp) {
    auto kept = kept_read.valid() ? kept_read.get() : storage::read_kept_link_counts(db, scan_id);
    if (!kept) return kept.take_error();
    counted = *kept && (*kept)->stamp == *stamp && take_kept_counts(std::move((*kept)->counts), nodes, figures);
  }
  if (!counted) {
    if (auto links = count_from_links(db, scan_id, figures); !links) return links.take_error();
  }
  return figures;
}

}  // namespace

Result<ScanLinkingFigures> read_scan_linking_figures(storage::Executor& db, std::string_view scan_id,
                                                    LinkCountSource source) {
  return read_figures(db, scan_id, source, nullptr, std::nullopt);
}

Result<std::shared_ptr<const ScanLinkingFigures>> scan_linking_figures(storage::DatabasePool& pool,
                                                                       std::string_view scan_id) {
  auto stamp = read_linking_figures_stamp(pool, scan_id);
  if (!stamp) return stamp.take_error();
  FiguresKey key{pool.file().string(), std::string(scan_id), std::move(stamp).value()};
  if (auto found = kept_figures().find(key)) return found;
  auto figures = read_figures(pool, scan_id, LinkCountSource::kept_when_current, &pool, key.stamp.pages);
  if (!figures) return figures.take_error();
  auto shared = std::make_shared<const ScanLinkingFigures>(std::move(figures).value());
  kept_figures().store(std::move(key), shared);
  return shared;
}

}  // namespace veldcrawl::commands::linking
