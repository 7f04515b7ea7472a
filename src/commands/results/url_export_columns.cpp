/*
 * Turns a stored URL row into the text cells of an export. A constant table ties each column key
 * to a header and to either one row member or a function that combines several.
 * resolve_url_export_columns reduces a caller's list to keys of that table, and url_export_cell
 * prints one cell, first blanking values that an unread page cannot supply. The small text helpers
 * decide how numbers, flags, ratios and absent values read, so single and combined columns agree.
 * Nothing changes between calls, and the keys and columns handed out refer to the constant tables.
 */
#include "commands/results/url_export_columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::commands::results {
namespace {

using R = UrlTableRow;

// For members that always hold a number, so zero prints as "0" and there is no empty form;
// measure_text handles the optional ones.
std::string count_text(std::int64_t value) {
  return std::to_string(value);
}
// An absent measurement gives an empty cell while a measured zero gives "0", so a response time
// that was not taken does not read as an instant one.
std::string measure_text(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}
// Uses the same two words as yes_no_text; change them together or exports will mix spellings.
std::string flag_text(bool value) {
  return value ? "yes" : "no";
}
// An absent text and a present but empty one give the same empty cell, and join_cell_values drops
// both.
std::string text_of(const std::optional<std::string>& value) {
  return value.value_or(std::string());
}

// A template's "{}" slots filled with the values in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    // A slot is replaced only while values remain: surplus slots stay in the text as "{}" and
    // surplus values are dropped without an error, so pattern and list must be kept in step by
    // hand. The length check stops a final "{" from reading past the end.
    if (pattern[k] == '{' && k + 1 < pattern.size() && pattern[k + 1] == '}' && next != values.end()) {
      // The value goes straight to the output and is not scanned, so a "{}" inside a page's own
      // text is not taken for a slot.
      out += *next++;
      // Steps over the closing brace; the loop's own increment passes the opening one.
      ++k;
    } else {
      out.push_back(pattern[k]);
    }
  }
  return out;
}

// The span views the list's backing array, which lives until the caller's full expression ends,
// long enough for this call.
std::string join(std::initializer_list<std::string> parts) {
  return join_cell_values(std::span<const std::string>(parts.begin(), parts.size()));
}

