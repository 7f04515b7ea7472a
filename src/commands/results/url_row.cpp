/*
 * Carries URL table rows from the database into UrlTableRow and from there into JSON, driven by
 * one table that ties a column name, a JSON key and a struct member together. Reader and writer
 * both loop over that table and visit the member pointer, so the member's C++ type picks the
 * conversion. The same table supplies the stored part of the SELECT list, to which the projection
 * adds the state of a page's recrawl tasks through subqueries. A separate list of column names
 * tells which values come from parsing the page, and can be asked by column or by member.
 */
#include "commands/results/url_row.hpp"

#include <type_traits>

#include "codecs/json_writer.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;

// The order matters twice: the first kUrlRowStoredColumns entries form the SELECT list, and the
// JSON fields are written in table order. The refresh entries at the end are computed by
// projection_sql, so a new stored column belongs before them. A key can't be derived from its
// column name: depth is written as crawlDepth.
const UrlRowField kFields[] = {
    {"id", "id", &UrlTableRow::id},
    {"url", "url", &UrlTableRow::url},
    {"normalized_url", "normalizedUrl", &UrlTableRow::normalized_url},
    {"status_code", "statusCode", &UrlTableRow::status_code},
    {"content_type", "contentType", &UrlTableRow::content_type},
    {"x_robots_tag", "xRobotsTag", &UrlTableRow::x_robots_tag},
    {"last_modified", "lastModified", &UrlTableRow::last_modified},
    {"content_length", "contentLength", &UrlTableRow::content_length},
    {"content_encoding", "contentEncoding", &UrlTableRow::content_encoding},
    {"server", "server", &UrlTableRow::server},
    {"cache_control", "cacheControl", &UrlTableRow::cache_control},
    {"strict_transport_security", "strictTransportSecurity", &UrlTableRow::strict_transport_security},
    {"content_security_policy", "contentSecurityPolicy", &UrlTableRow::content_security_policy},
    {"x_content_type_options", "xContentTypeOptions", &UrlTableRow::x_content_type_options},
    {"referrer_policy", "referrerPolicy", &UrlTableRow::referrer_policy},
    {"title", "title", &UrlTableRow::title},
    {"title_count", "titleCount", &UrlTableRow::title_count},
    {"title_length", "titleLength", &UrlTableRow::title_length},
    {"meta_description", "metaDescription", &UrlTableRow::meta_description},
    {"meta_description_count", "metaDescriptionCount", &UrlTableRow::meta_description_count},
    {"meta_description_length", "metaDescriptionLength", &UrlTableRow::meta_description_length},
    {"h1", "h1", &UrlTableRow::h1},
    {"h1_second", "h1Second", &UrlTableRow::h1_second},
    {"h1_count", "h1Count", &UrlTableRow::h1_count},
    {"h1_length", "h1Length", &UrlTableRow::h1_length},
    {"h2_first", "h2First", &UrlTableRow::h2_first},
    {"h2_second", "h2Second", &UrlTableRow::h2_second},
    {"h2_third", "h2Third", &UrlTableRow::h2_third},
    {"h2_first_length", "h2FirstLength", &UrlTableRow::h2_first_length},
    {"h2_second_length", "h2SecondLength", &UrlTableRow::h2_second_length},
    {"h2_third_length", "h2ThirdLength", &UrlTableRow::h2_third_length},
    {"canonical", "canonical", &UrlTableRow::canonical},
    {"meta_robots", "metaRobots", &UrlTableRow::meta_robots},
    {"word_count", "wordCount", &UrlTableRow::word_count},
    {"text_length", "textLength", &UrlTableRow::text_length},
    {"html_length", "htmlLength", &UrlTableRow::html_length},
    {"text_to_code_ratio", "textToCodeRatio", &UrlTableRow::text_to_code_ratio},
    {"content_hash", "contentHash", &UrlTableRow::content_hash},
    {"text_hash", "textHash", &UrlTableRow::text_hash},
    {"h2_count", "h2Count", &UrlTableRow::h2_count},
    {"h3_count", "h3Count", &UrlTableRow::h3_count},
    {"h4_count", "h4Count", &UrlTableRow::h4_count},
    {"h5_count", "h5Count", &UrlTableRow::h5_count},
    {"h6_count", "h6Count", &UrlTableRow::h6_count},
    {"og_title", "ogTitle", &UrlTableRow::og_title},
    {"og_description", "ogDescription", &UrlTableRow::og_description},
    {"og_image", "ogImage", &UrlTableRow::og_image},
    {"og_type", "ogType", &UrlTableRow::og_type},
    {"og_url", "ogUrl", &UrlTableRow::og_url},
    {"og_site_name", "ogSiteName", &UrlTableRow::og_site_name},
    {"twitter_title", "twitterTitle", &UrlTableRow::twitter_title},
    {"twitter_description", "twitterDescription", &UrlTableRow::twitter_description},
    {"twitter_image", "twitterImage", &UrlTableRow::twitter_image},
    {"twitter_card", "twitterCard", &UrlTableRow::twitter_card},
    {"jsonld_count", "jsonldCount", &UrlTableRow::jsonld_count},
    {"jsonld_types", "jsonldTypes", &UrlTableRow::jsonld_types},
    {"jsonld_parse_errors", "jsonldParseErrors", &UrlTableRow::jsonld_parse_errors},
    {"jsonld_empty_blocks", "jsonldEmptyBlocks", &UrlTableRow::jsonld_empty_blocks},
    {"microdata_count", "microdataCount", &UrlTableRow::microdata_count},
    {"microdata_types", "microdataTypes", &UrlTableRow::microdata_types},
    {"rdfa_count", "rdfaCount", &UrlTableRow::rdfa_count},
    {"rdfa_types", "rdfaTypes", &UrlTableRow::rdfa_types},
    {"html_lang", "htmlLang", &UrlTableRow::html_lang},
    {"viewport_content", "viewportContent", &UrlTableRow::viewport_content},
    {"viewport_valid", "viewportValid", &UrlTableRow::viewport_valid},
    {"form_missing_label_count", "formMissingLabelCount", &UrlTableRow::form_missing_label_count},
    {"empty_button_count", "emptyButtonCount", &UrlTableRow::empty_button_count},
    {"empty_link_count", "emptyLinkCount", &UrlTableRow::empty_link_count},
    {"resource_total_size", "resourceTotalSize", &UrlTableRow::resource_total_size},
    {"css_resource_count", "cssResourceCount", &UrlTableRow::css_resource_count},
    {"css_total_size", "cssTotalSize", &UrlTableRow::css_total_size},
    {"js_resource_count", "jsResourceCount", &UrlTableRow::js_resource_count},
    {"js_total_size", "jsTotalSize", &UrlTableRow::js_total_size},
    {"image_resource_count", "imageResourceCount", &UrlTableRow::image_resource_count},
    {"image_total_size", "imageTotalSize", &UrlTableRow::image_total_size},
    {"amp_url", "ampUrl", &UrlTableRow::amp_url},
    {"redirect_final_url", "redirectFinalUrl", &UrlTableRow::redirect_final_url},
    {"redirect_chain_length", "redirectChainLength", &UrlTableRow::redirect_chain_length},
    {"redirect_loop", "redirectLoop", &UrlTableRow::redirect_loop},
    {"found_in_sitemap", "foundInSitemap", &UrlTableRow::found_in_sitemap},
    {"sitemap_source", "sitemapSource", &UrlTableRow::sitemap_source},
    {"robots_noindex", "robotsNoindex", &UrlTableRow::robots_noindex},
    {"robots_nofollow", "robotsNofollow", &UrlTableRow::robots_nofollow},
    {"canonical_is_self", "canonicalIsSelf", &UrlTableRow::canonical_is_self},
    {"canonical_is_missing", "canonicalIsMissing", &UrlTableRow::canonical_is_missing},
    {"canonical_is_different", "canonicalIsDifferent", &UrlTableRow::canonical_is_different},
    {"indexability_status", "indexabilityStatus", &UrlTableRow::indexability_status},
    {"indexable", "indexable", &UrlTableRow::indexable},
    {"depth", "crawlDepth", &UrlTableRow::depth},
    {"url_depth", "urlDepth", &UrlTableRow::url_depth},
    {"inlinks_count", "inlinksCount", &UrlTableRow::inlinks_count},
    {"outlinks_count", "outlinksCount", &UrlTableRow::outlinks_count},
    {"internal_outlinks_count", "internalOutlinksCount", &UrlTableRow::internal_outlinks_count},
    {"external_outlinks_count", "externalOutlinksCount", &UrlTableRow::external_outlinks_count},
    {"response_time_ms", "responseTimeMs", &UrlTableRow::response_time_ms},
    {"error", "error", &UrlTableRow::error},
    {"render_required", "renderRequired", &UrlTableRow::render_required},
    {"render_reason", "renderReason", &UrlTableRow::render_reason},
    {"render_status", "renderStatus", &UrlTableRow::render_status},
    {"render_error", "renderError", &UrlTableRow::render_error},
    {"render_time_ms", "renderTimeMs", &UrlTableRow::render_time_ms},
    {"rendered_at", "renderedAt", &UrlTableRow::rendered_at},
    {"rendered_title", "renderedTitle", &UrlTableRow::rendered_title},
    {"rendered_meta_description", "renderedMetaDescription", &UrlTableRow::rendered_meta_description},
    {"rendered_h1", "renderedH1", &UrlTableRow::rendered_h1},
    {"rendered_canonical", "renderedCanonical", &UrlTableRow::rendered_canonical},
    {"rendered_word_count", "renderedWordCount", &UrlTableRow::rendered_word_count},
    {"rendered_link_count", "renderedLinkCount", &UrlTableRow::rendered_link_count},
    {"rendered_dom_changed", "renderedDomChanged", &UrlTableRow::rendered_dom_changed},
    {"js_error_count", "jsErrorCount", &UrlTableRow::js_error_count},
    {"js_error_summary", "jsErrorSummary", &UrlTableRow::js_error_summary},
    {"created_at", "createdAt", &UrlTableRow::created_at},
    {"parse_skip_reason", "parseSkipReason", &UrlTableRow::parse_skip_reason},
    {"refresh_status", "refreshStatus", &UrlTableRow::refresh_status},
    {"refresh_task_id", "refreshTaskId", &UrlTableRow::refresh_task_id},
    {"refresh_error", "refreshError", &UrlTableRow::refresh_error},
};
// Stops the build when an entry is added or dropped without a change here. A new stored column
// also needs kUrlRowStoredColumns raised, or column_list would stop before the last stored entry.
static_assert(std::size(kFields) == 116);

