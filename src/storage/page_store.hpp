// How a crawled page is written: the page row upsert with its merge rule, the read-back of the
// stored id, the whole-replacement of the page's child rows, the resource-inventory merge and the
// recomputed counters of the page rows.
//
// The functions take an Executor, so the caller decides whether they run on the pool (one
// connection per statement) or inside a transaction it holds.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::storage {

// Multi-row INSERT statements carry at most this many rows.
inline constexpr std::size_t kChildRowsPerInsert = 75;

// A page's resources by the three types its totals count, as stored in its `resources` rows.
struct ResourceTypeCounts {
  std::int64_t css = 0;
  std::int64_t js = 0;
  std::int64_t image = 0;
  bool operator==(const ResourceTypeCounts&) const = default;
};

// The columns of one `urls` row that the page upsert writes, in table order. The link counts and
// the render results are written by their own statements and kept on conflict.
struct UrlRecord {
  std::string id;  // a new UUID when empty; on conflict the stored id stays
  std::string scan_id;
  std::string url;
  std::string normalized_url;
  std::optional<std::int64_t> status_code;
  std::optional<std::string> content_type;
  std::optional<std::string> x_robots_tag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_length;
  std::optional<std::string> content_encoding;
  std::optional<std::string> server;
  std::optional<std::string> cache_control;
  std::optional<std::string> strict_transport_security;
  std::optional<std::string> content_security_policy;
  std::optional<std::string> x_content_type_options;
  std::optional<std::string> referrer_policy;
  std::optional<std::string> title;
  std::int64_t title_count = 0;
  std::int64_t title_length = 0;
  std::optional<std::string> meta_description;
  std::int64_t meta_description_count = 0;
  std::int64_t meta_description_length = 0;
  std::optional<std::string> h1;
  std::optional<std::string> h1_second;
  std::int64_t h1_count = 0;
  std::int64_t h1_length = 0;
  std::optional<std::string> h2_first;
  std::optional<std::string> h2_second;
  std::optional<std::string> h2_third;
  std::int64_t h2_first_length = 0;
  std::int64_t h2_second_length = 0;
  std::int64_t h2_third_length = 0;
  std::optional<std::string> canonical;
  std::optional<std::string> meta_robots;
  std::optional<std::string> title_key;
  std::optional<std::string> meta_description_key;
  std::optional<std::string> h1_key;
  bool indexable = true;
  std::int64_t depth = 0;
  std::int64_t url_depth = 0;
  std::int64_t word_count = 0;
  std::int64_t text_length = 0;
  std::int64_t html_length = 0;
  double text_to_code_ratio = 0.0;
  std::optional<std::string> content_hash;
  std::optional<std::string> text_hash;
  std::int64_t h2_count = 0;
  std::int64_t h3_count = 0;
  std::int64_t h4_count = 0;
  std::int64_t h5_count = 0;
  std::int64_t h6_count = 0;
  std::optional<std::string> og_title;
  std::optional<std::string> og_description;
  std::optional<std::string> og_image;
  std::optional<std::string> og_type;
  std::optional<std::string> og_url;
  std::optional<std::string> og_site_name;
  std::optional<std::string> twitter_title;
  std::optional<std::string> twitter_description;
  std::optional<std::string> twitter_image;
  std::optional<std::string> twitter_card;
  std::int64_t jsonld_count = 0;
  std::optional<std::string> jsonld_types;
  std::int64_t jsonld_parse_errors = 0;
  std::int64_t jsonld_empty_blocks = 0;
  std::int64_t microdata_count = 0;
  std::optional<std::string> microdata_types;
  std::int64_t rdfa_count = 0;
  std::optional<std::string> rdfa_types;
  std::optional<std::string> html_lang;
  std::optional<std::string> viewport_content;
  bool viewport_valid = false;
  std::int64_t form_missing_label_count = 0;
  std::int64_t empty_button_count = 0;
  std::int64_t empty_link_count = 0;
  // The seven resource totals: the counts of the resources rows the same transaction writes for the
  // page (a writer that replaces them right after the row need not sum them again) with every size
  // 0, as the rows have no probe results yet; without them all seven are written as 0. See
  // update_page_resource_totals.
  std::optional<ResourceTypeCounts> resource_counts;
  std::optional<std::string> amp_url;
  std::optional<std::string> redirect_final_url;
  std::int64_t redirect_chain_length = 0;
  bool redirect_loop = false;
  bool found_in_sitemap = false;
  std::optional<std::string> sitemap_source;
  bool robots_noindex = false;
  bool robots_nofollow = false;
  bool canonical_is_self = false;
  bool canonical_is_missing = false;
  bool canonical_is_different = false;
  std::string indexability_status = "indexable";
  std::optional<std::int64_t> response_time_ms;
  std::optional<std::string> error;
  bool render_required = false;
  std::optional<std::string> render_reason;
  std::string render_status = "not_rendered";
  std::string created_at;  // now when empty; the stored value stays on conflict
  std::string updated_at;  // created_at when empty
  // Why the page's parse failed, when it did: the page then has its fetch facts alone and every
  // parsed column at its empty value. A page stored again takes the new value, so a page read the
  // second time loses it.
  std::optional<std::string> parse_skip_reason;
};