// Inlinks 3, outlinks 12, internal 10 and external 2 give "in 3; out 12; internal 10; external 2".
// A page that was not read does not get here: url_export_cell prints just its "in 3".
std::string links_cell(const R& r) {
  return fill("in {}; out {}; internal {}; external {}",
              {count_text(r.inlinks_count), count_text(r.outlinks_count),
               count_text(r.internal_outlinks_count), count_text(r.external_outlinks_count)});
}
// The key is not among kParsedCombinedKeys, so a page that was not read still shows both depths,
// for example "crawl 2; URL 3".
std::string depth_cell(const R& r) {
  return fill("crawl {}; URL {}", {count_text(r.depth), count_text(r.url_depth)});
}
// The ratio goes through ratio_text and so has the same four decimals as its own column: "words
// 350; text/code 0.1235".
std::string content_cell(const R& r) {
  return fill("words {}; text/code {}", {count_text(r.word_count), ratio_text(r.text_to_code_ratio)});
}
// Serves both "headings" and "h2_counts", so a change of the pattern shows in two columns.
std::string headings_cell(const R& r) {
  return fill("H2 {}; H3 {}; H4 {}; H5 {}; H6 {}",
              {count_text(r.h2_count), count_text(r.h3_count), count_text(r.h4_count), count_text(r.h5_count),
               count_text(r.h6_count)});
}
std::string title_metrics_cell(const R& r) {
  return fill("count {}; length {}", {count_text(r.title_count), count_text(r.title_length)});
}
std::string description_metrics_cell(const R& r) {
  return fill("count {}; length {}",
              {count_text(r.meta_description_count), count_text(r.meta_description_length)});
}
// An unread page still prints these two flags, since the key is not among kParsedCombinedKeys;
// canonical_flags_cell has its key there and yields an empty cell for such a page.
std::string robots_flags_cell(const R& r) {
  return fill("noindex {}; nofollow {}", {flag_text(r.robots_noindex), flag_text(r.robots_nofollow)});
}
std::string canonical_flags_cell(const R& r) {
  return fill("self {}; missing {}; different {}",
              {flag_text(r.canonical_is_self), flag_text(r.canonical_is_missing),
               flag_text(r.canonical_is_different)});
}
// Each pair is a count followed by a total size without a unit: two CSS resources of 3000 in all
// print as "CSS 2 / 3000". The seven values must follow the order of the slots. Serves both
// "resources" and "resource_sizes".
std::string resources_cell(const R& r) {
  return fill("total {}; CSS {} / {}; JS {} / {}; images {} / {}",
              {count_text(r.resource_total_size), count_text(r.css_resource_count),
               count_text(r.css_total_size), count_text(r.js_resource_count), count_text(r.js_total_size),
               count_text(r.image_resource_count), count_text(r.image_total_size)});
}
// The pattern keeps its labels even when a value is empty, so a page without a language starts
// with "lang ; viewport".
std::string accessibility_cell(const R& r) {
  return fill("lang {}; viewport {}; forms {}; buttons {}; links {}",
              {text_of(r.html_lang), flag_text(r.viewport_valid), count_text(r.form_missing_label_count),
               count_text(r.empty_button_count), count_text(r.empty_link_count)});
}
// The first part always has text, so the cell is not empty even when the status is blank and the
// reason absent.
std::string render_cell(const R& r) {
  return join(
      {fill("required {}", {flag_text(r.render_required)}), r.render_status, text_of(r.render_reason)});
}
// Without a source the cell is just "found yes" or "found no", since the join leaves out blank
// parts.
std::string sitemap_cell(const R& r) {
  return join({fill("found {}", {flag_text(r.found_in_sitemap)}), text_of(r.sitemap_source)});
}
// Status 200, 134 ms and text/html give "200; 134; text/html". The parts are unlabelled and absent
// ones are dropped, so without a status the cell begins with the time.
std::string response_cell(const R& r) {
  return join({measure_text(r.status_code), measure_text(r.response_time_ms), text_of(r.content_type)});
}
std::string social_cell(const R& r) {
  return join({text_of(r.og_title), text_of(r.og_type), text_of(r.twitter_card)});
}
std::string content_hashes_cell(const R& r) {
  return join({text_of(r.content_hash), text_of(r.text_hash)});
}
// The order of the headers is fixed, but absent ones leave no gap, so a value's position does not
// tell which header it came from.
std::string http_headers_cell(const R& r) {
  return join({text_of(r.content_type), text_of(r.content_length), text_of(r.content_encoding),
               text_of(r.server), text_of(r.last_modified), text_of(r.cache_control)});
}
std::string security_headers_cell(const R& r) {
  return join({text_of(r.strict_transport_security), text_of(r.content_security_policy),
               text_of(r.x_content_type_options), text_of(r.referrer_policy)});
}
std::string rendered_seo_cell(const R& r) {
  return join({text_of(r.rendered_title), text_of(r.rendered_meta_description), text_of(r.rendered_h1),
               text_of(r.rendered_canonical)});
}
// The three counts are always present and a type list appears only when it has text: two JSON-LD
// blocks of type Article and nothing else give "JSON-LD 2; Article; Microdata 0; RDFa 0".
std::string structured_data_cell(const R& r) {
  return join({fill("JSON-LD {}", {count_text(r.jsonld_count)}), text_of(r.jsonld_types),
               fill("Microdata {}", {count_text(r.microdata_count)}), text_of(r.microdata_types),
               fill("RDFa {}", {count_text(r.rdfa_count)}), text_of(r.rdfa_types)});
}

// A combined key's member is unused; the id member stands in for it.
constexpr UrlRowField::Member kCombined = &UrlTableRow::id;