// Joins the stored columns only; the computed entries behind them would be unknown columns in a
// plain select. The names carry no table prefix, so a statement that joins another table with a
// column of the same name would find them ambiguous.
std::string column_list() {
  std::string sql;
  for (std::size_t k = 0; k < kUrlRowStoredColumns; ++k) {
    if (k > 0) sql += ", ";
    sql += kFields[k].column;
  }
  return sql;
}

// Adds three subqueries that are evaluated for each page. They refer to the outer table as urls,
// so the statement using this text must select from urls under that name, without an alias. A page
// with no matching task gets NULL from them.
std::string projection_sql() {
  // Matches on scan and URL id together, which ties a task entry to the page of the scan it was
  // started from.
  constexpr std::string_view kPage =
      " FROM selected_url_recrawl_task_urls tu WHERE tu.source_scan_id = urls.scan_id AND "
      "tu.source_url_id = urls.id";
  // Applied to the status and the task id but not to the error, so those two are filled only while
  // a recrawl is waiting or running.
  constexpr std::string_view kPending = " AND tu.status IN ('queued', 'running')";
  // Its last character closes the parenthesis that each subquery opens before SELECT, so it has to
  // be the final piece.
  constexpr std::string_view kNewest = " ORDER BY tu.created_at DESC LIMIT 1)";
  std::string sql = column_list();
  sql += ", (SELECT tu.status";
  sql += kPage;
  sql += kPending;
  sql += kNewest;
  sql += " AS refresh_status, (SELECT tu.task_id";
  sql += kPage;
  sql += kPending;
  sql += kNewest;
  // Looks at the newest task entry whatever its status. A page whose last recrawl has ended with
  // an error thus shows that error with a NULL status and task id, and a newer entry replaces it
  // with its own error or NULL.
  sql += " AS refresh_task_id, (SELECT tu.error";
  sql += kPage;
  sql += kNewest;
  sql += " AS refresh_error";
  return sql;
}

