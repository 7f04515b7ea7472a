#include "commands/projects/backup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "base/time.hpp"
#include "codecs/json_reader.hpp"
#include "commands/export_files/export_files.hpp"

namespace veldcrawl::commands::projects {
namespace {

namespace fs = std::filesystem;

constexpr std::array<BackupTable, 23> kBackupTables{{
    {"projects", "id"},
    {"project_tags", "project_id"},
    {"crawl_settings", "project_id"},
    {"issue_triage_policies", "project_id"},
    {"google_search_console_connections", "project_id"},
    {"google_analytics_connections", "project_id"},
    {"pagespeed_lighthouse_connections", "project_id"},
    {"crux_core_web_vitals_connections", "project_id"},
    {"scans", "project_id"},
    {"google_search_console_url_metrics", "project_id"},
    {"google_analytics_url_metrics", "project_id"},
    {"pagespeed_lighthouse_url_metrics", "project_id"},
    {"crux_core_web_vitals_metrics", "project_id"},
    {"crawl_frontier", "scan_id"},
    {"urls", "scan_id"},
    {"links", "scan_id"},
    {"images", "scan_id"},
    {"hreflang_links", "scan_id"},
    {"resources", "scan_id"},
    {"redirect_chains", "scan_id"},
    {"issues", "scan_id"},
    {"site_structure_nodes", "scan_id"},
    {"url_structure_urls", "scan_id"},
}};

// Tables that hold rows of a project or of its scans but stay out of a backup. Each is either
// derived from the tables above and rebuilt on demand, or a record of this installation rather
// than of the audit.
constexpr std::array<std::string_view, 19> kExcludedTables{{
    "url_dom_items",                   // the pages' DOM items, large and read only by the page views
    "url_search_index",                // the full-text index of `urls`, rebuilt from its rows
    "crawl_diagnostics",               // counts and sample URLs of skipped URLs, rewritten by every crawl
    "resource_inventory",              // the resource audit's summary, rebuilt from `resources`
    "link_graph_meta",                 // the link graph: rebuilt from `urls` and `links` when needed
    "link_graph_nodes",                //
    "link_graph_edges",                //
    "link_graph_clusters",             //
    "link_graph_cluster_edges",        //
    "link_graph_page_figures",         //
    "link_graph_summary_figures",      //
    "internal_linking_settings",       // this installation's linking thresholds and priorities
    "internal_linking_priorities",     //
    "selected_url_recrawl_tasks",      // the queue of selected-URL recrawls, transient work
    "selected_url_recrawl_task_urls",  //
    "export_history",                  // the files this installation wrote
    "scan_figures",                    // the result views' figures, computed again at a scan's end
    "scan_issue_rewrites",             // a count the views' in-process copies read, not data
    "scan_page_rewrites",              //
}};

constexpr std::string_view kProjectNotFound = "Project not found";
constexpr std::string_view kFileUrlFailure = "failed to build backup file URL";
// The document is handed to the file in pieces of about this size.
constexpr std::size_t kFlushAt = 256 * 1024;

// --- reading rows ----------------------------------------------------------------------------

bool is_backup_table(std::string_view table, std::string_view key_column) {
  return std::any_of(kBackupTables.begin(), kBackupTables.end(), [&](const BackupTable& entry) {
    return entry.table == table && entry.key_column == key_column;
  });
}

using RowSink = storage::FunctionRef<Result<void>(const storage::Row&)>;

// The rows of a per-scan table for all of `scan_ids`: one statement with one placeholder per id,
// split only when the ids exceed the connection's limit of bound parameters.
Result<void> stream_scan_table_rows(storage::Connection& connection, std::string_view table,
                                    std::span<const storage::Value> scan_ids, RowSink each) {
  if (scan_ids.empty()) return base::ok();
  const int limit = sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const std::size_t chunk = limit > 0 ? static_cast<std::size_t>(limit) : scan_ids.size();
  for (std::size_t begin = 0; begin < scan_ids.size(); begin += chunk) {
    const std::size_t size = std::min(chunk, scan_ids.size() - begin);
    std::string sql = "SELECT * FROM ";
    sql.append(table).append(" WHERE scan_id IN (");
    for (std::size_t i = 0; i < size; ++i) sql.append(i == 0 ? "?" : ", ?");
    sql.push_back(')');
    auto ran = connection.for_each_row(sql, scan_ids.subspan(begin, size), each, storage::BlobColumns::as_null);
    if (!ran.ok()) return ran;
  }
  return base::ok();
}

Result<void> stream_project_table_rows(storage::Connection& connection, std::string_view table,
                                       std::string_view key_column, const storage::Value& project_id,
                                       RowSink each) {
  std::string sql = "SELECT * FROM ";
  sql.append(table).append(" WHERE ").append(key_column).append(" = ?");
  return connection.for_each_row(sql, storage::Params(&project_id, 1), each, storage::BlobColumns::as_null);
}

// --- secrets ---------------------------------------------------------------------------------

// The stored profile without its password and bearer token; null when it is not a JSON object.
codecs::SortedJson redact_auth_profile(const std::string& text) {
  auto parsed = codecs::read_json(text);
  if (!parsed.ok() || !parsed->is_object()) return nullptr;
  codecs::Json profile = std::move(parsed).value();
  profile.erase("password");
  profile.erase("bearerToken");
  return codecs::write_json(profile);
}

// The stored header list with every value that is set replaced; null when it is not a list of
// objects.
codecs::SortedJson redact_custom_headers(const std::string& text) {
  auto parsed = codecs::read_json(text);
  if (!parsed.ok() || !parsed->is_array()) return nullptr;
  codecs::Json headers = std::move(parsed).value();
  for (codecs::Json& header : headers) {
    if (!header.is_object()) return nullptr;
    const auto value = header.find("value");
    if (value == header.end()) continue;
    const bool empty_text = value->is_string() && value->get_ref<const std::string&>().empty();
    if (!empty_text) *value = std::string(kRedactedSecret);
  }
  return codecs::write_json(headers);
}

codecs::SortedJson column_value_to_json(std::string_view column, const storage::Value& value) {
  const auto& stored = value.storage();
  if (column == "auth_profile") {
    const auto* text = std::get_if<std::string>(&stored);
    return text != nullptr ? redact_auth_profile(*text) : codecs::SortedJson(nullptr);
  }
  if (column == "custom_headers") {
    const auto* text = std::get_if<std::string>(&stored);
    return text != nullptr ? redact_custom_headers(*text) : codecs::SortedJson(nullptr);
  }
  if (column == "cookie_header") {
    if (value.is_null()) return nullptr;
    const auto* text = std::get_if<std::string>(&stored);
    if (text != nullptr && text->empty()) return "";
    return std::string(kRedactedSecret);
  }
  if (const auto* number = std::get_if<std::int64_t>(&stored)) return *number;
  if (const auto* real = std::get_if<double>(&stored)) {
    return std::isfinite(*real) ? codecs::SortedJson(*real) : codecs::SortedJson(nullptr);
  }
  if (const auto* text = std::get_if<std::string>(&stored)) return *text;
  return nullptr;
}

// --- the document ----------------------------------------------------------------------------

void append_indent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// --- the file --------------------------------------------------------------------------------

bool is_slug_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The document as it is written: pieces of text handed to the pending file whenever enough has
// gathered, so that only one row is held as JSON at a time.
class DocumentWriter {
 public:
  explicit DocumentWriter(export_files::PendingExportFile& file) : file_(file) { text_.reserve(kFlushAt + 4096); }
  std::string& text() { return text_; }
  Result<void> flush_if_full() { return text_.size() >= kFlushAt ? flush() : base::ok(); }
  Result<void> flush() {
    auto written = file_.write(text_);
    text_.clear();
    return written;
  }