// A key is matched exactly, case included, and must occur once. Two keys may share a member, as
// "url" and "normalized_url" do, and both can be exported together because duplicates are judged
// by key. An entry with a function takes its cell from that function, the others from the member.
// The order here does not set the order of an export, which follows the request or
// kDefaultColumns.
const UrlExportColumn kColumns[] = {
    {"normalized_url", "Normalized URL", &UrlTableRow::normalized_url},
    {"url", "URL", &UrlTableRow::normalized_url},
    {"status", "Status", &UrlTableRow::status_code},
    {"content_type", "Content type", &UrlTableRow::content_type},
    {"x_robots_tag", "X-Robots-Tag", &UrlTableRow::x_robots_tag},
    {"last_modified", "Last modified", &UrlTableRow::last_modified},
    {"content_length", "Content length", &UrlTableRow::content_length},
    {"content_encoding", "Content encoding", &UrlTableRow::content_encoding},
    {"server", "Server", &UrlTableRow::server},
    {"cache_control", "Cache-Control", &UrlTableRow::cache_control},
    {"strict_transport_security", "Strict-Transport-Security", &UrlTableRow::strict_transport_security},
    {"content_security_policy", "Content-Security-Policy", &UrlTableRow::content_security_policy},
    {"x_content_type_options", "X-Content-Type-Options", &UrlTableRow::x_content_type_options},
    {"referrer_policy", "Referrer-Policy", &UrlTableRow::referrer_policy},
    {"title", "Title", &UrlTableRow::title},
    {"title_count", "Title count", &UrlTableRow::title_count},
    {"title_length", "Title length", &UrlTableRow::title_length},
    {"description", "Description", &UrlTableRow::meta_description},
    {"description_count", "Description count", &UrlTableRow::meta_description_count},
    {"description_length", "Description length", &UrlTableRow::meta_description_length},
    {"h1", "H1", &UrlTableRow::h1},
    {"h1_second", "H1 second", &UrlTableRow::h1_second},
    {"h1_count", "H1 count", &UrlTableRow::h1_count},
    {"h1_length", "H1 length", &UrlTableRow::h1_length},
    {"h2_first", "H2 first", &UrlTableRow::h2_first},
    {"h2_second", "H2 second", &UrlTableRow::h2_second},
    {"h2_third", "H2 third", &UrlTableRow::h2_third},
    {"h2_first_length", "H2 first length", &UrlTableRow::h2_first_length},
    {"h2_second_length", "H2 second length", &UrlTableRow::h2_second_length},
    {"h2_third_length", "H2 third length", &UrlTableRow::h2_third_length},
    {"canonical", "Canonical", &UrlTableRow::canonical},
    {"meta_robots", "Meta robots", &UrlTableRow::meta_robots},
    {"word_count", "Words", &UrlTableRow::word_count},
    {"text_length", "Text length", &UrlTableRow::text_length},
    {"html_length", "HTML length", &UrlTableRow::html_length},
    {"text_to_code_ratio", "Text-to-code ratio", &UrlTableRow::text_to_code_ratio},
    {"content_hash", "Content hash", &UrlTableRow::content_hash},
    {"text_hash", "Text hash", &UrlTableRow::text_hash},
    {"h2_count", "H2 count", &UrlTableRow::h2_count},
    {"h3_count", "H3 count", &UrlTableRow::h3_count},
    {"h4_count", "H4 count", &UrlTableRow::h4_count},
    {"h5_count", "H5 count", &UrlTableRow::h5_count},
    {"h6_count", "H6 count", &UrlTableRow::h6_count},
    {"og_title", "OG title", &UrlTableRow::og_title},
    {"og_description", "OG description", &UrlTableRow::og_description},
    {"og_image", "OG image", &UrlTableRow::og_image},
    {"og_type", "OG type", &UrlTableRow::og_type},
    {"og_url", "OG URL", &UrlTableRow::og_url},
    {"og_site_name", "OG site name", &UrlTableRow::og_site_name},
    {"twitter_title", "Twitter title", &UrlTableRow::twitter_title},
    {"twitter_description", "Twitter description", &UrlTableRow::twitter_description},
    {"twitter_image", "Twitter image", &UrlTableRow::twitter_image},
    {"twitter_card", "Twitter card", &UrlTableRow::twitter_card},
    {"jsonld_count", "JSON-LD count", &UrlTableRow::jsonld_count},
    {"jsonld_types", "JSON-LD types", &UrlTableRow::jsonld_types},
    {"jsonld_parse_errors", "JSON-LD parse errors", &UrlTableRow::jsonld_parse_errors},
    {"jsonld_empty_blocks", "JSON-LD empty blocks", &UrlTableRow::jsonld_empty_blocks},
    {"microdata_count", "Microdata count", &UrlTableRow::microdata_count},
    {"microdata_types", "Microdata types", &UrlTableRow::microdata_types},
    {"rdfa_count", "RDFa count", &UrlTableRow::rdfa_count},
    {"rdfa_types", "RDFa types", &UrlTableRow::rdfa_types},
    {"html_lang", "HTML lang", &UrlTableRow::html_lang},
    {"viewport_content", "Viewport", &UrlTableRow::viewport_content},
    {"viewport_valid", "Viewport valid", &UrlTableRow::viewport_valid},
    {"form_missing_label_count", "Forms without labels", &UrlTableRow::form_missing_label_count},
    {"empty_button_count", "Empty buttons", &UrlTableRow::empty_button_count},
    {"empty_link_count", "Empty links", &UrlTableRow::empty_link_count},
    {"resource_total_size", "Resource total size", &UrlTableRow::resource_total_size},
    {"css_resource_count", "CSS resources", &UrlTableRow::css_resource_count},
    {"css_total_size", "CSS size", &UrlTableRow::css_total_size},
    {"js_resource_count", "JS resources", &UrlTableRow::js_resource_count},
    {"js_total_size", "JS size", &UrlTableRow::js_total_size},
    {"image_resource_count", "Image resources", &UrlTableRow::image_resource_count},
    {"image_total_size", "Image size", &UrlTableRow::image_total_size},
    {"amp_url", "AMP URL", &UrlTableRow::amp_url},
    {"redirect_final_url", "Redirect final URL", &UrlTableRow::redirect_final_url},
    {"redirect_chain_length", "Redirect chain length", &UrlTableRow::redirect_chain_length},
    {"redirect_loop", "Redirect loop", &UrlTableRow::redirect_loop},
    {"found_in_sitemap", "Found in sitemap", &UrlTableRow::found_in_sitemap},
    {"sitemap_source", "Sitemap source", &UrlTableRow::sitemap_source},
    {"robots_noindex", "Robots noindex", &UrlTableRow::robots_noindex},
    {"robots_nofollow", "Robots nofollow", &UrlTableRow::robots_nofollow},
    {"canonical_is_self", "Canonical self", &UrlTableRow::canonical_is_self},
    {"canonical_is_missing", "Canonical missing", &UrlTableRow::canonical_is_missing},
    {"canonical_is_different", "Canonical different", &UrlTableRow::canonical_is_different},
    {"indexability", "Indexability", &UrlTableRow::indexability_status},
    {"indexability_status", "Indexability status", &UrlTableRow::indexability_status},
    {"indexable", "Indexable", &UrlTableRow::indexable},
    {"crawl_depth", "Crawl depth", &UrlTableRow::depth},
    {"url_depth", "URL depth", &UrlTableRow::url_depth},
    {"inlinks", "Inlinks", &UrlTableRow::inlinks_count},
    {"outlinks", "Outlinks", &UrlTableRow::outlinks_count},
    {"internal_outlinks", "Internal outlinks", &UrlTableRow::internal_outlinks_count},
    {"external_outlinks", "External outlinks", &UrlTableRow::external_outlinks_count},
    {"response_time", "Response time ms", &UrlTableRow::response_time_ms},
    {"error", "Error", &UrlTableRow::error},
    {"render_required", "Render required", &UrlTableRow::render_required},
    {"render_reason", "Render reason", &UrlTableRow::render_reason},
    {"render_status", "Render status", &UrlTableRow::render_status},
    {"render_error", "Render error", &UrlTableRow::render_error},
    {"render_time", "Render time ms", &UrlTableRow::render_time_ms},
    {"rendered_at", "Rendered at", &UrlTableRow::rendered_at},
    {"rendered_title", "Rendered title", &UrlTableRow::rendered_title},
    {"rendered_description", "Rendered description", &UrlTableRow::rendered_meta_description},
    {"rendered_h1", "Rendered H1", &UrlTableRow::rendered_h1},
    {"rendered_canonical", "Rendered canonical", &UrlTableRow::rendered_canonical},
    {"rendered_word_count", "Rendered words", &UrlTableRow::rendered_word_count},
    {"rendered_link_count", "Rendered links", &UrlTableRow::rendered_link_count},
    {"rendered_dom_changed", "Rendered DOM changed", &UrlTableRow::rendered_dom_changed},
    {"js_error_count", "JS error count", &UrlTableRow::js_error_count},
    {"js_error_summary", "JS error summary", &UrlTableRow::js_error_summary},
    {"created_at", "Crawled at", &UrlTableRow::created_at},
    {"links", "Links", kCombined, links_cell},
    {"depth", "Depth", kCombined, depth_cell},
    {"content", "Content", kCombined, content_cell},
    {"headings", "Headings", kCombined, headings_cell},
    {"h2_counts", "H2-H6 counts", kCombined, headings_cell},
    {"title_metrics", "Title metrics", kCombined, title_metrics_cell},
    {"description_metrics", "Description metrics", kCombined, description_metrics_cell},
    {"robots_flags", "Robots flags", kCombined, robots_flags_cell},
    {"canonical_flags", "Canonical flags", kCombined, canonical_flags_cell},
    {"resources", "Resources", kCombined, resources_cell},
    {"resource_sizes", "Resource sizes", kCombined, resources_cell},
    {"accessibility", "Accessibility", kCombined, accessibility_cell},
    {"render", "Render", kCombined, render_cell},
    {"sitemap", "Sitemap", kCombined, sitemap_cell},
    {"response", "Response", kCombined, response_cell},
    {"social", "Social", kCombined, social_cell},
    {"content_hashes", "Content hashes", kCombined, content_hashes_cell},
    {"http_headers", "HTTP headers", kCombined, http_headers_cell},
    {"security_headers", "Security headers", kCombined, security_headers_cell},
    {"rendered_seo", "Rendered SEO", kCombined, rendered_seo_cell},
    {"structured_data", "Structured data", kCombined, structured_data_cell},
};

