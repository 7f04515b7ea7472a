#include "commands/projects/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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
#include "base/url.hpp"
#include "codecs/json_reader.hpp"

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

constexpr std::string_view kProjectNotFound = "Project not found";
constexpr std::string_view kFileUrlFailure = "failed to build backup file URL";
// How many "-N" suffixes are tried before giving up on a free file name.
constexpr int kMaxNameAttempts = 1000;

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// --- reading rows ----------------------------------------------------------------------------

// Reads rows with BLOB values as NULL, which is how a backup shows them, and appends them as row
// objects.
Result<void> append_row_objects(storage::Connection& connection, const std::string& sql, storage::Params params,
                                std::vector<codecs::SortedJson>& out) {
  auto rows = connection.fetch_all(sql, params, storage::BlobColumns::as_null);
  if (!rows.ok()) return rows.take_error();
  out.reserve(out.size() + rows->size());
  for (const storage::Row& row : *rows) out.push_back(backup_row_to_json(row));
  return base::ok();
}

bool is_backup_table(std::string_view table, std::string_view key_column) {
  return std::any_of(kBackupTables.begin(), kBackupTables.end(), [&](const BackupTable& entry) {
    return entry.table == table && entry.key_column == key_column;
  });
}

// The rows of a per-scan table for all of `scan_ids`: one statement with one placeholder per id,
// split only when the ids exceed the connection's limit of bound parameters.
Result<std::vector<codecs::SortedJson>> dump_scan_table_rows(storage::Executor& db, std::string_view table,
                                                             std::span<const std::string> scan_ids) {
  std::vector<codecs::SortedJson> objects;
  if (scan_ids.empty()) return objects;
  const std::vector<storage::Value> ids(scan_ids.begin(), scan_ids.end());
  auto done = db.with_connection([&](storage::Connection& connection) -> Result<void> {
    sqlite3* handle = connection.handle();
    const int limit = sqlite3_limit(handle, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const std::size_t chunk = limit > 0 ? static_cast<std::size_t>(limit) : scan_ids.size();
    for (std::size_t begin = 0; begin < scan_ids.size(); begin += chunk) {
      const std::size_t size = std::min(chunk, scan_ids.size() - begin);
      std::string sql = "SELECT * FROM ";
      sql.append(table).append(" WHERE scan_id IN (");
      for (std::size_t i = 0; i < size; ++i) sql.append(i == 0 ? "?" : ", ?");
      sql.push_back(')');
      auto ran = append_row_objects(connection, sql, storage::Params(ids).subspan(begin, size), objects);
      if (!ran.ok()) return ran;
    }
    return base::ok();
  });
  if (!done.ok()) return done.take_error();
  return objects;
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

// Appends one table entry {"table", "rows"} as an element of the "tables" array (at `level`).
void append_table_entry(std::string& out, std::string_view table, std::span<const codecs::SortedJson> rows,
                        int level) {
  codecs::PrettyJsonObject entry(out, level);
  codecs::write_pretty_json_str_element(entry, "table", table);
  entry.key("rows");
  if (rows.empty()) {
    out.append("[]");
  } else {
    const int row_level = entry.member_level() + 1;
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out.append(i == 0 ? "\n" : ",\n");
      append_indent(out, row_level);
      codecs::append_json_indented(out, rows[i], row_level);
    }
    out.push_back('\n');
    append_indent(out, entry.member_level());
    out.push_back(']');
  }
  entry.close();
}

// --- the file --------------------------------------------------------------------------------

bool is_slug_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool keeps_in_file_url(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case ':': case '@': case '!': case '$':
    case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// The file: URL of an absolute path, every byte outside the plain path characters percent-encoded;
// nullopt when the path is not absolute or the text does not read back as the same file URL.
std::optional<std::string> file_url_of(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::string text = path.generic_string();
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');  // "C:/x" -> "/C:/x"
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps_in_file_url(c)) {
      url.push_back(ch);
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  auto parsed = base::Url::parse(url, nullptr);
  if (!parsed.ok() || parsed->scheme() != "file" || parsed->href() != url) return std::nullopt;
  return url;
}

// Writes all of `bytes` to `fd`.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return base::ok();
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
  std::string sql = "SELECT * FROM ";
  sql.append(table).append(" WHERE ").append(key_column).append(" = ?");
  const storage::Value key(project_id);
  std::vector<codecs::SortedJson> objects;
  auto done = db.with_connection([&](storage::Connection& connection) -> Result<void> {
    return append_row_objects(connection, sql, storage::Params(&key, 1), objects);
  });
  if (!done.ok()) return done.take_error();
  return objects;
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

Result<codecs::ExportResult> write_backup_file(const fs::path& app_root, std::string_view slug,
                                               std::string_view document, std::int64_t row_count) {
  // The slug becomes part of a file name: nothing that could leave the folder is accepted.
  if (slug.empty() || !std::all_of(slug.begin(), slug.end(), is_slug_character)) {
    return fail("invalid backup file slug");
  }
  const fs::path folder = app_root / "Reports" / "Backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  const std::string stem =
      "project-backup-" + std::string(slug) + "-" + base::format_file_stamp(std::chrono::system_clock::now());
  std::string file_name;
  fs::path path;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    file_name = stem + (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".json";
    path = folder / file_name;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int error = errno;
    if (error == EINTR) {
      --attempt;  // the same name again
      continue;
    }
    if (error != EEXIST || attempt + 1 >= kMaxNameAttempts) return fail(os_error_text(error));
  }

  auto written = write_all(fd, document);
  const int closed = ::close(fd);
  if (written.ok() && closed != 0) written = fail(os_error_text(errno));
  if (!written.ok()) {
    fs::remove(path, ec);  // a partial backup is worse than none
    return written.take_error();
  }

  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  auto url = file_url_of(canonical);
  if (!url) return fail(std::string(kFileUrlFailure));
  const std::uintmax_t size = fs::file_size(canonical, ec);

  codecs::ExportResult result;
  result.file_name = std::move(file_name);
  result.file_path = canonical.string();
  result.file_url = std::move(*url);
  result.row_count = row_count;
  result.history_id = std::nullopt;
  result.format = "json";
  result.resources = {"projectBackup"};
  result.file_size = ec ? 0 : static_cast<std::int64_t>(size);
  result.created_at = base::now_rfc3339();
  return result;
}

Result<codecs::ExportResult> build_project_backup(storage::DatabasePool& pool, std::string_view project_id,
                                                  const fs::path& app_root) {
  // The table entries are written as each table is read, so only one table's row objects are
  // held at a time; the document's head follows once the time of assembly is known.
  std::string tables_text = "[";
  std::int64_t row_count = 0;
  bool first_table = true;
  auto add_table = [&](std::string_view table, const std::vector<codecs::SortedJson>& rows) {
    tables_text.append(first_table ? "\n" : ",\n");
    first_table = false;
    append_indent(tables_text, 2);
    append_table_entry(tables_text, table, rows, 2);
    row_count += static_cast<std::int64_t>(rows.size());
  };

  std::vector<std::string> scan_ids;
  for (std::size_t index = 0; index < kBackupTables.size(); ++index) {
    const BackupTable& entry = kBackupTables[index];
    if (entry.key_column == "scan_id") {
      if (index > 0 && kBackupTables[index - 1].key_column != "scan_id") {
        auto ids = pool.fetch_all("SELECT id FROM scans WHERE project_id = ? ORDER BY created_at ASC",
                                  {storage::Value(project_id)});
        if (!ids.ok()) return ids.take_error();
        auto texts = storage::column_texts(*ids, "id");
        if (!texts.ok()) return texts.take_error();
        scan_ids = std::move(texts).value();
      }
      auto rows = dump_scan_table_rows(pool, entry.table, scan_ids);
      if (!rows.ok()) return rows.take_error();
      add_table(entry.table, *rows);
      continue;
    }
    auto rows = dump_backup_table_rows(pool, entry.table, entry.key_column, project_id);
    if (!rows.ok()) return rows.take_error();
    if (index == 0 && rows->empty()) return fail(std::string(kProjectNotFound));
    add_table(entry.table, *rows);
  }
  tables_text.push_back('\n');
  append_indent(tables_text, 1);
  tables_text.push_back(']');

  std::string document;
  document.reserve(tables_text.size() + 256);
  codecs::PrettyJsonObject top(document, 0);
  codecs::write_pretty_json_str_element(top, "format", kBackupFormat);
  codecs::write_pretty_json_str_element(top, "exportedAt", base::now_rfc3339());
  codecs::write_pretty_json_str_element(top, "projectId", project_id);
  top.key("tables");
  document.append(tables_text);
  top.close();
  tables_text = std::string();

  auto name_row = pool.fetch_optional("SELECT name FROM projects WHERE id = ?", {storage::Value(project_id)});
  if (!name_row.ok()) return name_row.take_error();
  if (!*name_row) return fail(std::string(kProjectNotFound));
  auto name = (*name_row)->text("name");
  if (!name.ok()) return name.take_error();

  return write_backup_file(app_root, backup_file_slug(*name), document, row_count);
}

}  // namespace veldcrawl::commands::projects