 private:
  export_files::PendingExportFile& file_;
  std::string text_;
};

// Writes one table entry {"table", "rows"} as an element of the "tables" array (at `level`),
// its rows coming from `rows`; adds the number of rows to `row_count`.
Result<void> write_table_entry(DocumentWriter& writer, std::string_view table, int level,
                               storage::FunctionRef<Result<void>(RowSink)> rows, std::int64_t& row_count) {
  std::string& out = writer.text();
  codecs::PrettyJsonObject entry(out, level);
  codecs::write_pretty_json_str_element(entry, "table", table);
  entry.key("rows");
  const int row_level = entry.member_level() + 1;
  std::int64_t count = 0;
  auto ran = rows([&](const storage::Row& row) -> Result<void> {
    out.append(count == 0 ? "[\n" : ",\n");
    ++count;
    append_indent(out, row_level);
    codecs::append_json_indented(out, backup_row_to_json(row), row_level);
    return writer.flush_if_full();
  });
  if (!ran.ok()) return ran;
  if (count == 0) {
    out.append("[]");
  } else {
    out.push_back('\n');
    append_indent(out, entry.member_level());
    out.push_back(']');
  }
  entry.close();
  row_count += count;
  return base::ok();
}

// Streams the whole document of the project into `file` inside the caller's read transaction.
Result<std::int64_t> write_document(storage::Connection& connection, std::string_view project_id,
                                    export_files::PendingExportFile& file) {
  DocumentWriter writer(file);
  std::string& out = writer.text();
  codecs::PrettyJsonObject top(out, 0);
  codecs::write_pretty_json_str_element(top, "format", kBackupFormat);
  codecs::write_pretty_json_str_element(top, "exportedAt", base::now_rfc3339());
  codecs::write_pretty_json_str_element(top, "projectId", project_id);
  top.key("tables");
  out.push_back('[');

  const storage::Value project(project_id);
  std::vector<storage::Value> scan_ids;
  std::int64_t row_count = 0;
  for (std::size_t index = 0; index < kBackupTables.size(); ++index) {
    const BackupTable& entry = kBackupTables[index];
    if (entry.key_column == "scan_id" && index > 0 && kBackupTables[index - 1].key_column != "scan_id") {
      auto ids = connection.fetch_all("SELECT id FROM scans WHERE project_id = ? ORDER BY created_at ASC",
                                      storage::Params(&project, 1));
      if (!ids.ok()) return ids.take_error();
      auto texts = storage::column_texts(*ids, "id");
      if (!texts.ok()) return texts.take_error();
      scan_ids.assign(texts->begin(), texts->end());
    }
    out.append(index == 0 ? "\n" : ",\n");
    append_indent(out, 2);
    auto written = write_table_entry(writer, entry.table, 2,
                                     [&](RowSink each) -> Result<void> {
                                       if (entry.key_column == "scan_id") {
                                         return stream_scan_table_rows(connection, entry.table, scan_ids, each);
                                       }
                                       return stream_project_table_rows(connection, entry.table, entry.key_column,
                                                                        project, each);
                                     },
                                     row_count);
    if (!written.ok()) return written.take_error();
  }
  out.push_back('\n');
  append_indent(out, 1);
  out.push_back(']');
  top.close();
  auto flushed = writer.flush();
  if (!flushed.ok()) return flushed.take_error();
  return row_count;
}

}  // namespace

std::span<const BackupTable> backup_tables() {
  return kBackupTables;
}

codecs::SortedJson backup_row_to_json(const storage::Row& row) {
  codecs::SortedJson object = codecs::SortedJson::object();
  const auto& names = row.column_names();
  for (std::size_t i = 0; i < row.size() && i < names.size(); ++i) {
    object[names[i]] = column_value_to_json(names[i], row.at(i));
  }
  return object;
}

Result<std::vector<codecs::SortedJson>> dump_backup_table_rows(storage::Executor& db, std::string_view table,
                                                             std::string_view key_column,
                                                             std::string_view project_id) {
  // Table and column names go into the statement text, so only the fixed pairs are accepted.
  if (!is_backup_table(table, key_column)) {
    return fail("not a backup table: " + std::string(table) + "." + std::string(key_column));
  }
  const storage::Value key(project_id);
  std::vector<codecs::SortedJson> objects;
  auto done = db.with_connection([&](storage::Connection& connection) -> Result<void> {
    return stream_project_table_rows(connection, table, key_column, key, [&](const storage::Row& row) -> Result<void> {
      objects.push_back(backup_row_to_json(row));
      return base::ok();
    });
  });
  if (!done.ok()) return done.take_error();
  return objects;
}

std::span<const std::string_view> backup_excluded_tables() {
  return kExcludedTables;
}

std::string backup_file_slug(std::string_view project_name) {
  std::string mapped;
  mapped.reserve(project_name.size());
  for (const char ch : project_name) {
    if (ch >= 'A' && ch <= 'Z') {
      mapped.push_back(static_cast<char>(ch - 'A' + 'a'));
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      mapped.push_back(ch);
    } else if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80) {
      // A continuation byte belongs to the non-ASCII character already mapped to "-".
    } else {
      mapped.push_back('-');
    }
  }
  std::string slug;
  slug.reserve(mapped.size());
  for (const char ch : mapped) {
    if (ch == '-' && (slug.empty() || slug.back() == '-')) continue;
    slug.push_back(ch);
  }
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "project";
  if (slug.size() > 80) slug.resize(80);
  return slug;
}