// The order is the column order of an export without a usable request. Each entry must be a key of
// kColumns, because resolve_url_export_columns copies the list without looking the keys up; an
// unknown one would get a header but no column to fill it.
constexpr std::string_view kDefaultColumns[] = {
    "url",
    "status",
    "title",
    "description",
    "h1",
    "canonical",
    "indexability_status",
    "found_in_sitemap",
    "sitemap_source",
    "crawl_depth",
    "url_depth",
    "inlinks",
    "outlinks",
    "response_time",
    "render_required",
    "render_reason",
    "render_status",
    "render_error",
    "render_time",
    "rendered_dom_changed",
    "js_error_count",
    "js_error_summary",
    "word_count",
    "text_to_code_ratio",
    "resource_total_size",
    "css_resource_count",
    "js_resource_count",
    "image_resource_count",
    "error",
    "created_at",
};

// The combined keys whose every part is the parser's.
constexpr std::string_view kParsedCombinedKeys[] = {
    "content",   "headings",       "h2_counts",     "title_metrics", "description_metrics", "canonical_flags",
    "resources", "resource_sizes", "accessibility", "social",        "content_hashes",      "structured_data",
};

// Asked by key because a combined column's member is a placeholder and says nothing about where
// its parts come from. A new combined column built purely from parser results must be added to the
// list, or unread pages would show its zeros and "no" as if they had been found.
bool is_parsed_combined_key(std::string_view key) {
  return std::find(std::begin(kParsedCombinedKeys), std::end(kParsedCombinedKeys), key) !=
         std::end(kParsedCombinedKeys);
}

