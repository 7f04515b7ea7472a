#include "storage/db.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "storage/search_functions.hpp"
#include "storage/sqlite_memory.hpp"

namespace veldcrawl::storage {

std::string sql_placeholder_list(std::size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (std::size_t k = 0; k < n; ++k) out += k == 0 ? "?" : ", ?";
  return out;
}

Error database_error(std::string_view sqlite_message) {
  return fail("error returned from database: " + std::string(sqlite_message));
}

namespace {

// How many checkpoint lengths the WAL may grow to before a writer waits for its copy back (and
// the length SQLite cuts the file back to once it starts the WAL over).
constexpr std::int64_t kWalLengthsBeforeWait = 4;

constexpr std::string_view kHtmlResourceExtensions[] = {
    "jpg", "jpeg", "png",  "gif", "webp", "avif", "svg",  "bmp", "ico", "css", "js",   "mjs",
    "pdf", "doc",  "docx", "xls", "xlsx", "ppt",  "pptx", "csv", "rtf", "txt", "woff", "woff2",
    "ttf", "otf",  "eot",  "mp4", "webm", "mov",  "mp3",  "wav", "ogg", "zip", "rar",  "7z",
};

bool starts_with_ascii_folded(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// The address half of the rule over an address already folded to lower case: one pass finds every
// "." and tests the extensions after it.
bool names_resource_file(std::string_view address) {
  for (std::size_t dot = address.find('.'); dot != std::string_view::npos; dot = address.find('.', dot + 1)) {
    const std::string_view rest = address.substr(dot + 1);
    for (std::string_view extension : kHtmlResourceExtensions) {
      if (rest.size() < extension.size() || rest.compare(0, extension.size(), extension) != 0) continue;
      if (rest.size() == extension.size()) return true;  // ends in ".X"
      // ".X?" or ".X#" anywhere
      if (const char next = rest[extension.size()]; next == '?' || next == '#') return true;
    }
  }
  return false;
}

void is_html_page_function(sqlite3_context* context, int, sqlite3_value** values) {
  const auto text_of = [](sqlite3_value* value) -> std::optional<std::string_view> {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (text == nullptr) return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  };
  sqlite3_result_int(context,
                     is_html_page(text_of(values[0]), text_of(values[1]), text_of(values[2])) ? 1 : 0);
}

Error connection_error(sqlite3* db) {
  return database_error(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

const char* sqlite_type_name(const Value& value) {
  switch (value.storage().index()) {
    case 0:
      return "NULL";
    case 1:
      return "INTEGER";
    case 2:
      return "REAL";
    default:
      return "TEXT";
  }
}

Error wrong_type(std::string_view column, const Value& value, std::string_view wanted) {
  return fail("column `" + std::string(column) + "` holds " + sqlite_type_name(value) + ", expected " +
              std::string(wanted));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

ColumnNames::ColumnNames(std::vector<std::string> column_names) : names(std::move(column_names)) {
  index.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);  // first of equal names wins
}

std::optional<std::size_t> ColumnNames::find(std::string_view name) const {
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

Result<const Value*> Row::value(std::string_view column) const {
  auto position = columns_->find(column);
  if (!position) return fail("no column found for name: " + std::string(column));
  return &values_[*position];
}

Result<std::vector<std::string>> column_texts(std::span<const Row> rows, std::string_view column) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const Row& row : rows) {
    auto text = row.text(column);
    if (!text.ok()) return text.take_error();
    texts.push_back(std::move(text).value());
  }
  return texts;
}

Result<std::optional<std::string>> Row::opt_text(std::string_view column) const {
  auto found = value(column);
  if (!found.ok()) return found.take_error();
  const Value& v = **found;
  if (v.is_null()) return std::optional<std::string>();
  if (const auto* text = std::get_if<std::string>(&v.storage())) return std::optional<std::string>(*text);
  return wrong_type(column, v, "TEXT");
}

Result<std::string> Row::text(std::string_view column) const {
  auto maybe = opt_text(column);
  if (!maybe.ok()) return maybe.take_error();
  if (!maybe.value()) return fail("column `" + std::string(column) + "` is NULL, expected TEXT");
  return std::move(*maybe.value());
}

Result<std::optional<std::int64_t>> Row::opt_i64(std::string_view column) const {
  auto found = value(column);
  if (!found.ok()) return found.take_error();
  const Value& v = **found;
  if (v.is_null()) return std::optional<std::int64_t>();
  if (const auto* number = std::get_if<std::int64_t>(&v.storage()))
    return std::optional<std::int64_t>(*number);
  return wrong_type(column, v, "INTEGER");
}

Result<std::int64_t> Row::i64(std::string_view column) const {
  auto maybe = opt_i64(column);
  if (!maybe.ok()) return maybe.take_error();
  if (!maybe.value()) return fail("column `" + std::string(column) + "` is NULL, expected INTEGER");
  return *maybe.value();
}

Result<std::optional<double>> Row::opt_f64(std::string_view column) const {
  auto found = value(column);
  if (!found.ok()) return found.take_error();
  const Value& v = **found;
  if (v.is_null()) return std::optional<double>();
  if (const auto* real = std::get_if<double>(&v.storage())) return std::optional<double>(*real);
  if (const auto* number = std::get_if<std::int64_t>(&v.storage())) {
    return std::optional<double>(static_cast<double>(*number));
  }
  return wrong_type(column, v, "REAL");
}

Result<double> Row::f64(std::string_view column) const {
  auto maybe = opt_f64(column);
  if (!maybe.ok()) return maybe.take_error();
  if (!maybe.value()) return fail("column `" + std::string(column) + "` is NULL, expected REAL");
  return *maybe.value();
}

Result<bool> Row::flag(std::string_view column) const {
  auto number = i64(column);
  if (!number.ok()) return number.take_error();
  return *number != 0;
}

// ---------------------------------------------------------------------------------------------
// Statements

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
    const int count = sqlite3_column_count(stmt_);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      names.emplace_back(name != nullptr ? name : "");
    }
    columns_ = std::make_shared<const ColumnNames>(std::move(names));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* handle() const { return stmt_; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Result<void> bind(Params params) {
    const int expected = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<std::size_t>(expected) != params.size()) {
      return fail("the statement takes " + std::to_string(expected) + " parameters but " +
                  std::to_string(params.size()) + " were given");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int slot = static_cast<int>(i) + 1;
      int rc = SQLITE_OK;
      const auto& stored = params[i].storage();
      if (const auto* number = std::get_if<std::int64_t>(&stored)) {
        rc = sqlite3_bind_int64(stmt_, slot, *number);
      } else if (const auto* real = std::get_if<double>(&stored)) {
        rc = sqlite3_bind_double(stmt_, slot, *real);
      } else if (const auto* text = std::get_if<std::string>(&stored)) {
        // The parameters outlive the statement's run, so SQLite need not copy the text.
        rc = sqlite3_bind_text64(stmt_, slot, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_null(stmt_, slot);
      }
      if (rc != SQLITE_OK) return connection_error(db_);
    }
    return ok();
  }

  // Steps once: true for a row, false when done.
  Result<bool> step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return connection_error(db_);
  }

  Row read_row(BlobColumns blobs = BlobColumns::as_bytes) const {
    const int count = sqlite3_column_count(stmt_);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const int type = sqlite3_column_type(stmt_, i);
      switch (type == SQLITE_BLOB && blobs == BlobColumns::as_null ? SQLITE_NULL : type) {
        case SQLITE_INTEGER:
          values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
          break;
        case SQLITE_FLOAT:
          values.emplace_back(sqlite3_column_double(stmt_, i));
          break;
        case SQLITE_NULL:
          values.emplace_back();
          break;
        default: {
          // TEXT, and BLOB read as its bytes.
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
          const int size = sqlite3_column_bytes(stmt_, i);
          values.emplace_back(std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(size)));
          break;
        }
      }
    }
    return Row(columns_, std::move(values));
  }

