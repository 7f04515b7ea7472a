#include "commands/linking/page_figures.hpp"

#include <algorithm>
#include <limits>

#include "commands/results/kept_copies.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::linking {

using storage::Value;

namespace {

char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The position after the character that starts at `at`: a lead byte and the continuation bytes
// after it, as SQLite reads UTF-8.
std::size_t next_character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead >= 0xC0) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

}  // namespace

bool sqlite_like(std::string_view pattern, std::string_view text, std::optional<char> escape) {
  pattern = up_to_nul(pattern);
  text = up_to_nul(text);
  if (escape) {
    // An escape as the pattern's last character leaves it without a match.
    std::size_t at = 0;
    while (at < pattern.size()) at += pattern[at] == *escape ? 2 : 1;
    if (at > pattern.size()) return false;
  }
  // Greedy matching that returns to the last "%" on a mismatch: each "%" is tried at every
  // character once, so hostile patterns cost at most pattern length times text length.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t p = 0, t = 0, star = kNone, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      // An escaped character is a literal one (the check above keeps an escape off the end).
      const bool escaped = escape && pattern[p] == *escape;
      if (!escaped && pattern[p] == '%') {
        star = ++p;
        star_text = t;
        continue;
      }
      if (!escaped && pattern[p] == '_') {
        ++p;
        t = next_character(text, t);
        continue;
      }
      const std::size_t literal = escaped ? p + 1 : p;
      if (fold_ascii(pattern[literal]) == fold_ascii(text[t])) {
        p = literal + 1;
        ++t;
        continue;
      }
    }
    if (star == kNone) return false;
    p = star;
    star_text = next_character(text, star_text);
    t = star_text;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