// Returns null for an unknown key. The pointer leads into the constant table, so it stays valid
// for the whole run.
const UrlExportColumn* find_column(std::string_view key) {
  for (const UrlExportColumn& column : kColumns) {
    if (column.key == key) return &column;
  }
  return nullptr;
}

// The type of the member pointer selects the overload, and with it the treatment of absent values:
// a plain integer prints its zero, an optional one may print nothing. A member type without an
// overload stops the build at std::visit. The row is held by reference, so the object must not
// outlive it.
struct CellOf {
  const UrlTableRow& row;
  std::string operator()(std::string R::*m) const { return row.*m; }
  std::string operator()(std::optional<std::string> R::*m) const { return text_of(row.*m); }
  std::string operator()(std::int64_t R::*m) const { return count_text(row.*m); }
  std::string operator()(std::optional<std::int64_t> R::*m) const { return measure_text(row.*m); }
  std::string operator()(bool R::*m) const { return flag_text(row.*m); }
  std::string operator()(double R::*m) const { return ratio_text(row.*m); }
};

}  // namespace

std::span<const UrlExportColumn> url_export_columns() {
  return kColumns;
}

std::span<const std::string_view> url_export_default_columns() {
  return kDefaultColumns;
}

// Keeps the caller's order, trims each name, drops unknown names without an error and keeps the
// first of any repeats: " title ", "bogus", "h1", "title" resolve to title and h1.
std::vector<std::string_view> resolve_url_export_columns(
    const std::optional<std::vector<std::string>>& requested) {
  std::vector<std::string_view> keys;
  if (requested) {
    std::unordered_set<std::string_view> taken;
    for (const std::string& item : *requested) {
      const UrlExportColumn* column = find_column(base::trim_white_space(item));
      // Stores the table's key, not the caller's text, so the returned views do not depend on the
      // lifetime of the request. The insertion reports false for a repeat, which is then skipped.
      if (column && taken.insert(column->key).second) keys.push_back(column->key);
    }
  }
  // Covers a missing request, an empty list and a list with no known name alike, so an export has
  // at least the default columns.
  if (keys.empty()) keys.assign(std::begin(kDefaultColumns), std::end(kDefaultColumns));
  return keys;
}