  // Leaves the statement ready for its next use and releases the borrowed parameter texts.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::shared_ptr<const ColumnNames> columns_;
};

namespace {

// Resets the statement however the run ends.
class StatementRun {
 public:
  explicit StatementRun(Statement& statement) : statement_(statement) {}
  ~StatementRun() { statement_.reset(); }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

 private:
  Statement& statement_;
};

}  // namespace

// A least-recently-used cache of prepared statements keyed by their SQL text.
struct Connection::Cache {
  struct Entry {
    std::string sql;
    std::unique_ptr<Statement> statement;
  };
  std::size_t capacity;
  std::list<Entry> entries;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_sql;

  explicit Cache(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}
};

std::span<const std::string_view> html_resource_extensions() {
  return kHtmlResourceExtensions;
}

bool is_html_page(std::optional<std::string_view> content_type,
                  std::optional<std::string_view> normalized_url, std::optional<std::string_view> url) {
  if (content_type && !starts_with_ascii_folded(*content_type, "text/html") &&
      !starts_with_ascii_folded(*content_type, "application/xhtml")) {
    return false;
  }
  const std::string_view address = normalized_url ? *normalized_url : url ? *url : std::string_view();
  std::string folded(address);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !names_resource_file(folded);
}

// ---------------------------------------------------------------------------------------------
// Connections

Connection::Connection(sqlite3* db, std::size_t cache_capacity)
    : db_(db),
      created_at_(std::chrono::steady_clock::now()),
      cache_(std::make_unique<Cache>(cache_capacity)) {}

Connection::~Connection() {
  cache_.reset();  // statements first: a connection with unfinalized statements does not close
  sqlite3_close_v2(db_);
}

namespace {

// SQLite counts the memory it holds by default, under one mutex that every allocation and free of
// every connection takes: while several connections read at once (the two scans of a comparison
// and their kept counts), each row a statement copies waits for the others. Nothing here reads
// those counts. The setting only takes before SQLite starts, so it is made before the first
// connection of the process opens; when SQLite was started before, it stays as it was. So does the
// allocator, which keeps the freed chunks of in-memory journals for reuse (sqlite_memory.hpp).
void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    install_sqlite_allocator();
    sqlite3_initialize();
  });
}

}  // namespace

std::int64_t default_write_cache_kib() {
  constexpr std::int64_t kMost = 256 * 1024;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMost;
  const std::int64_t sixteenth = static_cast<std::int64_t>(pages) / 16 * page_size / 1024;
  return std::clamp<std::int64_t>(sixteenth, 65536, kMost);
}

