/*
 * Loads one issue with the facts, resources and redirect hops of its page, and writes the whole as
 * one JSON object. A single joined row supplies both the issue record and the six page facts. The
 * record's scan id and page id then drive two further queries, which are skipped when the issue
 * names no page. A failure at any step ends the load with that error, so a caller never gets
 * partly filled details.
 */
#include "commands/issues/issue_details.hpp"

#include "codecs/json_writer.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::commands::issues {
namespace {

using results::display_value_or_dash;
using storage::Value;

// Continues the column list of issue_row_columns_sql, hence the leading comma, and ends with the
// FROM clause that kIssuePageJoinSql extends. The alias u exists only through that join, so the
// three pieces have to stay in this order.
constexpr std::string_view kPageFactColumns =
    ", u.indexability_status, u.found_in_sitemap, u.sitemap_source, u.resource_total_size, "
    "u.redirect_chain_length, u.amp_url FROM issues i ";

// The 25 is written out here and does not follow kIssueDetailsResourceLimit, so the two have to be
// changed together. The id settles the order of rows with equal dom_order, which keeps the cut at
// 25 the same from call to call.
constexpr std::string_view kResourcesSql =
    "SELECT normalized_resource_url, resource_url, resource_type, status_code, content_length, error "
    "FROM resources WHERE scan_id = ? AND source_url_id = ? ORDER BY dom_order ASC, id ASC LIMIT 25";

constexpr std::string_view kRedirectChainSql =
    "SELECT hop_index, hop_url, status_code, location, final_url, is_loop FROM redirect_chains "
    "WHERE scan_id = ? AND source_url_id = ? ORDER BY hop_index ASC";

// A count shown in plain digits, "0" when absent.
std::string number_text(std::optional<std::int64_t> value) {
  // An absent number and a real zero look the same in the reply.
  return std::to_string(value.value_or(0));
}

Result<std::array<IssueUrlField, 6>> read_url_fields(const storage::Row& row) {
  storage::RowReader read(row);
  auto in_sitemap = row.value("found_in_sitemap");
  if (!in_sitemap) return in_sitemap.take_error();
  // The value is looked at by its stored type, so NULL, text or a real number gives no integer and
  // reads as "No" without an error. An integer 1 gives "Yes"; 0 or 2 gives "No".
  const auto* flag = std::get_if<std::int64_t>(&(*in_sitemap)->storage());
  // The order here is the order of urlFields in the reply.
  std::array<IssueUrlField, 6> fields{{
      {"Indexability status", display_value_or_dash(read.optional_text("indexability_status"))},
      {"Found in sitemap", flag && *flag == 1 ? "Yes" : "No"},
      {"Sitemap source", display_value_or_dash(read.optional_text("sitemap_source"))},
      {"Resource total size", number_text(read.optional_integer("resource_total_size"))},
      {"Redirect chain length", number_text(read.optional_integer("redirect_chain_length"))},
      {"AMP URL", display_value_or_dash(read.optional_text("amp_url"))},
  }};
  // Covers the five facts read through the reader; found_in_sitemap was checked on its own above.
  if (auto status = read.status(); !status) return status.take_error();
  return fields;
}

// The issue must have a url_id, since it is dereferenced without a check; load_issue_details
// returns before this call when there is none.
Result<std::vector<IssueRelatedResource>> read_resources(storage::Executor& db, const IssueRecord& issue) {
  auto rows = db.fetch_all(kResourcesSql, {Value(issue.scan_id), Value(*issue.url_id)});
  if (!rows) return rows.take_error();
  std::vector<IssueRelatedResource> resources;
  resources.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    std::optional<std::string> address = read.optional_text("normalized_resource_url");
    // resource_url is read only when the normalized address is NULL, so a fault in that column
    // goes unnoticed otherwise. The test is for presence, not for emptiness.
    IssueRelatedResource resource{address ? std::move(*address) : read.text("resource_url"),
                                  read.text("resource_type"), read.optional_integer("status_code"),
                                  read.optional_integer("content_length"), read.optional_text("error")};
    if (auto status = read.status(); !status) return status.take_error();
    resources.push_back(std::move(resource));
  }
  return resources;
}

