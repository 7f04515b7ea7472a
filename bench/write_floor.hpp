// The floor of the crawl writer: SQLite alone storing the rows a crawl stored, the way the crawl
// writer stores them, with nothing of the program in between (the SQLite C API only).
//
// Reads a scan's rows from a crawl's database (its page rows, child rows and frontier rows) and
// writes them again into another database that the program's schema code made, into a scan row
// that exists there: every row under a new version-4 id, the child rows pointing at their page's
// new id. The pages go in crawl order in groups of `group_pages`, one BEGIN IMMEDIATE transaction
// a group and a savepoint a page, each page with the writer's statements: its share of the
// frontier offers inserted queued, its own frontier row claimed, its page row and child rows
// inserted, its frontier row marked done. The connection has the crawl writer's pragmas, and the
// page cache, memory map and rows per INSERT of `Settings`.
//
// The child rows of pages are read from the source a group at a time, before the group's writing
// is timed, so that a scan of millions of links needs the memory of one group, not of the scan.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace write_floor {

struct Floor {
  double seconds = 0;  // the writing only, not the reading of the source rows
  std::int64_t pages = 0;
  std::int64_t rows = 0;  // every row written, frontier rows included
  std::int64_t groups = 0;
  double longest_commit_seconds = 0;  // the longest COMMIT of a group
  std::string error;  // empty when it ran
};

namespace detail {

struct ValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;
using Row = std::vector<Value>;

struct Table {
  std::string name;
  std::vector<std::string> columns;
  std::string insert;          // INSERT INTO name (columns) VALUES (?, ...)
  int owner = -1;              // the column naming the page a child row belongs to
  std::vector<int> url_refs;   // columns holding ids of page rows
  int id = -1;
  int scan_id = -1;
  std::vector<Row> rows;
  std::string select_page;  // one page's rows, in the order they were written
  bool streamed = false;    // read a group of pages at a time rather than whole
};

class Db {
 public:
  Db(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) error_ = sqlite3_errmsg(db_);
  }
  ~Db() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  sqlite3* handle() const { return db_; }

  bool exec(const std::string& sql) {
    if (!ok()) return false;
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error_ = sql + ": " + (message != nullptr ? message : sqlite3_errmsg(db_));
      sqlite3_free(message);
      return false;
    }
    return true;
  }
  // A prepared statement kept for the connection's life, reset for its next use.
  sqlite3_stmt* prepare(const std::string& sql) {
    if (!ok()) return nullptr;
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
      sqlite3_reset(found->second);
      sqlite3_clear_bindings(found->second);
      return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      error_ = sql + ": " + sqlite3_errmsg(db_);
      return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
  }
  bool run(sqlite3_stmt* statement) {
    if (statement == nullptr) return false;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
      error_ = std::string(sqlite3_sql(statement)) + ": " + sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

inline std::string new_uuid_v4(std::mt19937_64& random) {
  const std::uint64_t high = random();
  const std::uint64_t low = random();
  unsigned char bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
    bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

inline std::string sql_name(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// Appends the rows a SELECT of the table's columns returns to `table.rows`.
inline void append_rows(sqlite3_stmt* rows, Table& table) {
  while (sqlite3_step(rows) == SQLITE_ROW) {
    Row row;
    row.reserve(table.columns.size());
    for (int i = 0; i < static_cast<int>(table.columns.size()); ++i) row.emplace_back(sqlite3_value_dup(sqlite3_column_value(rows, i)));
    table.rows.push_back(std::move(row));
  }
}

// The table's columns, and the rows of the scan in the order they were written.
inline bool load_table(Db& source, Table& table, const std::string& scan_id, bool whole = true) {
  sqlite3_stmt* columns = source.prepare("SELECT name FROM pragma_table_info(?)");
  if (columns == nullptr) return false;
  sqlite3_bind_text(columns, 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(columns) == SQLITE_ROW) {
    table.columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(columns, 0)));
  }
  std::string list;
  std::string marks;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const std::string& column = table.columns[i];
    if (i > 0) {
      list += ", ";
      marks += ", ";
    }
    list += sql_name(column);
    marks += "?";
    const int index = static_cast<int>(i);
    if (column == "id") table.id = index;
    if (column == "scan_id") table.scan_id = index;
    if (column.ends_with("url_id")) table.url_refs.push_back(index);
    if (table.owner < 0 && (column == "url_id" || column == "source_url_id" || column == "first_seen_source_url_id"))
      table.owner = index;
  }
  table.insert = "INSERT INTO " + sql_name(table.name) + " (" + list + ") VALUES (" + marks + ")";
  table.select_page =
      "SELECT " + list + " FROM " + sql_name(table.name) + " WHERE scan_id = ? AND source_url_id = ? ORDER BY rowid";
  if (!whole) return true;
  sqlite3_stmt* rows =
      source.prepare("SELECT " + list + " FROM " + sql_name(table.name) + " WHERE scan_id = ? ORDER BY rowid");
  if (rows == nullptr) return false;
  sqlite3_bind_text(rows, 1, scan_id.c_str(), -1, SQLITE_TRANSIENT);
  append_rows(rows, table);
  return true;
}

