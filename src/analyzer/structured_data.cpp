/*
 * Reports pages whose JSON-LD blocks are empty or fail to parse, one finding per page. The query
 * selects the affected pages and joins the first problem item of each; push_jsonld_issue combines
 * the page's counts with the details that jsonld_issue_evidence extracts from that item. The
 * choice between empty and invalid is made twice, in the query's CASE and in push_jsonld_issue,
 * and the two must agree or the evidence would describe a block of the other kind.
 */
#include "analyzer/structured_data.hpp"

#include <limits>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "codecs/json_reader.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The page's first problem item is found once, by a lookup that gives its rowid, and then read by
// that rowid. The counts are the parser's: a page whose parse failed (parse_skip_reason) is not
// judged.
constexpr std::string_view kStructuredDataQuery =
    "WITH pages AS MATERIALIZED (SELECT urls.id, urls.normalized_url, urls.jsonld_count, "
    "urls.jsonld_parse_errors, urls.jsonld_empty_blocks, (SELECT jsonld_item.rowid FROM url_dom_items "
    "jsonld_item WHERE jsonld_item.scan_id = urls.scan_id AND jsonld_item.source_url_id = urls.id AND "
    "jsonld_item.item_type = CASE WHEN urls.jsonld_empty_blocks > 0 THEN 'jsonld_empty' ELSE 'jsonld_error' "
    "END ORDER BY jsonld_item.source_line ASC, jsonld_item.dom_order ASC LIMIT 1) AS item_rowid FROM urls "
    "WHERE urls.scan_id = ? AND (urls.jsonld_parse_errors > 0 OR urls.jsonld_empty_blocks > 0) AND "
    VELDCRAWL_PAGE_READ_OF("urls") ") "
    "SELECT pages.id, pages.normalized_url, pages.jsonld_count, pages.jsonld_parse_errors, "
    "pages.jsonld_empty_blocks, item.primary_value AS jsonld_issue_primary, "
    "item.meta_value AS jsonld_issue_meta, item.source_line AS jsonld_issue_source_line FROM pages "
    "LEFT JOIN url_dom_items item ON item.rowid = pages.item_rowid ORDER BY pages.normalized_url ASC";

// A JSON number that is a whole number from 1 to 2^63 - 1; fractions (2.0 among them) do not count.
std::optional<std::int64_t> positive_integer(const codecs::Json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    // The range is checked before the cast, because 9223372036854775808 (2^63) does not fit the
    // signed type.
    if (value >= 1 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
  }
  if (member->is_number_integer()) {
    const auto value = member->get<std::int64_t>();
    if (value >= 1) return value;
  }
  return std::nullopt;
}

}  // namespace

// Builds the fields from three sources: the item's meta JSON, its primary text and its source
// line. Each field is left out on its own, so the result may be empty.
std::vector<OwnedEvidenceField> jsonld_issue_evidence(const std::optional<std::string>& primary,
                                                      const std::optional<std::string>& meta,
                                                      std::optional<std::int64_t> source_line) {
  std::vector<OwnedEvidenceField> fields;
  // Stays an empty object when the meta is absent, unparsable or not an object (an array, say).
  // The lookups below then find nothing, and only the primary text and source line contribute.
  codecs::Json object = codecs::Json::object();
  if (meta) {
    auto parsed = codecs::read_json(*meta);
    if (parsed.ok() && parsed->is_object()) object = std::move(parsed).value();
  }
  if (const auto index = positive_integer(object, "blockIndex")) {
    fields.push_back({"jsonldBlockIndex", std::to_string(*index)});
  }
  const auto error = object.find("error");
  // The primary text is the fallback. A string under "error" replaces it even when that string is
  // blank, in which case no jsonldError is written.
  std::optional<std::string> error_text = primary;
  if (error != object.end() && error->is_string()) error_text = error->get<std::string>();
  if (!detail::is_blank(error_text)) fields.push_back({"jsonldError", *error_text});
  const std::optional<std::int64_t> error_line = positive_integer(object, "errorLine");
  if (error_line) fields.push_back({"jsonldErrorLine", std::to_string(*error_line)});
  if (const auto column = positive_integer(object, "errorColumn")) {
    fields.push_back({"jsonldErrorColumn", std::to_string(*column)});
  }
  // A line of zero or less counts as unknown and drops both the script line and the page line.
  if (source_line && *source_line > 0) {
    fields.push_back({"jsonldScriptLine", std::to_string(*source_line)});
    // The page line of the error: the script's line plus the error's line within the block, less
    // one. A sum beyond the 64-bit range names no line.
    std::int64_t line = *source_line;
    if (!error_line || !__builtin_add_overflow(*source_line, *error_line - 1, &line)) {
      fields.push_back({"sourceLine", std::to_string(line)});
    }
  }
  return fields;
}

// Does not test the counts itself: a row with both at zero would still be reported as
// invalid_jsonld, so callers pass only rows that have a problem, as the query's WHERE clause
// ensures.
void push_jsonld_issue(const JsonLdIssueRow& row, Findings& findings) {
  const std::string count = std::to_string(row.jsonld_count);
  const std::string empty = std::to_string(row.jsonld_empty_blocks);
  const std::string errors = std::to_string(row.jsonld_parse_errors);
  // The numbers are formatted inside jsonld_issue_evidence, so the fields own their strings and
  // outlast that call.
  const std::vector<OwnedEvidenceField> block =
      jsonld_issue_evidence(row.jsonld_issue_primary, row.jsonld_issue_meta, row.jsonld_issue_source_line);
  std::vector<EvidenceField> evidence = {{"url", row.normalized_url},
                                         {"field", "JSON-LD"},
                                         {"jsonldCount", count},
                                         {"emptyBlocks", empty},
                                         {"parseErrors", errors}};
  for (const OwnedEvidenceField& field : block) evidence.push_back({field.key, field.value});
  std::string description = "The page contains " + count + " JSON-LD block(s). Empty blocks: " + empty +
                            ". Blocks with JSON syntax errors: " + errors + ". URL: " + row.normalized_url;
  // An empty block outranks a syntax error: a page with 1 empty block and 2 broken ones gets a
  // single empty_jsonld_block finding, and its text and evidence still give both counts.
  findings.push_back(
      make_finding(issue_type(row.jsonld_empty_blocks > 0 ? "empty_jsonld_block" : "invalid_jsonld"), row.id,
                   std::move(description), issue_evidence_object(evidence)));
}

Result<void> run_structured_data_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<JsonLdIssueRow>(db, kStructuredDataQuery, scan_id, [](detail::RowReader& r) {
    JsonLdIssueRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.jsonld_count = r.i64("jsonld_count");
    row.jsonld_parse_errors = r.i64("jsonld_parse_errors");
    row.jsonld_empty_blocks = r.i64("jsonld_empty_blocks");
    // The LEFT JOIN keeps a page that has no matching item. These three values are then null, and
    // the finding carries the counts without block details.
    row.jsonld_issue_primary = r.opt_text("jsonld_issue_primary");
    row.jsonld_issue_meta = r.opt_text("jsonld_issue_meta");
    row.jsonld_issue_source_line = r.opt_i64("jsonld_issue_source_line");
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  // Findings gather in a local list and join the caller's at the end, after the early return for a
  // failed read.
  Findings found;
  for (const JsonLdIssueRow& row : *rows) push_jsonld_issue(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