// The names of the 102 columns of the upsert, in the order their values are bound.
std::span<const std::string_view> url_record_columns();

// Upserts the row keyed by (scan_id, normalized_url) and reads back the id that is stored, which
// is the earlier row's id when the URL was already there.
Result<std::string> upsert_url_record(Executor& db, const UrlRecord& record);

// The page's child rows. Each replace_* function deletes the page's earlier rows of its table and
// inserts the new ones under one time stamp taken after the delete; rows get new UUIDs. Where a
// row has no dom_order of its own it is the row's position in the list, counted from 0.
struct DomItemRow {
  std::string item_type{};
  std::string label{};
  std::string primary_value{};
  std::optional<std::string> secondary_value{};
  std::optional<std::string> meta_value{};
  std::int64_t dom_order = 0;
  std::int64_t source_line = 0;
};
struct LinkRow {
  std::string target_url{};
  std::optional<std::string> normalized_target_url{};
  std::string link_type{};
  std::optional<std::string> anchor_text{};
  bool has_child_elements = false;
  std::optional<std::string> rel{};
  bool nofollow = false;
  std::string placement = "unknown";
  std::int64_t source_line = 0;
};
struct ImageRow {
  std::string src{};
  std::optional<std::string> alt{};
  bool alt_present = false;
};
struct HreflangRow {
  std::string hreflang{};
  std::string href{};
  std::optional<std::string> normalized_href{};
};
struct ResourceRow {
  std::string resource_url{};
  std::optional<std::string> normalized_resource_url{};
  std::string resource_type{};
  std::int64_t source_line = 0;
};
struct RedirectHopRow {
  std::string source_url{};
  std::int64_t hop_index = 0;
  std::string hop_url{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> location{};
  std::optional<std::string> normalized_location{};
  std::optional<std::string> final_url{};
  bool is_final = false;
  bool is_loop = false;
};

struct PageRef {
  std::string_view scan_id;
  std::string_view url_id;  // the id read back after the page upsert
};

// Multi-row inserts of at most kChildRowsPerInsert rows.
Result<void> replace_dom_items(Executor& db, PageRef page, std::span<const DomItemRow> rows);
Result<void> replace_links(Executor& db, PageRef page, std::span<const LinkRow> rows);
Result<void> replace_images(Executor& db, PageRef page, std::span<const ImageRow> rows);
Result<void> replace_resources(Executor& db, PageRef page, std::span<const ResourceRow> rows);
// One single-row insert per entry.
Result<void> replace_hreflang_links(Executor& db, PageRef page, std::span<const HreflangRow> rows);
Result<void> replace_redirect_chain(Executor& db, PageRef page, std::span<const RedirectHopRow> rows);

// One resource of a scan as the inventory upsert writes it. On conflict of (scan_id,
// normalized_resource_url): the first resource_url and first_seen_source_url_id stay, type and
// scope follow the new value, a known probe result is never erased by an unprobed one, and
// discovery_source stays "html" once it is.
struct InventoryRow {
  std::string id{};  // a new UUID when empty
  std::string scan_id{};
  std::string resource_url{};
  std::string normalized_resource_url{};
  std::string resource_type{};
  std::string scope = "internal";
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
  std::string discovery_source = "html";
  std::optional<std::string> first_seen_source_url_id{};
  std::string created_at{};  // now when empty; also written as updated_at
};
Result<void> upsert_inventory_row(Executor& db, const InventoryRow& row);
// The same merge for several rows, in multi-row statements of at most kChildRowsPerInsert rows:
// rows are merged in list order, so a URL that comes twice merges as two single upserts would.
Result<void> upsert_inventory_rows(Executor& db, std::span<const InventoryRow> rows);

// The seven resource columns of one page from its `resources` rows.
Result<void> update_page_resource_totals(Executor& db, PageRef page);
// The same for every page of a scan in one statement.
Result<void> update_scan_resource_totals(Executor& db, std::string_view scan_id);

// Counts one rewrite of a finished scan's page rows in place (a selected-URL recrawl merged into
// it, its link counts recounted after). The result views keep what they derive from a finished
// scan's pages under the scan's row count and last row number, which such a rewrite leaves as
// they are; the count is part of that key.
Result<void> count_scan_page_rewrite(Executor& db, std::string_view scan_id);

// The resource audit's roll-ups in pieces, so that no write holds the gate for the whole scan: the
// changed_* functions only read (on a reading connection, before the write gate), and find the
// rows whose stored values differ from what the one-statement roll-ups would write, a bounded
// number at a time in a fixed order; the write_* functions store them, each guarded so that a row
// deleted or replaced meanwhile is left alone.
//
// One `resources` row with the probe columns of its scan's inventory row of the same normalized
// URL. Rows without such an inventory row keep their values.
struct ResourceProbeUpdate {
  std::string id{};
  std::string source_url_id{};
  std::string normalized_resource_url{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
};
// Where a read resumes: after the row with this pair in the read's order. The keys are the rows'
// ids and stored values, never rowids, which a VACUUM may renumber between two reads. The empty
// default is before the first row (ids are never empty).
struct RollUpKey {
  std::string first{};
  std::string id{};
};
// At most `limit` rows after `after`, in (source_url_id, id) order (the (scan_id, source_url_id)
// index), whose four probe columns differ from their inventory row's.
Result<std::vector<ResourceProbeUpdate>> changed_resource_probes(
    Executor& db, std::string_view scan_id, const RollUpKey& after = {},
    std::size_t limit = std::numeric_limits<std::size_t>::max());
// Stores them (one statement a row, on one connection), each by its id, scan and normalized URL.
Result<void> write_resource_probes(Executor& db, std::string_view scan_id,
                                   std::span<const ResourceProbeUpdate> rows);
// One page's seven resource columns as update_scan_resource_totals computes them.
struct PageResourceTotals {
  std::string url_id{};
  std::string normalized_url{};
  std::int64_t total_size = 0;
  std::int64_t css_count = 0;
  std::int64_t css_size = 0;
  std::int64_t js_count = 0;
  std::int64_t js_size = 0;
  std::int64_t image_count = 0;
  std::int64_t image_size = 0;
};
// At most `limit` pages of the scan after `after`, in (normalized_url, id) order, whose stored
// resource columns differ from their `resources` rows' totals.
Result<std::vector<PageResourceTotals>> changed_resource_totals(
    Executor& db, std::string_view scan_id, const RollUpKey& after = {},
    std::size_t limit = std::numeric_limits<std::size_t>::max());
// Stores them (one statement a page, on one connection), each by its id and scan.
Result<void> write_resource_totals(Executor& db, std::string_view scan_id,
                                   std::span<const PageResourceTotals> pages);
// The links of one page past its bound: how many, and how many of them internal and external.
struct DroppedLinkCounts {
  std::int64_t links = 0;
  std::int64_t internal = 0;
  std::int64_t external = 0;
};
Result<void> update_page_dropped_links(Executor& db, PageRef page, const DroppedLinkCounts& counts);
// The four link counts of one page.
struct PageLinkCounts {
  std::string url_id;
  std::int64_t inlinks = 0;
  std::int64_t outlinks = 0;
  std::int64_t internal_outlinks = 0;
  std::int64_t external_outlinks = 0;
};
// The four link counts, from the scan's `links` rows with the links each page had past its bound,
// of the scan's pages whose stored counts differ from them. Only reads, so it can run on a
// reading connection before a writer takes the write gate.
Result<std::vector<PageLinkCounts>> changed_scan_link_counts(Executor& db, std::string_view scan_id);
// Stores those counts in their page rows (one statement a page, on one connection).
Result<void> write_link_counts(Executor& db, std::span<const PageLinkCounts> counts);
// Both on `db`: the four link counts of every page of a scan made current, writing only the rows
// whose counts changed.
Result<void> recompute_scan_link_counts(Executor& db, std::string_view scan_id);

}  // namespace veldcrawl::storage