// Appends the rows of one page to `table.rows`.
inline bool load_page_rows(Db& source, Table& table, const std::string& scan_id, const std::string& page_id) {
  sqlite3_stmt* rows = source.prepare(table.select_page);
  if (rows == nullptr) return false;
  sqlite3_bind_text(rows, 1, scan_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(rows, 2, page_id.c_str(), -1, SQLITE_TRANSIENT);
  append_rows(rows, table);
  return true;
}

inline std::string text_of(const Value& value) {
  const unsigned char* text = sqlite3_value_text(value.get());
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace detail

// The child tables a crawl writes beside its page rows.
inline const std::vector<std::string>& child_tables() {
  static const std::vector<std::string> tables = {"url_dom_items", "links",           "images",
                                                  "hreflang_links", "resources",     "redirect_chains",
                                                  "resource_inventory"};
  return tables;
}

// The writer connection's settings the floor is measured with.
// The best found on a documentation site's rows (its rows are written, read back and written
// again as index pages with random keys leave the cache): a page cache of 512 MiB, and the WAL
// copied back at 262,144 pages (1 GiB) within the COMMIT that reaches it, so that an index page
// changed by many groups is written back once; rows one per INSERT, which keeps no statement
// journal.
struct Settings {
  std::int64_t cache_kib = 512 * 1024;     // PRAGMA cache_size = -cache_kib
  std::int64_t mmap_bytes = 0;             // PRAGMA mmap_size
  std::int64_t checkpoint_pages = 262144;  // PRAGMA wal_autocheckpoint; journal_size_limit its bytes
  std::int64_t rows_per_insert = 1;        // child rows of a page per INSERT statement
};

inline std::string describe(const Settings& settings) {
  return "cache " + std::to_string(settings.cache_kib / 1024) + " MiB, mmap " +
         std::to_string(settings.mmap_bytes >> 20) + " MiB, checkpoint at " +
         std::to_string(settings.checkpoint_pages) + " pages, " + std::to_string(settings.rows_per_insert) +
         (settings.rows_per_insert == 1 ? " row" : " rows") + " an INSERT";
}

inline Floor run(const std::string& source_path, const std::string& scan_id, const std::string& target_path,
                 const std::string& target_scan_id, std::int64_t group_pages, const Settings& settings = {}) {
  using namespace detail;
  Floor floor;
  group_pages = std::max<std::int64_t>(group_pages, 1);
  Db source(source_path, SQLITE_OPEN_READONLY);
  Db target(target_path, SQLITE_OPEN_READWRITE);
  if (!source.ok() || !target.ok()) {
    floor.error = source.ok() ? target.error() : source.error();
    return floor;
  }
  const auto named = [](std::string name) {
    Table made;
    made.name = std::move(name);
    return made;
  };
  Table frontier = named("crawl_frontier");
  Table urls = named("urls");
  std::vector<Table> children;
  for (const std::string& name : child_tables()) children.push_back(named(name));
  bool loaded = load_table(source, frontier, scan_id) && load_table(source, urls, scan_id);
  // The child rows of pages are read a group at a time (a large scan's rows do not fit in memory);
  // the inventory, whose rows name the page that first saw them in another column, whole.
  for (Table& table : children) {
    table.streamed = table.name != "resource_inventory";
    loaded = loaded && load_table(source, table, scan_id, !table.streamed);
  }
  if (!loaded) {
    floor.error = source.error();
    return floor;
  }

  // New ids for the page rows; each child row goes with the page that owns it.
  std::mt19937_64 random{std::random_device{}()};
  std::unordered_map<std::string, std::string> new_url_ids;
  std::unordered_map<std::string, std::size_t> page_of;
  for (std::size_t p = 0; p < urls.rows.size(); ++p) {
    const std::string old_id = text_of(urls.rows[p][urls.id]);
    new_url_ids.emplace(old_id, new_uuid_v4(random));
    page_of.emplace(old_id, p);
  }
  // Per page, per child table, the indexes of its rows.
  std::vector<std::vector<std::vector<std::size_t>>> owned(urls.rows.size(),
                                                           std::vector<std::vector<std::size_t>>(children.size()));
  for (std::size_t t = 0; t < children.size(); ++t) {
    if (children[t].streamed) continue;
    for (std::size_t r = 0; r < children[t].rows.size(); ++r) {
      const auto& row = children[t].rows[r];
      auto page = children[t].owner >= 0 ? page_of.find(text_of(row[children[t].owner])) : page_of.end();
      // Rows without a page of the scan go with the last page.
      owned[page != page_of.end() ? page->second : urls.rows.size() - 1][t].push_back(r);
    }
  }
  // Where each page's own frontier row stands, so that it is offered before the page is stored.
  const int frontier_url = static_cast<int>(
      std::find(frontier.columns.begin(), frontier.columns.end(), "normalized_url") - frontier.columns.begin());
  const int frontier_state = static_cast<int>(
      std::find(frontier.columns.begin(), frontier.columns.end(), "state") - frontier.columns.begin());
  const int url_normalized = static_cast<int>(
      std::find(urls.columns.begin(), urls.columns.end(), "normalized_url") - urls.columns.begin());
  std::unordered_map<std::string, std::size_t> frontier_index;
  for (std::size_t f = 0; f < frontier.rows.size(); ++f) frontier_index.emplace(text_of(frontier.rows[f][frontier_url]), f);

  const std::string cache = "PRAGMA cache_size = -" + std::to_string(settings.cache_kib);
  const std::string mmap = "PRAGMA mmap_size = " + std::to_string(settings.mmap_bytes);
  const std::string checkpoint = "PRAGMA wal_autocheckpoint = " + std::to_string(settings.checkpoint_pages);
  const std::string wal_limit = "PRAGMA journal_size_limit = " + std::to_string(settings.checkpoint_pages * 4096);
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL",
        "PRAGMA temp_store = MEMORY", cache.c_str(), mmap.c_str(), checkpoint.c_str(), wal_limit.c_str()}) {
    if (!target.exec(pragma)) {
      floor.error = target.error();
      return floor;
    }
  }

  // Binds one row's values from parameter `first` on: new ids for the row and the page rows it
  // names, the target's scan, and the frontier rows queued.
  const auto bind_row = [&](sqlite3_stmt* insert, int first, const Table& table, const Row& row) {
    for (int i = 0; i < static_cast<int>(row.size()); ++i) {
      const int at = first + i;
      if (i == table.id) {
        const std::string id = &table == &urls ? new_url_ids[text_of(row[i])] : new_uuid_v4(random);
        sqlite3_bind_text(insert, at, id.c_str(), -1, SQLITE_TRANSIENT);
      } else if (i == table.scan_id) {
        sqlite3_bind_text(insert, at, target_scan_id.c_str(), -1, SQLITE_STATIC);
      } else if (&table == &frontier && i == frontier_state) {
        sqlite3_bind_text(insert, at, "queued", -1, SQLITE_STATIC);
      } else if (std::find(table.url_refs.begin(), table.url_refs.end(), i) != table.url_refs.end() &&
                 new_url_ids.contains(text_of(row[i]))) {
        sqlite3_bind_text(insert, at, new_url_ids[text_of(row[i])].c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_value(insert, at, row[i].get());
      }
    }
    ++floor.rows;
  };
  const auto insert_row = [&](const Table& table, const Row& row) -> bool {
    sqlite3_stmt* insert = target.prepare(table.insert);
    if (insert == nullptr) return false;
    bind_row(insert, 1, table, row);
    return target.run(insert);
  };
  // A page's rows of one table in statements of up to `rows_per_insert` rows each.
  const auto insert_rows = [&](const Table& table, const std::vector<std::size_t>& rows) -> bool {
    const std::size_t per = static_cast<std::size_t>(settings.rows_per_insert);
    const std::string group = table.insert.substr(table.insert.find(" VALUES ") + 8);
    const int columns = static_cast<int>(table.columns.size());
    for (std::size_t start = 0; start < rows.size(); start += per) {
      const std::size_t count = std::min(per, rows.size() - start);
      std::string sql = table.insert;
      for (std::size_t k = 1; k < count; ++k) sql += ", " + group;
      sqlite3_stmt* insert = target.prepare(sql);
      if (insert == nullptr) return false;
      for (std::size_t k = 0; k < count; ++k) {
        bind_row(insert, 1 + static_cast<int>(k) * columns, table, table.rows[rows[start + k]]);
      }
      if (!target.run(insert)) return false;
    }
    return true;
  };
  const auto mark = [&](const char* state, const std::string& normalized_url) -> bool {
    sqlite3_stmt* update = target.prepare(
        "UPDATE crawl_frontier SET state = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ') WHERE scan_id = ? AND "
        "normalized_url = ?");
    if (update == nullptr) return false;
    sqlite3_bind_text(update, 1, state, -1, SQLITE_STATIC);
    sqlite3_bind_text(update, 2, target_scan_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(update, 3, normalized_url.c_str(), -1, SQLITE_TRANSIENT);
    return target.run(update);
  };

  const std::size_t pages = urls.rows.size();
  std::size_t offered = 0;
  std::chrono::steady_clock::duration writing{};
  bool good = true;
  for (std::size_t first = 0; good && first < pages; first += static_cast<std::size_t>(group_pages)) {
    const std::size_t end = std::min(pages, first + static_cast<std::size_t>(group_pages));
    // The group's child rows, read before its writing is timed.
    for (std::size_t t = 0; good && t < children.size(); ++t) {
      if (!children[t].streamed) continue;
      children[t].rows.clear();
      for (std::size_t p = first; good && p < end; ++p) {
        const std::size_t from = children[t].rows.size();
        good = load_page_rows(source, children[t], scan_id, text_of(urls.rows[p][urls.id]));
        owned[p][t].clear();
        for (std::size_t r = from; r < children[t].rows.size(); ++r) owned[p][t].push_back(r);
      }
    }
    if (!good) {
      floor.error = source.error();
      return floor;
    }
    const auto started = std::chrono::steady_clock::now();
    good = target.exec("BEGIN IMMEDIATE");
    for (std::size_t p = first; good && p < end; ++p) {
      good = target.exec("SAVEPOINT page");
      const std::string normalized = text_of(urls.rows[p][url_normalized]);
      // The offers of this page: its share of the frontier, and at least its own row.
      std::size_t offers_end = (p + 1) * frontier.rows.size() / pages;
      if (auto own = frontier_index.find(normalized); own != frontier_index.end())
        offers_end = std::max(offers_end, own->second + 1);
      for (; good && offered < offers_end; ++offered) good = insert_row(frontier, frontier.rows[offered]);
      good = good && mark("in_progress", normalized) && insert_row(urls, urls.rows[p]);
      for (std::size_t t = 0; good && t < children.size(); ++t) {
        if (settings.rows_per_insert > 1) {
          good = insert_rows(children[t], owned[p][t]);
          continue;
        }
        for (std::size_t r : owned[p][t]) {
          if (!(good = insert_row(children[t], children[t].rows[r]))) break;
        }
      }
      good = good && mark("done", normalized) && target.exec("RELEASE page");
    }
    const auto committing = std::chrono::steady_clock::now();
    good = good && target.exec("COMMIT");
    const auto committed = std::chrono::steady_clock::now();
    floor.longest_commit_seconds =
        std::max(floor.longest_commit_seconds, std::chrono::duration<double>(committed - committing).count());
    writing += committed - started;
    ++floor.groups;
    for (std::size_t p = first; p < end; ++p) {
      for (std::size_t t = 0; t < children.size(); ++t) {
        if (children[t].streamed) std::vector<std::size_t>().swap(owned[p][t]);
      }
    }
  }
  floor.seconds = std::chrono::duration<double>(writing).count();
  floor.pages = static_cast<std::int64_t>(pages);
  if (!good) floor.error = target.error();
  return floor;
}

}  // namespace write_floor