Result<std::unique_ptr<Connection>> Connection::open(const Settings& settings) {
  configure_sqlite();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (settings.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(settings.file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = connection_error(db);
    sqlite3_close_v2(db);
    return error;
  }
  std::unique_ptr<Connection> connection(new Connection(db, settings.statement_cache_capacity));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(settings.busy_timeout.count()));
  // Temporary storage in files: a sort that no index serves (an export ordered by title, the
  // issues in their report order), the tables behind DISTINCT and GROUP BY, statement journals and
  // VACUUM's copy of the database keep up to about a page cache's worth in memory and spill the
  // rest into unlinked files of the temporary folder SQLite picks (SQLITE_TMPDIR or TMPDIR, else
  // the system's own). In memory every such sort of a large scan held all its rows at once: about
  // 400 bytes an issue, and a VACUUM the whole database. The writers' connection is the exception
  // (size_for_writing): it keeps its temporary storage in memory, since every multi-row statement
  // inside a transaction (a page's child rows, the page upsert with its index trigger) keeps a
  // statement journal, which in a file cost the crawl a fifth of its page-save rate; the writers
  // sort nothing large, and a VACUUM switches its connection to files for the rebuild.
  //
  // A crawled page of a link-dense site writes some six hundred child rows, each with a random
  // UUID as its key, into indexes that outgrow any cache: a group commit of a large scan dirties
  // about one index page per row, and the WAL frames of those pages, copied back into the file
  // again by the checkpoint, are what the crawl spends most of its time writing. The writers'
  // connection keeps up to 256 MiB of pages (default_write_cache_kib; allocated only as pages are
  // used), so that a page evicted between two groups is rarely read back; with SQLite's 2 MB
  // default every random key read its index pages from the file again.
  // The WAL is copied back into the database (checkpointed) once it holds 65,536 pages (256 MiB)
  // instead of the default 1,000: a checkpoint writes each page once however many commits changed
  // it since the last one, so the longer the WAL, the fewer times an index page that every group
  // changes (a link target's, the frontier's, the pages') is written back. At 16,384 pages, about
  // one group of a documentation site, every group's pages were written twice. Once SQLite
  // starts the WAL over, the file is cut back to four times that length, the most a writer lets
  // it grow before it waits for the copy (Checkpointer::copy_back), rather than to the checkpoint
  // length: cut at each start, a WAL that grows to four times it again gave three quarters of
  // its blocks back to the file system, with the writer holding the gate, only to take them anew.
  // A pool runs that checkpoint on a thread of its own, which the writer asks for as it gives
  // back the write gate and which runs beside the next writer (see use_write_gate): copying the
  // WAL back and syncing the file takes a quarter of a second and more, which every writer queued
  // behind the commit waited for when the commit ran it, and the writer itself when it ran it
  // after the commit.
  //
  // Only the connection the writers use keeps the large cache (its dirty pages and the indexes it
  // writes); the readers keep a small one and read through the system's file cache, so that five
  // connections reading a large scan do not each hold their own copy of it.
  const std::string read_cache = "PRAGMA cache_size = -" + std::to_string(settings.read_cache_kib);
  const std::string mmap = "PRAGMA mmap_size = " + std::to_string(settings.mmap_bytes);
  const std::string wal_limit =
      "PRAGMA journal_size_limit = " +
      std::to_string(kWalLengthsBeforeWait * std::max<std::int64_t>(settings.checkpoint_frames, 16384) * 4096);
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL",
        "PRAGMA temp_store = FILE", read_cache.c_str(), mmap.c_str(), "PRAGMA wal_autocheckpoint = 16384",
        wal_limit.c_str()}) {
    auto applied = connection->execute_script(pragma);
    if (!applied.ok()) return applied.take_error();
  }
  if (sqlite3_create_function_v2(db, "is_html_page", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, is_html_page_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return connection_error(db);
  }
  if (!register_search_functions(db)) return connection_error(db);
  return connection;
}

Result<Statement*> Connection::prepare_cached(std::string_view sql) {
  Cache& cache = *cache_;
  if (auto it = cache.by_sql.find(sql); it != cache.by_sql.end()) {
    cache.entries.splice(cache.entries.begin(), cache.entries, it->second);
    return it->second->statement.get();
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &raw, &tail);
  if (rc != SQLITE_OK) return connection_error(db_);
  if (raw == nullptr) return fail("the SQL text holds no statement");
  auto statement = std::make_unique<Statement>(db_, raw);
  if (tail != nullptr && std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail))
                                 .find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return fail("a statement with parameters must be a single statement");
  }
  if (cache.entries.size() >= cache.capacity) {
    cache.by_sql.erase(cache.entries.back().sql);
    cache.entries.pop_back();
  }
  cache.entries.push_front(Cache::Entry{std::string(sql), std::move(statement)});
  cache.by_sql.emplace(cache.entries.front().sql, cache.entries.begin());
  return cache.entries.front().statement.get();
}

std::size_t Connection::cached_statements() const {
  return cache_->entries.size();
}

// The write gate held for one statement that writes outside a transaction.
struct Connection::GateTurn {
  Connection& connection;
  WriteGate* gate = nullptr;
  explicit GateTurn(Connection& of) : connection(of) {}
  GateTurn(const GateTurn&) = delete;
  GateTurn& operator=(const GateTurn&) = delete;
  ~GateTurn() {
    if (gate == nullptr) return;
    // Before the gate opens: see Transaction::end.
    connection.request_checkpoint_if_due();
    gate->leave();
  }
};

