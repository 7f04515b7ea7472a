// `UrlTableRow`: one crawled page as the URL explorer receives it, the 113 page columns of a `urls`
// row and three facts of a pending selected-URL recrawl of it.
//
// One field table (column, JSON key, member) drives the projection text, the reader and the
// writer, so the three cannot drift apart; the export's 113-column select list comes from it too.
// Members are named after their columns; every JSON key is the column's camelCase form except
// `depth`, written "crawlDepth".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "storage/db.hpp"

namespace veldcrawl::commands::results {

struct UrlTableRow {
  std::string id{};
  std::string url{};
  std::string normalized_url{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::string> x_robots_tag{};
  std::optional<std::string> last_modified{};
  std::optional<std::string> content_length{};
  std::optional<std::string> content_encoding{};
  std::optional<std::string> server{};
  std::optional<std::string> cache_control{};
  std::optional<std::string> strict_transport_security{};
  std::optional<std::string> content_security_policy{};
  std::optional<std::string> x_content_type_options{};
  std::optional<std::string> referrer_policy{};
  std::optional<std::string> title{};
  std::int64_t title_count = 0;
  std::int64_t title_length = 0;
  std::optional<std::string> meta_description{};
  std::int64_t meta_description_count = 0;
  std::int64_t meta_description_length = 0;
  std::optional<std::string> h1{};
  std::optional<std::string> h1_second{};
  std::int64_t h1_count = 0;
  std::int64_t h1_length = 0;
  std::optional<std::string> h2_first{};
  std::optional<std::string> h2_second{};
  std::optional<std::string> h2_third{};
  std::int64_t h2_first_length = 0;
  std::int64_t h2_second_length = 0;
  std::int64_t h2_third_length = 0;
  std::optional<std::string> canonical{};
  std::optional<std::string> meta_robots{};
  std::int64_t word_count = 0;
  std::int64_t text_length = 0;
  std::int64_t html_length = 0;
  double text_to_code_ratio = 0.0;
  std::optional<std::string> content_hash{};
  std::optional<std::string> text_hash{};
  std::int64_t h2_count = 0;
  std::int64_t h3_count = 0;
  std::int64_t h4_count = 0;
  std::int64_t h5_count = 0;
  std::int64_t h6_count = 0;
  std::optional<std::string> og_title{};
  std::optional<std::string> og_description{};
  std::optional<std::string> og_image{};
  std::optional<std::string> og_type{};
  std::optional<std::string> og_url{};
  std::optional<std::string> og_site_name{};
  std::optional<std::string> twitter_title{};
  std::optional<std::string> twitter_description{};
  std::optional<std::string> twitter_image{};
  std::optional<std::string> twitter_card{};
  std::int64_t jsonld_count = 0;
  std::optional<std::string> jsonld_types{};
  std::int64_t jsonld_parse_errors = 0;
  std::int64_t jsonld_empty_blocks = 0;
  std::int64_t microdata_count = 0;
  std::optional<std::string> microdata_types{};
  std::int64_t rdfa_count = 0;
  std::optional<std::string> rdfa_types{};
  std::optional<std::string> html_lang{};
  std::optional<std::string> viewport_content{};
  bool viewport_valid = false;
  std::int64_t form_missing_label_count = 0;
  std::int64_t empty_button_count = 0;
  std::int64_t empty_link_count = 0;
  std::int64_t resource_total_size = 0;
  std::int64_t css_resource_count = 0;
  std::int64_t css_total_size = 0;
  std::int64_t js_resource_count = 0;
  std::int64_t js_total_size = 0;
  std::int64_t image_resource_count = 0;
  std::int64_t image_total_size = 0;
  std::optional<std::string> amp_url{};
  std::optional<std::string> redirect_final_url{};
  std::int64_t redirect_chain_length = 0;
  bool redirect_loop = false;
  bool found_in_sitemap = false;
  std::optional<std::string> sitemap_source{};
  bool robots_noindex = false;
  bool robots_nofollow = false;
  bool canonical_is_self = false;
  bool canonical_is_missing = false;
  bool canonical_is_different = false;
  std::string indexability_status{};
  bool indexable = false;
  std::int64_t depth = 0;
  std::int64_t url_depth = 0;
  std::int64_t inlinks_count = 0;
  std::int64_t outlinks_count = 0;
  std::int64_t internal_outlinks_count = 0;
  std::int64_t external_outlinks_count = 0;
  std::optional<std::int64_t> response_time_ms{};
  std::optional<std::string> error{};
  bool render_required = false;
  std::optional<std::string> render_reason{};
  std::string render_status{};
  std::optional<std::string> render_error{};
  std::optional<std::int64_t> render_time_ms{};
  std::optional<std::string> rendered_at{};
  std::optional<std::string> rendered_title{};
  std::optional<std::string> rendered_meta_description{};
  std::optional<std::string> rendered_h1{};
  std::optional<std::string> rendered_canonical{};
  std::int64_t rendered_word_count = 0;
  std::int64_t rendered_link_count = 0;
  bool rendered_dom_changed = false;
  std::int64_t js_error_count = 0;
  std::optional<std::string> js_error_summary{};
  std::string created_at{};
  // Why the page's parse failed, when it did: nothing parsed is stored of it.
  std::optional<std::string> parse_skip_reason{};
  std::optional<std::string> refresh_status{};
  std::optional<std::string> refresh_task_id{};
  std::optional<std::string> refresh_error{};

  friend bool operator==(const UrlTableRow&, const UrlTableRow&) = default;
};

// One field: its column (or projection alias), its JSON key and the member it fills. The member's
// type is the field's type: text (NOT NULL), optional text, integer (NOT NULL), optional integer,
// flag (true only for a stored 1) and real.
struct UrlRowField {
  using Member = std::variant<std::string UrlTableRow::*, std::optional<std::string> UrlTableRow::*,
                              std::int64_t UrlTableRow::*, std::optional<std::int64_t> UrlTableRow::*,
                              bool UrlTableRow::*, double UrlTableRow::*>;
  std::string_view column;
  std::string_view key;
  Member member;
};

// Number of stored `urls` columns of the record (fields 1 to 113); the other three are the
// recrawl subqueries.
inline constexpr std::size_t kUrlRowStoredColumns = 113;

// The 116 fields in record order, which is also the order of the JSON members and of the
// projection's columns.
[[nodiscard]] std::span<const UrlRowField> url_row_fields();

// The 113 stored columns joined with ", " (the select list of the URL export).
[[nodiscard]] const std::string& url_row_column_list();

// The select list of every query whose rows become records: the 113 columns, then
// `refresh_status` and `refresh_task_id` (the newest queued or running task URL row of the page)
// and `refresh_error` (the newest task URL row of any status), each a subquery over
// `selected_url_recrawl_task_urls` matched by the page's scan and id. The outer query reads
// FROM urls.
[[nodiscard]] const std::string& url_row_projection_sql();

// The record of one result row. Columns are found by name, so further columns or another order
// do not matter. A missing column, NULL in a NOT NULL field or a value of another storage class
// reads as the field's empty value ("", none, 0, false, 0.0); the real field takes an integer as
// its number.
[[nodiscard]] UrlTableRow read_url_row(const storage::Row& row);

// Whether a stored column holds what the parser found. A page that was not read
// (parse_skip_reason set) has nothing there that anyone knows: such a value is unknown, not empty
// or 0, and is shown as such.
[[nodiscard]] bool is_parsed_url_column(std::string_view column);
// The same for the member of a field of the record; false for a member of no field.
[[nodiscard]] bool is_parsed_url_member(const UrlRowField::Member& member);

// Appends the record as one compact JSON object: 116 members in record order, absent values as
// null, a ratio that is not finite as null.
void serialize_url_table_row(const UrlTableRow& row, std::string& out);

}  // namespace veldcrawl::commands::results