Result<export_files::PendingExportFile> begin_backup_file(const fs::path& app_root) {
  const fs::path folder = app_root / "Reports" / "Backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return export_files::PendingExportFile::create(folder);
}

Result<codecs::ExportResult> write_backup_file(export_files::PendingExportFile file, std::string_view slug,
                                               std::int64_t row_count) {
  // The slug becomes part of a file name: nothing that could leave the folder is accepted.
  if (slug.empty() || !std::all_of(slug.begin(), slug.end(), is_slug_character)) {
    return fail("invalid backup file slug");
  }
  const std::string stem =
      "project-backup-" + std::string(slug) + "-" + base::format_file_stamp(std::chrono::system_clock::now());
  auto path = file.publish(stem, "json");
  if (!path.ok()) return path.take_error();
  std::error_code ec;
  const fs::path canonical = fs::canonical(*path, ec);
  if (ec) return fail(ec.message());
  if (!export_files::export_file_url(canonical).ok()) return fail(std::string(kFileUrlFailure));
  auto result = export_files::build_export_result(canonical, row_count);
  if (!result.ok()) return result.take_error();
  result->format = "json";
  result->resources = {"projectBackup"};
  return result;
}

Result<codecs::ExportResult> write_backup_file(const fs::path& app_root, std::string_view slug,
                                               std::string_view document, std::int64_t row_count) {
  if (slug.empty() || !std::all_of(slug.begin(), slug.end(), is_slug_character)) {
    return fail("invalid backup file slug");
  }
  auto file = begin_backup_file(app_root);
  if (!file.ok()) return file.take_error();
  auto written = file->write(document);
  if (!written.ok()) return written.take_error();
  return write_backup_file(std::move(file).value(), slug, row_count);
}