Result<void> Connection::pass_gate(sqlite3_stmt* statement, GateTurn& turn) {
  if (write_gate_ == nullptr || !in_autocommit() || sqlite3_stmt_readonly(statement) != 0) return ok();
  if (auto entered = write_gate_->enter(gate_timeout_); !entered.ok()) return entered;
  turn.gate = write_gate_;
  return ok();
}

void Connection::use_write_gate(WriteGate* gate, std::chrono::milliseconds timeout, std::int64_t checkpoint_frames,
                                detail::Checkpointer* checkpointer) {
  write_gate_ = gate;
  gate_timeout_ = timeout;
  checkpoint_frames_ = checkpointer != nullptr ? checkpoint_frames : 0;
  checkpointer_ = checkpointer;
  // In place of the automatic checkpoint, which runs inside the COMMIT that fills the WAL and so
  // while the writer still holds the gate: the hook only notes the WAL's length.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<Connection*>(self)->wal_frames_ = frames;
        return SQLITE_OK;
      },
      this);
}

std::int64_t Connection::take_checkpoint_due() {
  if (write_gate_ == nullptr || checkpoint_frames_ <= 0 || wal_frames_ < checkpoint_frames_) return 0;
  return std::exchange(wal_frames_, 0);
}

void Connection::checkpoint() {
  // Passive: copies back what no reader still needs and waits for nobody; a busy or failed
  // checkpoint is only tried again after the next commit that finds the WAL long.
  (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

Result<void> Connection::size_for_writing(std::int64_t cache_kib) {
  if (write_cache_kib_ == cache_kib) return ok();
  if (auto sized = execute_script("PRAGMA cache_size = -" + std::to_string(cache_kib)); !sized.ok()) return sized;
  if (write_cache_kib_ == 0) {
    // The statement journals of the writers' multi-row statements stay in memory (see open).
    if (auto kept = keep_statement_journals(StatementJournals::in_memory); !kept.ok()) return kept;
  }
  write_cache_kib_ = cache_kib;
  return ok();
}

Result<void> Connection::keep_statement_journals(StatementJournals journals) {
  if (journals_ == journals) return ok();
  // In memory, SQLite never spills a statement journal: a page saved with tens of thousands of
  // rows under one savepoint kept the original of every index page it touched (300 MB for the
  // twenty index pages of a documentation site), and the freed journal stayed in the heap.
  const char* sql =
      journals == StatementJournals::in_memory ? "PRAGMA temp_store = MEMORY" : "PRAGMA temp_store = FILE";
  if (auto set = execute_script(sql); !set.ok()) return set;
  journals_ = journals;
  return ok();
}

Result<std::uint64_t> Connection::execute(std::string_view sql, Params params) {
  auto prepared = prepare_cached(sql);
  if (!prepared.ok()) return prepared.take_error();
  Statement& statement = **prepared;
  GateTurn turn(*this);
  if (auto passed = pass_gate(statement.handle(), turn); !passed.ok()) return passed.take_error();
  StatementRun run(statement);
  if (auto bound = statement.bind(params); !bound.ok()) return bound.take_error();
  while (true) {
    auto stepped = statement.step();
    if (!stepped.ok()) return stepped.take_error();
    if (!*stepped) break;
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

Result<void> Connection::read_rows(std::string_view sql, Params params, BlobColumns blobs,
                                   FunctionRef<Result<void>(Row&&)> each) {
  auto prepared = prepare_cached(sql);
  if (!prepared.ok()) return prepared.take_error();
  Statement& statement = **prepared;
  GateTurn turn(*this);
  if (auto passed = pass_gate(statement.handle(), turn); !passed.ok()) return passed;
  StatementRun run(statement);
  if (auto bound = statement.bind(params); !bound.ok()) return bound.take_error();
  while (true) {
    auto stepped = statement.step();
    if (!stepped.ok()) return stepped.take_error();
    if (!*stepped) return ok();
    if (auto handled = each(statement.read_row(blobs)); !handled.ok()) return handled;
  }
}

Result<std::vector<Row>> Connection::fetch_all(std::string_view sql, Params params, BlobColumns blobs) {
  std::vector<Row> rows;
  auto done = read_rows(sql, params, blobs, [&](Row&& row) -> Result<void> {
    rows.push_back(std::move(row));
    return ok();
  });
  if (!done.ok()) return done.take_error();
  return rows;
}

Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql, Params params) {
  auto prepared = prepare_cached(sql);
  if (!prepared.ok()) return prepared.take_error();
  Statement& statement = **prepared;
  GateTurn turn(*this);
  if (auto passed = pass_gate(statement.handle(), turn); !passed.ok()) return passed.take_error();
  StatementRun run(statement);
  if (auto bound = statement.bind(params); !bound.ok()) return bound.take_error();
  auto stepped = statement.step();
  if (!stepped.ok()) return stepped.take_error();
  if (!*stepped) return std::optional<Row>();
  return std::optional<Row>(statement.read_row());
}

Result<void> Connection::for_each_row(std::string_view sql, Params params,
                                      FunctionRef<Result<void>(const Row&)> each, BlobColumns blobs) {
  return read_rows(sql, params, blobs, [&](Row&& row) { return each(row); });
}

Result<void> Connection::execute_script(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error = database_error(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return error;
  }
  return ok();
}

bool Connection::in_autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

Result<void> Connection::ping() {
  auto row = fetch_optional("SELECT 1", {});
  if (!row.ok()) return row.take_error();
  return ok();
}

// ---------------------------------------------------------------------------------------------
// Executor

Result<std::uint64_t> Executor::execute(std::string_view sql, Params params) {
  std::uint64_t changed = 0;
  auto done = with_connection([&](Connection& connection) -> Result<void> {
    auto result = connection.execute(sql, params);
    if (!result.ok()) return result.take_error();
    changed = *result;
    return ok();
  });
  if (!done.ok()) return done.take_error();
  return changed;
}

Result<std::vector<Row>> Executor::fetch_all(std::string_view sql, Params params, BlobColumns blobs) {
  std::vector<Row> rows;
  auto done = with_connection([&](Connection& connection) -> Result<void> {
    auto result = connection.fetch_all(sql, params, blobs);
    if (!result.ok()) return result.take_error();
    rows = std::move(*result);
    return ok();
  });
  if (!done.ok()) return done.take_error();
  return rows;
}

Result<std::optional<Row>> Executor::fetch_optional(std::string_view sql, Params params) {
  std::optional<Row> row;
  auto done = with_connection([&](Connection& connection) -> Result<void> {
    auto result = connection.fetch_optional(sql, params);
    if (!result.ok()) return result.take_error();
    row = std::move(*result);
    return ok();
  });
  if (!done.ok()) return done.take_error();
  return row;
}

Result<Row> Executor::fetch_one(std::string_view sql, Params params) {
  auto row = fetch_optional(sql, params);
  if (!row.ok()) return row.take_error();
  if (!row.value()) return fail(std::string(kRowNotFound));
  return std::move(*row.value());
}

Result<void> Executor::for_each_row(std::string_view sql, Params params,
                                    FunctionRef<Result<void>(const Row&)> each) {
  return with_connection([&](Connection& connection) { return connection.for_each_row(sql, params, each); });
}

Result<void> Executor::execute_script(std::string_view sql) {
  return with_connection([&](Connection& connection) { return connection.execute_script(sql); });
}

// ---------------------------------------------------------------------------------------------
// Write gate

Result<void> WriteGate::enter(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const bool turn = turn_.wait_until(lock, deadline, [&] { return !held_ && queue_.front() == ticket; });
  if (!turn) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    turn_.notify_all();  // the writer behind may now be first
    return database_error("database is locked");
  }
  queue_.pop_front();
  held_ = true;
  return ok();
}

void WriteGate::leave() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  turn_.notify_all();
}

std::size_t WriteGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// ---------------------------------------------------------------------------------------------
// Pool

namespace detail {

// The pool's checkpoint thread. Requests that come while a checkpoint runs make one more after it;
// its connection opens with the first request and closes when the thread stops.
class Checkpointer {
 public:
  // Its connection opens only a database that exists: one deleted meanwhile stays deleted.
  explicit Checkpointer(Connection::Settings settings) : settings_(existing_only(std::move(settings))) {}
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  ~Checkpointer() { stop(); }

  void request() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    ++requested_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    wake_.notify_all();
  }

  // After a commit that left the WAL `frames` pages long, with the write gate still held. SQLite
  // starts the WAL over only at a write transaction that begins once everything in it was copied
  // back; writers that follow one another faster than the copy would never let that happen, and
  // the WAL would grow without end (to gigabytes in a long analysis or crawl, which then slows
  // every read). So a writer that finds it four times the checkpoint length waits for the copy
  // before it opens the gate, and the next writer begins on a WAL copied back whole; below that
  // it goes on at once. Waiting after the gate had opened let the next writer begin during the
  // copy: with two writers taking turns (a crawl and a save) each waited for the copy on every
  // commit and the WAL still never started over.
  void copy_back(std::int64_t frames) {
    request();
    if (frames >= kWalLengthsBeforeWait * settings_.checkpoint_frames) finish();
  }

  // Waits until every checkpoint requested so far has run (or the thread stopped).
  void finish() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = requested_;
    done_.wait(lock, [&] { return finished_ >= target || stopped_; });
  }

  // Ends the thread after the checkpoint it runs, closing its connection; later requests are
  // ignored.
  void stop() {
    std::jthread thread;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      thread = std::move(thread_);
    }
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    done_.notify_all();
  }

 private:
  static Connection::Settings existing_only(Connection::Settings settings) {
    settings.create_if_missing = false;
    return settings;
  }

  void run(std::stop_token stop) {
    std::unique_ptr<Connection> connection;
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, stop, [&] { return requested_ > finished_; });
      if (stop.stop_requested()) break;
      const std::uint64_t upto = requested_;
      lock.unlock();
      if (!connection) {
        // A connection that cannot open now is tried again at the next request.
        auto opened = Connection::open(settings_);
        if (opened.ok()) connection = std::move(opened).value();
      }
      if (connection) connection->checkpoint();
      lock.lock();
      finished_ = upto;
      done_.notify_all();
    }
    lock.unlock();
    connection.reset();
  }

  const Connection::Settings settings_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::uint64_t requested_ = 0;
  std::uint64_t finished_ = 0;
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace detail

