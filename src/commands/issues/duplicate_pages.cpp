/*
 * Finds the pages that share a duplicated title, meta description, H1 or body text with one
 * issue's page, and writes them as JSON. A constant table gives each issue type its columns, index
 * and extra filter. The listing first reads the issue together with its page's keys, picks the
 * table row by issue type, then builds and runs the pages statement from it.
 */
#include "commands/issues/duplicate_pages.hpp"

#include <array>

#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::commands::issues {
namespace {

using storage::Value;

// The members are pasted into the statement text by duplicate_pages_sql, so they must stay fixed
// SQL fragments. content_filter directly follows the key's placeholder, which is why a non-empty
// one has to begin with a space.
struct DuplicateFamily {
  std::string_view issue_type;
  std::string_view key_column;
  std::string_view key_index;
  std::string_view value_column;
  std::string_view length_column;
  std::string_view content_filter;
};

// In the duplicate_content row the value and length shown are the page's title and word count, not
// the hash it is matched by.
constexpr std::array<DuplicateFamily, 4> kFamilies{{
    {"duplicate_title", "title_key", "idx_urls_scan_title_key", "title", "title_length", ""},
    {"duplicate_meta_description", "meta_description_key", "idx_urls_scan_meta_description_key",
     "meta_description", "meta_description_length", ""},
    {"duplicate_h1", "h1_key", "idx_urls_scan_h1_key", "h1", "h1_length", ""},
    {"duplicate_content", "text_hash", "idx_urls_scan_text_hash", "title", "word_count",
     " AND indexable = 1 AND status_code BETWEEN 200 AND 299 AND word_count >= 50"},
}};

// Filled from the table by index, so a fifth family has to be added here as well.
constexpr std::array<std::string_view, 4> kTypes{kFamilies[0].issue_type, kFamilies[1].issue_type,
                                                 kFamilies[2].issue_type, kFamilies[3].issue_type};

// The LEFT JOIN keeps an issue whose page is NULL or not stored: its keys come back NULL, so the
// caller gets kNotDuplicateGroupIssue and not "Issue not found".
constexpr std::string_view kLookupSql =
    "SELECT i.scan_id, i.url_id, i.issue_type, u.text_hash, u.title_key, u.meta_description_key, u.h1_key "
    "FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE i.id = ? LIMIT 1";

}  // namespace

std::span<const std::string_view> duplicate_issue_types() {
  return kTypes;
}

std::optional<DuplicateGroup> duplicate_group_key(const storage::Row& row, std::string_view issue_type) {
  for (const DuplicateFamily& family : kFamilies) {
    if (family.issue_type != issue_type) continue;
    auto key = row.opt_text(family.key_column);
    // The outer test is a failed read, the inner one a NULL column; both end as no group, so a
    // read error is not passed on from here.
    if (!key || !*key) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(**key);
    if (trimmed.empty()) return std::nullopt;
    return DuplicateGroup{std::string(trimmed), family.key_column,    family.key_index,
                          family.value_column,  family.length_column, family.content_filter};
  }
  return std::nullopt;
}

// A content filter adds no placeholder, so the same two values fit every family. For duplicate_h1
// the condition reads WHERE scan_id = ? AND h1_key = ?, through idx_urls_scan_h1_key. SQLite
// refuses a statement whose INDEXED BY index is missing, so an index renamed in the schema must be
// renamed in the table too.
std::string duplicate_pages_sql(const DuplicateGroup& group) {
  std::string sql = "SELECT id, url, normalized_url, title, status_code, word_count, ";
  sql += group.value_column;
  sql += " AS duplicate_value, ";
  sql += group.length_column;
  sql += " AS duplicate_value_length FROM urls INDEXED BY ";
  sql += group.key_index;
  sql += " WHERE scan_id = ? AND ";
  sql += group.key_column;
  sql += " = ?";
  sql += group.content_filter;
  sql += " ORDER BY normalized_url ASC";
  return sql;
}

Result<std::vector<DuplicatePage>> list_duplicate_content_pages(storage::Executor& db,
                                                                std::string_view issue_id) {
  auto issue = db.fetch_optional(kLookupSql, {Value(issue_id)});
  if (!issue) return issue.take_error();
  if (!*issue) return fail("Issue not found");
  const storage::Row& row = **issue;
  auto issue_type = row.text("issue_type");
  if (!issue_type) return issue_type.take_error();
  const std::optional<DuplicateGroup> group = duplicate_group_key(row, *issue_type);
  if (!group) return fail(std::string(kNotDuplicateGroupIssue));
  auto url_id = row.opt_text("url_id");
  if (!url_id) return url_id.take_error();
  auto scan_id = row.text("scan_id");
  if (!scan_id) return scan_id.take_error();

  auto rows = db.fetch_all(duplicate_pages_sql(*group), {Value(*scan_id), Value(group->key_value)});
  if (!rows) return rows.take_error();
  std::vector<DuplicatePage> pages;
  pages.reserve(rows->size());
  for (const storage::Row& page_row : *rows) {
    storage::RowReader read(page_row);
    DuplicatePage page{read.text("id"),
                       read.text("url"),
                       read.text("normalized_url"),
                       read.optional_text("title"),
                       read.optional_integer("status_code"),
                       read.integer("word_count"),
                       read.optional_text("duplicate_value"),
                       read.optional_integer("duplicate_value_length"),
                       false};
    // The reader is asked once for the whole row, before the page is used; one unreadable row
    // fails the whole listing.
    if (auto status = read.status(); !status) return status.take_error();
    page.is_current_issue_url = *url_id && page.url_id == **url_id;
    pages.push_back(std::move(page));
  }
  return pages;
}

std::string serialize_duplicate_pages(std::span<const DuplicatePage> pages) {
  std::string out = "[";
  for (const DuplicatePage& page : pages) {
    // Only the opening bracket makes the size 1, so the first page gets no comma and an empty list
    // gives [].
    if (out.size() > 1) out.push_back(',');
    codecs::JsonObject object(out);
    codecs::write_json_str_field(object, "urlId", page.url_id);
    codecs::write_json_str_field(object, "url", page.url);
    codecs::write_json_str_field(object, "normalizedUrl", page.normalized_url);
    codecs::write_json_opt_string_field(object, "title", page.title);
    codecs::write_json_opt_i64_field(object, "statusCode", page.status_code);
    codecs::write_json_i64_field(object, "wordCount", page.word_count);
    codecs::write_json_opt_string_field(object, "duplicateValue", page.duplicate_value);
    codecs::write_json_opt_i64_field(object, "duplicateValueLength", page.duplicate_value_length);
    codecs::write_json_bool_field(object, "isCurrentIssueUrl", page.is_current_issue_url);
    object.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace veldcrawl::commands::issues