std::string url_export_column_header(std::string_view key) {
  const UrlExportColumn* column = find_column(key);
  // An unknown key serves as its own header.
  return std::string(column ? column->header : key);
}

// The order of the tests matters: both checks that blank a cell come before any value is printed,
// and the combining function is tried before the member.
std::string url_export_cell(const UrlTableRow& row, const UrlExportColumn& column) {
  // Whether a page whose indexability nobody could decide is indexable is unknown, not "no".
  if (column.key == "indexable" && row.indexability_status == storage::kIndexabilityUnknown) return {};
  // Holds when a reason for skipping the parse is recorded. Columns that do not depend on the
  // parser fall through this block and print as usual.
  if (row.parse_skip_reason) {
    // A page that was not read: what the parser would have found is left empty, not 0 or "no".
    if (column.key == "links") return fill("in {}", {count_text(row.inlinks_count)});
    // The two kinds of column need different questions: a combined one is looked up by key, a
    // single one by its member. Asking about a combined column's member would ask about the id.
    if (column.combine ? is_parsed_combined_key(column.key) : is_parsed_url_member(column.member)) return {};
  }
  // Must come before the visit, which for a combined column would print the row's id.
  if (column.combine) return column.combine(row);
  return std::visit(CellOf{row}, column.member);
}

// An unknown key gives an empty string, which a caller cannot tell from an empty cell.
std::string url_export_cell_value(const UrlTableRow& row, std::string_view key) {
  const UrlExportColumn* column = find_column(key);
  return column ? url_export_cell(row, *column) : std::string();
}

// Blank parts vanish together with their separator: " 200 ", "" and "text/html" give "200;
// text/html", and a list of blanks gives an empty string.
std::string join_cell_values(std::span<const std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    const std::string_view trimmed = base::trim_white_space(part);
    if (trimmed.empty()) continue;
    // Tests the output rather than the part's index, so blank parts at the front leave no leading
    // separator.
    if (!out.empty()) out += "; ";
    out += trimmed;
  }
  return out;
}

// Exactly 1 counts as yes; 0, an absent value and any other number such as 2 give "no".
std::string_view yes_no_text(std::optional<std::int64_t> value) {
  return value == 1 ? "yes" : "no";
}

std::string ratio_text(double value) {
  // Without this a NaN or an infinity would be printed as a word in a numeric column; it becomes
  // "0.0000" instead.
  if (!std::isfinite(value)) value = 0.0;
  // The largest finite double has 309 digits before the point; with a sign, the point and four
  // decimals that makes 315 characters, so 400 are enough.
  std::array<char, 400> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 4);
  // The fallback is the same text that zero produces, so the result keeps its four-decimal form.
  if (written.ec != std::errc()) return "0.0000";
  // std::to_chars writes no terminating zero, so the end has to come from the returned pointer.
  return std::string(buffer.data(), written.ptr);
}

}  // namespace veldcrawl::commands::results