void Connection::request_checkpoint_if_due() {
  if (const std::int64_t frames = take_checkpoint_due(); frames > 0) checkpointer_->copy_back(frames);
}

namespace detail {

struct PoolState {
  using Clock = std::chrono::steady_clock;

  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
  };
  // One caller waiting for a connection. It is granted either a connection or the right to open a
  // new one (a free slot), always to the longest waiting caller first.
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
    std::unique_ptr<Connection> connection;  // empty with granted: open a new one
  };

  // Declared first so that it is released last, after every connection has closed.
  std::vector<std::shared_ptr<void>> attachments;
  Connection::Settings settings;
  PoolOptions options;
  mutable std::mutex mutex;
  std::deque<Idle> idle;  // most recently returned at the back
  std::deque<Waiter*> waiters;
  std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
  std::size_t open = 0;  // connections that exist, idle or lent out, plus slots granted for opening
  std::uint64_t idle_generation = 0;   // counts returns to the idle list, to wake the reaper
  bool pool_closed = false;            // closed: nothing is lent any more, returns are closed
  std::condition_variable all_closed;  // notified when `open` reaches 0 after closing

  std::condition_variable_any reaper_wake;
  std::jthread reaper;
  std::unique_ptr<Checkpointer> checkpointer;

  bool expired(const Connection& connection, Clock::time_point idle_since, Clock::time_point now) const {
    return now - connection.created_at() >= options.max_lifetime || now - idle_since >= options.idle_timeout;
  }

  // Closes idle connections past their lifetime or idle time. Called with the mutex held; the
  // closed connections are handed back to be destroyed after it is released.
  std::vector<std::unique_ptr<Connection>> take_expired(Clock::time_point now) {
    std::vector<std::unique_ptr<Connection>> closed;
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(*it->connection, it->since, now)) {
        closed.push_back(std::move(it->connection));
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    for (std::size_t i = 0; i < closed.size(); ++i) grant_slot_locked();
    return closed;
  }

  // A slot became free: the first waiter, if any, may open a connection in it.
  void grant_slot_locked() {
    if (pool_closed) {
      if (open == 0) all_closed.notify_all();
      return;
    }
    if (waiters.empty()) return;
    Waiter* first = waiters.front();
    waiters.pop_front();
    first->granted = true;
    ++open;
    first->wake.notify_one();
  }

  void give_back(std::unique_ptr<Connection> connection) {
    std::unique_ptr<Connection> to_close;
    bool closing = false;
    {
      std::lock_guard lock(mutex);
      const auto now = Clock::now();
      if (pool_closed) {
        // Closed before its slot is given up, so that the pool counts as closed only after it.
        to_close = std::move(connection);
        closing = true;
      } else if (!connection->in_autocommit() || now - connection->created_at() >= options.max_lifetime) {
        to_close = std::move(connection);
        --open;
        grant_slot_locked();
      } else if (!waiters.empty()) {
        Waiter* first = waiters.front();
        waiters.pop_front();
        first->granted = true;
        first->connection = std::move(connection);
        first->wake.notify_one();
      } else {
        idle.push_back(Idle{std::move(connection), now});
        ++idle_generation;
        reaper_wake.notify_all();
      }
    }
    if (closing) {
      to_close.reset();
      discard();
    }
  }

  void discard() {
    std::lock_guard lock(mutex);
    --open;
    grant_slot_locked();
  }

  void run_reaper(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      auto closed = take_expired(now);
      if (!closed.empty()) {
        lock.unlock();
        closed.clear();
        lock.lock();
        continue;
      }
      // Sleep until the first idle connection would expire, or until something changes.
      auto next = now + std::chrono::hours(1);
      for (const Idle& entry : idle) {
        next = std::min({next, entry.since + options.idle_timeout,
                         entry.connection->created_at() + options.max_lifetime});
      }
      const std::uint64_t seen = idle_generation;
      reaper_wake.wait_until(lock, stop, next, [&] { return idle_generation != seen; });
    }
  }
};

}  // namespace detail

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> pool,
                                   std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  give_back();
}