int compare_folded(std::string_view a, std::string_view b) {
  a = up_to_nul(a);
  b = up_to_nul(b);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto x = static_cast<unsigned char>(fold_ascii(a[k]));
    const auto y = static_cast<unsigned char>(fold_ascii(b[k]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

const LinkingPageFigures* ScanLinkingFigures::find(std::string_view normalized_url) const {
  const auto found = by_normalized_url.find(normalized_url);
  return found == by_normalized_url.end() ? nullptr : &pages[found->second];
}

std::size_t ScanLinkingFigures::bytes() const {
  // A node of the map holds the key, the value (padded), the next pointer and the cached hash, and
  // the allocator's header; its bucket is counted apart.
  constexpr std::size_t kMapEntry = sizeof(std::string_view) + 2 * sizeof(std::uint32_t) + 4 * sizeof(void*);
  return sizeof(*this) + text.capacity() + pages.capacity() * sizeof(LinkingPageFigures) +
         (block_linker_start.capacity() + block_linkers.capacity() + section_order.capacity()) *
             sizeof(std::uint32_t) +
         by_normalized_url.size() * kMapEntry + by_normalized_url.bucket_count() * sizeof(void*);
}

Result<LinkingFiguresStamp> read_linking_figures_stamp(storage::Executor& db, std::string_view scan_id) {
  LinkingFiguresStamp stamp;
  auto pages = results::read_scan_rows_stamp(db, scan_id, true);
  if (!pages) return pages.take_error();
  stamp.pages = results::page_rows_part(std::move(pages).value());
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

std::string_view linking_figures_page_statement() {
  return "SELECT u.id,u.url,u.normalized_url,u.title,u.status_code,u.indexable,u.depth,u.url_depth,"
         "u.found_in_sitemap=1 AND u.indexable=1,"
         "u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%',"
         "COALESCE(n.follow_inlinks_count,0),COALESCE(n.follow_outlinks_count,0),COALESCE(n.pagerank,0),su."
         "path_key,"
         "u.indexable=1 AND u.status_code BETWEEN 200 AND 299 AND "
         "(u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%'),"
         "u.status_code NOT BETWEEN 200 AND 299 OR u.indexable=0,u.h1 "
         "FROM urls u LEFT JOIN link_graph_nodes n ON n.scan_id=u.scan_id AND n.url_id=u.id "
         "LEFT JOIN url_structure_urls su ON su.scan_id=u.scan_id AND su.url_id=u.id WHERE u.scan_id=?";
}

std::string_view linking_figures_link_statement() {
  return "SELECT normalized_target_url,source_url_id,nofollow,placement,link_type FROM links "
         "WHERE scan_id=? ORDER BY source_url_id";
}

namespace {

KeptText keep_text(std::string& buffer, std::string_view text) {
  KeptText kept{static_cast<std::uint32_t>(buffer.size()), static_cast<std::uint32_t>(text.size())};
  buffer.append(text);
  return kept;
}

// The placement groups, exact and case-sensitive.
constexpr std::uint64_t kContextual = 1, kSitewide = 2, kUnknown = 4;

std::uint64_t followed_group(std::string_view placement) {
  if (placement == "main" || placement == "article") return kContextual;
  if (placement == "header" || placement == "nav" || placement == "footer") return kSitewide;
  return kUnknown;
}

Result<void> read_pages(storage::Executor& db, std::string_view scan_id, ScanLinkingFigures& figures) {
  const Value params[] = {Value(scan_id)};
  return storage::for_each_row(
      db, linking_figures_page_statement(), params, [&](const storage::RowCursor& row) -> Result<void> {
        LinkingPageFigures page;
        for (auto [column, target] :
             {std::pair{0, &page.url_id}, std::pair{1, &page.url}, std::pair{2, &page.normalized_url}}) {
          auto text = row.text_view(column);
          if (!text) return text.take_error();
          *target = keep_text(figures.text, *text);
        }
        if (auto title = row.display_text(3)) {
          page.has_title = true;
          page.title = keep_text(figures.text, *title);
        }
        auto status = row.opt_i64(4);
        if (!status) return status.take_error();
        page.has_status_code = status->has_value();
        page.status_code = status->value_or(0);
        auto indexable = row.opt_i64(5);
        if (!indexable) return indexable.take_error();
        page.indexable = indexable->value_or(0) != 0;
        for (auto [column, target] : {std::pair{6, &page.crawl_depth}, std::pair{7, &page.url_depth}}) {
          auto value = row.i64(column);
          if (!value) return value.take_error();
          *target = *value;
        }
        for (auto [column, flag] : {std::pair{8, &page.sitemap_indexable}, std::pair{9, &page.html}}) {
          auto value = row.opt_i64(column);
          if (!value) return value.take_error();
          *flag = value->value_or(0) != 0;
        }
        for (auto [column, target] :
             {std::pair{10, &page.follow_inlinks}, std::pair{11, &page.follow_outlinks}}) {
          auto value = row.i64(column);
          if (!value) return value.take_error();
          *target = *value;
        }
        auto pagerank = row.f64(12);
        if (!pagerank) return pagerank.take_error();
        page.pagerank = *pagerank;
        if (auto path_key = row.display_text(13)) {
          page.has_path_key = true;
          page.path_key = keep_text(figures.text, *path_key);
        }
        for (auto [column, flag] : {std::pair{14, &page.eligible}, std::pair{15, &page.unhealthy}}) {
          auto value = row.opt_i64(column);
          if (!value) return value.take_error();
          *flag = value->value_or(0) != 0;
        }
        if (auto h1 = row.display_text(16)) {
          page.has_h1 = true;
          page.h1 = keep_text(figures.text, *h1);
        }
        figures.pages.push_back(page);
        return base::ok();
      });
}

// Counts each page's distinct sources by group: one key per link (target, source, group), sorted,
// so that the links of one source to one target fold into one. On the way, each row's links to
// missing and unhealthy targets and the scan's links to unhealthy rows.
Result<void> count_inlinks(storage::Executor& db, std::string_view scan_id, ScanLinkingFigures& figures) {
  const auto rows = static_cast<std::uint32_t>(figures.pages.size());
  std::unordered_map<std::string_view, std::uint32_t> by_id;
  by_id.reserve(rows);
  // The unhealthy rows of each normalized URL, kept at its first row.
  std::vector<std::int32_t> unhealthy_rows(rows, 0);
  for (std::uint32_t k = 0; k < rows; ++k) {
    by_id.emplace(figures.view(figures.pages[k].url_id), k);
    if (figures.pages[k].unhealthy) {
      ++unhealthy_rows[figures.find(figures.view(figures.pages[k].normalized_url)) - figures.pages.data()];
    }
  }
  std::unordered_map<std::string, std::uint32_t> other_sources;  // ids without a row of the scan
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> block_keys;  // target << 32 | row source << 3 | the linker bits
  std::string last_source;
  bool have_source = false;
  std::uint64_t source = 0;
  const Value params[] = {Value(scan_id)};
  auto read = storage::for_each_row(
      db, linking_figures_link_statement(), params, [&](const storage::RowCursor& row) -> Result<void> {
        auto source_id = row.text_view(1);
        if (!source_id) return source_id.take_error();
        // The links come in source order, so a source is looked up once for all its links.
        if (!have_source || *source_id != last_source) {
          last_source.assign(*source_id);
          have_source = true;
          if (const auto found = by_id.find(last_source); found != by_id.end()) {
            source = found->second;
          } else {
            const auto next = static_cast<std::uint32_t>(rows + other_sources.size());
            source = other_sources.emplace(last_source, next).first->second;
          }
        }
        auto link_type = row.text_view(4);
        if (!link_type) return link_type.take_error();
        const bool internal = *link_type == "internal";
        const std::optional<std::string_view> target_url = row.display_text(0);
        const LinkingPageFigures* target = target_url ? figures.find(*target_url) : nullptr;
        const auto page = static_cast<std::uint64_t>(target == nullptr ? 0 : target - figures.pages.data());
        if (internal && source < rows) {
          figures.pages[source].unhealthy_links += target == nullptr ? 1 : unhealthy_rows[page];
        }
        if (target == nullptr) return base::ok();
        auto nofollow = row.i64(2);
        if (!nofollow) return nofollow.take_error();
        auto placement = row.text_view(3);
        if (!placement) return placement.take_error();
        const std::uint64_t group = *nofollow == 0 ? followed_group(*placement) : 0;
        const std::uint64_t bits =
            (group == kContextual ? 1u : 0u) | (group == kSitewide ? 2u : 0u) | (internal ? 4u : 0u);
        if (source < rows && bits != 0) block_keys.push_back(page << 32 | source << 3 | bits);
        if (!internal) return base::ok();
        figures.unhealthy_target_links += unhealthy_rows[page];
        if (*nofollow == 0) ++figures.pages[page].follow_links;
        if (*nofollow == 1) ++figures.pages[page].nofollow_links;
        keys.push_back(page << 32 | source << 3 | group);
        return base::ok();
      });
  if (!read) return read;
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 0; k < keys.size();) {
    std::uint64_t groups = 0;
    std::size_t end = k;
    while (end < keys.size() && keys[end] >> 3 == keys[k] >> 3) groups |= keys[end++];
    LinkingPageFigures& page = figures.pages[keys[k] >> 32];
    const bool row_source = ((keys[k] & 0xFFFFFFFFu) >> 3) < rows;
    page.total_inlinks += 1;
    page.contextual_inlinks += (groups & kContextual) != 0;
    page.sitewide_inlinks += (groups & kSitewide) != 0;
    page.unknown_inlinks += (groups & kUnknown) != 0;
    page.row_contextual_inlinks += row_source && (groups & kContextual) != 0;
    page.row_sitewide_inlinks += row_source && (groups & kSitewide) != 0;
    page.row_follow_sources += row_source && (groups & (kContextual | kSitewide | kUnknown)) != 0;
    k = end;
  }
  std::sort(block_keys.begin(), block_keys.end());
  figures.block_linker_start.assign(rows + 1, 0);
  for (std::size_t k = 0; k < block_keys.size();) {
    std::uint32_t bits = 0;
    std::size_t end = k;
    while (end < block_keys.size() && block_keys[end] >> 3 == block_keys[k] >> 3) {
      bits |= static_cast<std::uint32_t>(block_keys[end++] & 7u);
    }
    ++figures.block_linker_start[(block_keys[k] >> 32) + 1];
    figures.block_linkers.push_back(
        static_cast<std::uint32_t>(block_keys[k] & ~std::uint64_t{7} & 0xFFFFFFFFu) | bits);
    k = end;
  }
  for (std::uint32_t k = 0; k < rows; ++k) figures.block_linker_start[k + 1] += figures.block_linker_start[k];
  figures.block_linkers.shrink_to_fit();
  // A second row of the same normalized URL is the target of the same links.
  for (LinkingPageFigures& page : figures.pages) {
    const LinkingPageFigures& first = *figures.find(figures.view(page.normalized_url));
    if (&first == &page) continue;
    page.contextual_inlinks = first.contextual_inlinks;
    page.sitewide_inlinks = first.sitewide_inlinks;
    page.unknown_inlinks = first.unknown_inlinks;
    page.total_inlinks = first.total_inlinks;
    page.follow_links = first.follow_links;
    page.nofollow_links = first.nofollow_links;
    page.row_contextual_inlinks = first.row_contextual_inlinks;
    page.row_sitewide_inlinks = first.row_sitewide_inlinks;
    page.row_follow_sources = first.row_follow_sources;
  }
  return base::ok();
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

Result<ScanLinkingFigures> read_scan_linking_figures(storage::Executor& db, std::string_view scan_id) {
  ScanLinkingFigures figures;
  if (auto pages = read_pages(db, scan_id, figures); !pages) return pages.take_error();
  figures.text.shrink_to_fit();
  figures.pages.shrink_to_fit();
  figures.by_normalized_url.reserve(figures.pages.size());
  for (std::uint32_t k = 0; k < figures.pages.size(); ++k) {
    figures.by_normalized_url.emplace(figures.view(figures.pages[k].normalized_url), k);
  }
  if (auto counted = count_inlinks(db, scan_id, figures); !counted) return counted.take_error();
  for (std::uint32_t k = 0; k < figures.pages.size(); ++k) {
    if (figures.pages[k].eligible && figures.pages[k].has_path_key) figures.section_order.push_back(k);
  }
  std::sort(figures.section_order.begin(), figures.section_order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_folded(figures.view(figures.pages[a].path_key), figures.view(figures.pages[b].path_key)) < 0;
  });
  return figures;
}

Result<std::shared_ptr<const ScanLinkingFigures>> scan_linking_figures(storage::DatabasePool& pool,
                                                                       std::string_view scan_id) {
  auto stamp = read_linking_figures_stamp(pool, scan_id);
  if (!stamp) return stamp.take_error();
  FiguresKey key{pool.file().string(), std::string(scan_id), std::move(stamp).value()};
  if (auto found = kept_figures().find(key)) return found;
  auto figures = read_scan_linking_figures(pool, scan_id);
  if (!figures) return figures.take_error();
  auto shared = std::make_shared<const ScanLinkingFigures>(std::move(figures).value());
  kept_figures().store(std::move(key), shared);
  return shared;
}

}  // namespace veldcrawl::commands::linking