// Reads one value into its member by the member's type.
struct FieldReader {
  // The record being filled. The operators are const, yet can write to it because it is held by
  // reference.
  UrlTableRow& row;
  // Null when the row has no such column. The typed operators then treat it like an SQL NULL.
  const Value* value;

  // Gives null both for an absent value and for one held as another type, so an integer in a text
  // column is skipped and not converted. The pointer leads into the value itself and is used only
  // while the row is alive.
  [[nodiscard]] const std::string* text() const {
    return value ? std::get_if<std::string>(&value->storage()) : nullptr;
  }
  [[nodiscard]] const std::int64_t* integer() const {
    return value ? std::get_if<std::int64_t>(&value->storage()) : nullptr;
  }

  // There is one overload for each type a member can have. std::visit needs a match for every
  // alternative, so a new member type must be added both here and in FieldWriter or the build
  // fails. Without text the member keeps its initial value.
  void operator()(std::string UrlTableRow::*member) const {
    if (const std::string* t = text()) row.*member = *t;
  }
  // A NULL leaves the optional as the new record had it, so a NULL column and an empty string stay
  // distinct.
  void operator()(std::optional<std::string> UrlTableRow::*member) const {
    if (const std::string* t = text()) row.*member = *t;
  }
  // A NULL can't be told from the member's initial value here; columns where the difference
  // matters need the optional overload.
  void operator()(std::int64_t UrlTableRow::*member) const {
    if (const std::int64_t* i = integer()) row.*member = *i;
  }
  void operator()(std::optional<std::int64_t> UrlTableRow::*member) const {
    if (const std::int64_t* i = integer()) row.*member = *i;
  }
  // Assigns in every case, unlike the overloads above: exactly 1 is true, while 0, 2, NULL and an
  // absent column are false.
  void operator()(bool UrlTableRow::*member) const {
    const std::int64_t* i = integer();
    row.*member = i != nullptr && *i == 1;
  }
  // Accepts integers too, since SQLite can hand back a whole number as an integer: a stored 1
  // becomes 1.0 instead of being skipped. Text and NULL leave the member as it was.
  void operator()(double UrlTableRow::*member) const {
    if (!value) return;
    if (const double* d = std::get_if<double>(&value->storage())) {
      row.*member = *d;
    } else if (const std::int64_t* i = integer()) {
      row.*member = static_cast<double>(*i);
    }
  }
};