void PooledConnection::give_back() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
  pool_.reset();
}

void PooledConnection::discard() {
  if (pool_ && connection_) {
    connection_.reset();
    pool_->discard();
  }
  pool_.reset();
}

Result<DatabasePool> DatabasePool::open(Connection::Settings settings, PoolOptions options) {
  auto state = std::make_shared<detail::PoolState>();
  state->settings = std::move(settings);
  state->options = options;
  state->options.max_connections = std::max<std::size_t>(options.max_connections, 1);
  auto first = Connection::open(state->settings);
  if (!first.ok()) return first.take_error();
  state->checkpointer = std::make_unique<detail::Checkpointer>(state->settings);
  (*first)->use_write_gate(state->gate.get(), state->settings.busy_timeout, state->settings.checkpoint_frames,
                           state->checkpointer.get());
  state->idle.push_back({std::move(first).value(), detail::PoolState::Clock::now()});
  state->open = 1;
  detail::PoolState* raw = state.get();
  state->reaper = std::jthread([raw](std::stop_token stop) { raw->run_reaper(stop); });
  return DatabasePool(std::move(state));
}

Result<PooledConnection> DatabasePool::acquire() {
  return acquire_for(false);
}

Result<PooledConnection> DatabasePool::acquire_for(bool writing, bool may_wait) {
  using Clock = detail::PoolState::Clock;
  detail::PoolState& pool = *state_;
  const auto deadline = Clock::now() + pool.options.acquire_timeout;
  while (true) {
    std::unique_ptr<Connection> connection;
    bool open_new = false;
    std::vector<std::unique_ptr<Connection>> closed;
    {
      std::unique_lock lock(pool.mutex);
      if (pool.pool_closed) return fail(std::string(kPoolClosed));
      closed = pool.take_expired(Clock::now());
      // The most recently returned idle one that suits the job: the writer's large cache for a
      // writer, a small one for a reader. A reader opens a connection of its own rather than take
      // the writer's: SQLite drops a connection's whole page cache once another connection has
      // written, so the writers keep to one connection and its cache stays warm between them.
      auto suited = pool.idle.end();
      for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
        if (it->connection->sized_for_writing() == writing) {
          suited = std::prev(it.base());
          break;
        }
      }
      const bool may_open = pool.open < pool.options.max_connections;
      if (pool.waiters.empty() && !pool.idle.empty() && (suited != pool.idle.end() || writing || !may_open)) {
        const auto chosen = suited != pool.idle.end() ? suited : std::prev(pool.idle.end());
        connection = std::move(chosen->connection);
        pool.idle.erase(chosen);
      } else if (pool.waiters.empty() && may_open) {
        ++pool.open;
        open_new = true;
      } else if (!may_wait) {
        return fail(std::string(kPoolTimedOut));
      } else {
        detail::PoolState::Waiter waiter;
        pool.waiters.push_back(&waiter);
        const bool granted =
            waiter.wake.wait_until(lock, deadline, [&] { return waiter.granted || pool.pool_closed; });
        if (!waiter.granted) {
          pool.waiters.erase(std::find(pool.waiters.begin(), pool.waiters.end(), &waiter));
          return fail(std::string(granted ? kPoolClosed : kPoolTimedOut));
        }
        connection = std::move(waiter.connection);
        open_new = connection == nullptr;
      }
    }
    closed.clear();

    if (open_new) {
      auto opened = Connection::open(pool.settings);
      if (!opened.ok()) {
        pool.discard();
        return opened.take_error();
      }
      (*opened)->use_write_gate(pool.gate.get(), pool.settings.busy_timeout, pool.settings.checkpoint_frames,
                                pool.checkpointer.get());
      return PooledConnection(state_, std::move(opened).value());
    }
    if (pool.options.test_before_acquire && (!connection->in_autocommit() || !connection->ping().ok())) {
      // A broken or dirty connection is closed and its slot used for a fresh one.
      connection.reset();
      pool.discard();
      if (Clock::now() >= deadline) return fail(std::string(kPoolTimedOut));
      continue;
    }
    return PooledConnection(state_, std::move(connection));
  }
}