// Needs a url_id just as read_resources does. No limit applies, so every recorded hop of the page
// is returned.
Result<std::vector<IssueRedirectHop>> read_redirect_chain(storage::Executor& db, const IssueRecord& issue) {
  auto rows = db.fetch_all(kRedirectChainSql, {Value(issue.scan_id), Value(*issue.url_id)});
  if (!rows) return rows.take_error();
  std::vector<IssueRedirectHop> hops;
  hops.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    IssueRedirectHop hop{read.integer("hop_index"),
                         read.text("hop_url"),
                         read.optional_integer("status_code"),
                         read.optional_text("location"),
                         read.optional_text("final_url"),
                         read.flag("is_loop")};
    if (auto status = read.status(); !status) return status.take_error();
    hops.push_back(std::move(hop));
  }
  return hops;
}

}  // namespace

Result<IssueDetails> load_issue_details(storage::Executor& db, std::string_view issue_id) {
  auto row = db.fetch_optional("SELECT " + issue_row_columns_sql(true) + std::string(kPageFactColumns) +
                                   std::string(kIssuePageJoinSql) + " WHERE i.id = ? LIMIT 1",
                               {Value(issue_id)});
  if (!row) return row.take_error();
  if (!*row) return fail("Issue not found");
  IssueDetails details;
  // Both readers work on the same row, each picking its own columns by name, so no second query is
  // needed for the page facts.
  auto fields = read_url_fields(**row);
  if (!fields) return fields.take_error();
  details.url_fields = std::move(fields).value();
  auto issue = read_issue_row(**row);
  if (!issue) return issue.take_error();
  details.issue = std::move(issue).value();
  // The lists stay empty here, while the six facts are already filled with their fallbacks or
  // values.
  if (!details.issue.url_id) return details;
  auto resources = read_resources(db, details.issue);
  if (!resources) return resources.take_error();
  details.related_resources = std::move(resources).value();
  auto hops = read_redirect_chain(db, details.issue);
  if (!hops) return hops.take_error();
  details.redirect_chain = std::move(hops).value();
  return details;
}

std::string serialize_issue_details(const IssueDetails& details) {
  std::string out;
  codecs::JsonObject object(out);
  // The key is written through the object, but its value is appended straight to the same string,
  // so each key call must be followed at once by exactly one complete value.
  object.key("issue");
  serialize_issue_record(out, details.issue);
  object.key("urlFields");
  out.push_back('[');
  for (const IssueUrlField& field : details.url_fields) {
    // The last character is an opening bracket only before the first item, as a closed item ends
    // in a brace. A size test would not work here, because the string already holds the issue. The
    // item must therefore be closed before the next round.
    if (out.back() != '[') out.push_back(',');
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "label", field.label);
    codecs::write_json_str_field(item, "value", field.value);
    item.close();
  }
  out.push_back(']');
  object.key("relatedResources");
  out.push_back('[');
  for (const IssueRelatedResource& resource : details.related_resources) {
    if (out.back() != '[') out.push_back(',');
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "resourceUrl", resource.resource_url);
    codecs::write_json_str_field(item, "resourceType", resource.resource_type);
    codecs::write_json_opt_i64_field(item, "statusCode", resource.status_code);
    codecs::write_json_opt_i64_field(item, "contentLength", resource.content_length);
    codecs::write_json_opt_string_field(item, "error", resource.error);
    item.close();
  }
  out.push_back(']');
  object.key("redirectChain");
  out.push_back('[');
  for (const IssueRedirectHop& hop : details.redirect_chain) {
    if (out.back() != '[') out.push_back(',');
    codecs::JsonObject item(out);
    codecs::write_json_i64_field(item, "hopIndex", hop.hop_index);
    codecs::write_json_str_field(item, "hopUrl", hop.hop_url);
    codecs::write_json_opt_i64_field(item, "statusCode", hop.status_code);
    codecs::write_json_opt_string_field(item, "location", hop.location);
    codecs::write_json_opt_string_field(item, "finalUrl", hop.final_url);
    codecs::write_json_bool_field(item, "isLoop", hop.is_loop);
    item.close();
  }
  out.push_back(']');
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::issues