// Writes one member by the member's type.
struct FieldWriter {
  const UrlTableRow& row;
  // The one open object of the row, shared by the writers of its fields; serialize_url_table_row
  // closes it after the last field.
  codecs::JsonObject& object;
  std::string_view key;

  // The overloads mirror those of FieldReader, and the member's type alone decides the JSON form.
  // An integer column read into a bool member is therefore written as a JSON boolean, not as 0 or
  // 1.
  void operator()(std::string UrlTableRow::*member) const {
    codecs::write_json_str_field(object, key, row.*member);
  }
  void operator()(std::optional<std::string> UrlTableRow::*member) const {
    codecs::write_json_opt_string_field(object, key, row.*member);
  }
  void operator()(std::int64_t UrlTableRow::*member) const {
    codecs::write_json_i64_field(object, key, row.*member);
  }
  void operator()(std::optional<std::int64_t> UrlTableRow::*member) const {
    codecs::write_json_opt_i64_field(object, key, row.*member);
  }
  void operator()(bool UrlTableRow::*member) const {
    codecs::write_json_bool_field(object, key, row.*member);
  }
  void operator()(double UrlTableRow::*member) const {
    codecs::write_json_f64_field(object, key, row.*member);
  }
};

// The stored columns the parser fills. The rest are the fetch's (status, headers, timing,
// redirects), the crawl's (depths, sitemap, inlinks from other pages), the renderer's or the row's
// own; the indexability columns are decided at store time, and an unread page's say "unknown".
constexpr std::string_view kParsedColumns[] = {
    "title",
    "title_count",
    "title_length",
    "meta_description",
    "meta_description_count",
    "meta_description_length",
    "h1",
    "h1_second",
    "h1_count",
    "h1_length",
    "h2_first",
    "h2_second",
    "h2_third",
    "h2_first_length",
    "h2_second_length",
    "h2_third_length",
    "canonical",
    "meta_robots",
    "outlinks_count",
    "internal_outlinks_count",
    "external_outlinks_count",
    "word_count",
    "text_length",
    "html_length",
    "text_to_code_ratio",
    "content_hash",
    "text_hash",
    "h2_count",
    "h3_count",
    "h4_count",
    "h5_count",
    "h6_count",
    "og_title",
    "og_description",
    "og_image",
    "og_type",
    "og_url",
    "og_site_name",
    "twitter_title",
    "twitter_description",
    "twitter_image",
    "twitter_card",
    "jsonld_count",
    "jsonld_types",
    "jsonld_parse_errors",
    "jsonld_empty_blocks",
    "microdata_count",
    "microdata_types",
    "rdfa_count",
    "rdfa_types",
    "html_lang",
    "viewport_content",
    "viewport_valid",
    "form_missing_label_count",
    "empty_button_count",
    "empty_link_count",
    "resource_total_size",
    "css_resource_count",
    "css_total_size",
    "js_resource_count",
    "js_total_size",
    "image_resource_count",
    "image_total_size",
    "amp_url",
    "canonical_is_self",
    "canonical_is_missing",
    "canonical_is_different",
    "dropped_links_count",
    "dropped_internal_links_count",
    "dropped_external_links_count",
};

}  // namespace