Result<void> DatabasePool::with_connection(FunctionRef<Result<void>(Connection&)> body) {
  auto connection = acquire();
  if (!connection.ok()) return connection.take_error();
  return body(**connection);
}

Result<Transaction> DatabasePool::begin(StatementJournals journals) {
  const std::shared_ptr<WriteGate>& gate = state_->gate;
  if (auto entered = gate->enter(state_->settings.busy_timeout); !entered.ok()) return entered.take_error();
  Result<void> begun = ok();
  {
    auto connection = acquire_for(true);
    if (!connection.ok()) {
      begun = connection.take_error();
    } else {
      begun = (*connection)->size_for_writing(state_->settings.write_cache_kib);
      if (begun.ok()) begun = (*connection)->keep_statement_journals(journals);
      if (begun.ok()) begun = (*connection)->execute_script("BEGIN IMMEDIATE");
      if (begun.ok()) return Transaction(std::move(connection).value(), gate, *this);
    }
  }  // the connection goes back before the gate opens for the next writer
  gate->leave();
  return begun.take_error();
}

void DatabasePool::finish_checkpoints() {
  state_->checkpointer->finish();
}

std::size_t DatabasePool::writers_waiting() const {
  return state_->gate->waiting();
}

std::size_t DatabasePool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t DatabasePool::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

std::size_t DatabasePool::callers_waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

const std::filesystem::path& DatabasePool::file() const {
  return state_->settings.file;
}

void DatabasePool::attach(std::shared_ptr<void> resource) {
  std::lock_guard lock(state_->mutex);
  state_->attachments.push_back(std::move(resource));
}

bool DatabasePool::close(std::chrono::milliseconds wait) {
  detail::PoolState& pool = *state_;
  std::vector<std::unique_ptr<Connection>> idle;
  std::vector<std::shared_ptr<void>> attachments;
  {
    // The checkpoint thread's connection closes first, after the checkpoint it may be running.
    pool.checkpointer->stop();
    std::unique_lock lock(pool.mutex);
    pool.pool_closed = true;
    for (auto& entry : pool.idle) idle.push_back(std::move(entry.connection));
    pool.idle.clear();
    pool.open -= idle.size();
    for (detail::PoolState::Waiter* waiter : pool.waiters) waiter->wake.notify_one();
    lock.unlock();
    idle.clear();
    lock.lock();
    if (!pool.all_closed.wait_for(lock, wait, [&] { return pool.open == 0; })) return false;
    attachments = std::move(pool.attachments);
    pool.attachments.clear();
  }
  return true;  // the attachments are released here, after every connection
}