Result<codecs::ExportResult> build_project_backup(storage::DatabasePool& pool, std::string_view project_id,
                                                  const fs::path& app_root) {
  // One read transaction gives every table the same snapshot, while a crawl may go on writing;
  // the rows go to the file as they are read, so memory stays at one row and one buffer.
  std::optional<export_files::PendingExportFile> file;
  std::string slug;
  std::int64_t row_count = 0;
  auto snapshot = storage::ReadTransaction::begin(pool);
  if (!snapshot.ok()) return snapshot.take_error();
  auto done = snapshot->with_connection([&](storage::Connection& connection) -> Result<void> {
    const storage::Value key(project_id);
    auto name_row = connection.fetch_optional("SELECT name FROM projects WHERE id = ?", storage::Params(&key, 1));
    if (!name_row.ok()) return name_row.take_error();
    if (!*name_row) return fail(std::string(kProjectNotFound));
    auto name = (*name_row)->text("name");
    if (!name.ok()) return name.take_error();
    slug = backup_file_slug(*name);
    auto created = begin_backup_file(app_root);
    if (!created.ok()) return created.take_error();
    file.emplace(std::move(created).value());
    auto rows = write_document(connection, project_id, *file);
    if (!rows.ok()) return rows.take_error();
    row_count = *rows;
    return base::ok();
  });
  if (done.ok()) done = snapshot->end();
  if (!done.ok()) return done.take_error();
  return write_backup_file(std::move(*file), slug, row_count);
}

}  // namespace veldcrawl::commands::projects