// The span covers a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const UrlRowField> url_row_fields() {
  return kFields;
}

const std::string& url_row_column_list() {
  // Built on the first call and then shared. C++ runs the initialization of a local static once
  // even with several threads calling, and the returned reference stays valid until the program
  // ends.
  static const std::string list = column_list();
  return list;
}

const std::string& url_row_projection_sql() {
  // Kept like the column list, so the table is not walked and the subqueries are not joined again
  // for each statement.
  static const std::string sql = projection_sql();
  return sql;
}

// Looks each value up by column name, so the order of the SELECT list doesn't matter and extra
// columns are ignored. A row selected with the plain column list has no refresh columns, and those
// members keep their initial values.
UrlTableRow read_url_row(const storage::Row& row) {
  UrlTableRow record;
  for (const UrlRowField& field : kFields) {
    // A failed lookup isn't passed on to the caller; it becomes the null pointer that FieldReader
    // handles.
    auto value = row.value(field.column);
    std::visit(FieldReader{record, value.ok() ? *value : nullptr}, field.member);
  }
  return record;
}

// Appends to out without clearing it, so a caller can write several rows into one string and has
// to add the commas and brackets around them itself.
void serialize_url_table_row(const UrlTableRow& row, std::string& out) {
  codecs::JsonObject object(out);
  for (const UrlRowField& field : kFields) std::visit(FieldWriter{row, object, field.key}, field.member);
  object.close();
}

}  // namespace veldcrawl::commands::results

namespace veldcrawl::commands::results {

// Compares the exact column name, letter case included, and answers false for an unknown one. The
// list also holds columns that have no entry in kFields, such as dropped_links_count, so it can
// answer for more than the fields of a row.
bool is_parsed_url_column(std::string_view column) {
  for (const std::string_view parsed : kParsedColumns) {
    if (parsed == column) return true;
  }
  return false;
}

// Finds the member's column in kFields and puts the question to the name list, so the parsed
// columns are listed in one place. The member title leads to the column title and gives true;
// depth leads to depth, which isn't in the list, and gives false.
bool is_parsed_url_member(const UrlRowField::Member& member) {
  for (const UrlRowField& field : kFields) {
    // Two variants are equal when they hold the same member type and the same member pointer, so
    // two members of one type, such as title and h1, are still told apart.
    if (field.member == member) return is_parsed_url_column(field.column);
  }
  // Reached by a member without an entry in kFields, which therefore counts as not parsed.
  return false;
}

}  // namespace veldcrawl::commands::results