// ---------------------------------------------------------------------------------------------
// Transactions

Transaction::~Transaction() {
  if (connection_) (void)rollback();
}

Result<void> Transaction::commit() {
  if (!connection_) return fail("the transaction has already ended");
  auto committed = (*connection_)->execute_script("COMMIT");
  if (!committed.ok()) {
    // A failed COMMIT may leave the transaction open; roll it back before the connection returns.
    (void)rollback();
    return committed;
  }
  end();
  return ok();
}

Result<void> Transaction::rollback() {
  if (!connection_) return ok();
  auto rolled_back = ok();
  if (!(*connection_)->in_autocommit()) rolled_back = (*connection_)->execute_script("ROLLBACK");
  if (!rolled_back.ok() || !(*connection_)->in_autocommit()) connection_->discard();
  end();
  return rolled_back;
}

Result<void> Transaction::give_way() {
  if (!connection_) return fail("the transaction has already ended");
  if (gate_->waiting() == 0) return ok();
  if (auto committed = commit(); !committed.ok()) return committed;
  auto next = pool_.begin();
  if (!next.ok()) return next.take_error();
  connection_ = std::exchange(next->connection_, std::nullopt);
  gate_ = std::move(next->gate_);
  return ok();
}

void Transaction::end() {
  std::shared_ptr<WriteGate> gate = std::exchange(gate_, nullptr);
  // A connection discarded after a failed rollback has no checkpoint to run.
  const std::int64_t wal_frames =
      gate && connection_ && connection_->operator->() != nullptr ? (*connection_)->take_checkpoint_due() : 0;
  connection_.reset();
  // The WAL is copied back on the pool's checkpoint thread while the next writer goes on; only a
  // WAL grown four times its checkpoint length is waited for, before the gate opens (copy_back).
  if (wal_frames > 0) pool_.state_->checkpointer->copy_back(wal_frames);
  if (gate) gate->leave();
}

Result<void> Transaction::with_connection(FunctionRef<Result<void>(Connection&)> body) {
  if (!connection_) return fail("the transaction has already ended");
  return body(**connection_);
}

Result<ReadTransaction> ReadTransaction::begin(DatabasePool& pool) {
  auto connection = pool.acquire();
  if (!connection.ok()) return connection.take_error();
  if (auto begun = (*connection)->execute_script("BEGIN"); !begun.ok()) return begun.take_error();
  return ReadTransaction(std::move(connection).value());
}

ReadTransaction::~ReadTransaction() {
  if (connection_ && !(*connection_)->execute_script("ROLLBACK").ok()) connection_->discard();
}

Result<void> ReadTransaction::end() {
  if (!connection_) return fail("the transaction has already ended");
  if (auto ended = (*connection_)->execute_script("COMMIT"); !ended.ok()) return ended;
  connection_.reset();
  return ok();
}

Result<void> ReadTransaction::with_connection(FunctionRef<Result<void>(Connection&)> body) {
  if (!connection_) return fail("the transaction has already ended");
  return body(**connection_);
}

// ---------------------------------------------------------------------------------------------
// Savepoints

namespace {

// One fixed name serves every savepoint: SQLite releases and rolls back to the most recent
// savepoint of a name, which is the innermost open one when savepoints end in reverse order.
constexpr std::string_view kSavepointOpen = "SAVEPOINT veldcrawl_savepoint";
constexpr std::string_view kSavepointRelease = "RELEASE SAVEPOINT veldcrawl_savepoint";
constexpr std::string_view kSavepointRollback = "ROLLBACK TO SAVEPOINT veldcrawl_savepoint";
constexpr std::string_view kSavepointEnded = "the savepoint has already ended";

// The three texts are prepared once per connection and reused from its statement cache.
Result<void> run_fixed(Executor& executor, std::string_view sql) {
  auto done = executor.execute(sql);
  if (!done.ok()) return done.take_error();
  return ok();
}

}  // namespace

Result<Savepoint> Savepoint::open(Transaction& transaction) {
  if (auto opened = run_fixed(transaction, kSavepointOpen); !opened.ok()) return opened.take_error();
  return Savepoint(transaction);
}

Savepoint::~Savepoint() {
  if (transaction_ != nullptr) (void)rollback();
}

Result<void> Savepoint::release() {
  if (transaction_ == nullptr) return fail(std::string(kSavepointEnded));
  if (auto released = run_fixed(*transaction_, kSavepointRelease); !released.ok()) return released;
  transaction_ = nullptr;
  return ok();
}

Result<void> Savepoint::rollback() {
  if (transaction_ == nullptr) return fail(std::string(kSavepointEnded));
  Transaction& transaction = *std::exchange(transaction_, nullptr);
  if (auto rolled_back = run_fixed(transaction, kSavepointRollback); !rolled_back.ok()) return rolled_back;
  return run_fixed(transaction, kSavepointRelease);
}

Result<void> Savepoint::with_connection(FunctionRef<Result<void>(Connection&)> body) {
  if (transaction_ == nullptr) return fail(std::string(kSavepointEnded));
  return transaction_->with_connection(body);
}

}  // namespace veldcrawl::storage
