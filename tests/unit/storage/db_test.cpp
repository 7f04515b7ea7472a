#include "storage/db.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDCRAWL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELDCRAWL_ADDRESS_SANITIZER 1
#endif
#if VELDCRAWL_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "storage/sqlite_memory.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using namespace std::chrono_literals;
using testing::await_writers_waiting;
using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;

TEST(DatabaseConnection, AppliesThePragmasOnEveryConnection) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // Hold two connections at once so the second one is opened fresh.
  auto first = expect_ok(pool.acquire());
  auto second = expect_ok(pool.acquire());
  for (Connection* connection : {&*first, &*second}) {
    auto journal = expect_ok(connection->fetch_optional("PRAGMA journal_mode", {}));
    EXPECT_EQ(expect_ok(journal->text("journal_mode")), "wal");
    auto keys = expect_ok(connection->fetch_optional("PRAGMA foreign_keys", {}));
    EXPECT_EQ(expect_ok(keys->i64("foreign_keys")), 1);
    auto sync = expect_ok(connection->fetch_optional("PRAGMA synchronous", {}));
    EXPECT_EQ(expect_ok(sync->i64("synchronous")), 1);  // NORMAL
    auto busy = expect_ok(connection->fetch_optional("PRAGMA busy_timeout", {}));
    EXPECT_EQ(expect_ok(busy->i64("timeout")), 120000);
    auto temp = expect_ok(connection->fetch_optional("PRAGMA temp_store", {}));
    EXPECT_EQ(expect_ok(temp->i64("temp_store")), 1);  // FILE
    auto cache = expect_ok(connection->fetch_optional("PRAGMA cache_size", {}));
    EXPECT_EQ(expect_ok(cache->i64("cache_size")), -8192);  // KiB: the reading size until a write transaction
    auto mmap = expect_ok(connection->fetch_optional("PRAGMA mmap_size", {}));
    EXPECT_EQ(expect_ok(mmap->i64("mmap_size")), 0);  // readers go through the system's file cache
    // The pool copies the WAL back on a thread of its own after a commit, not inside it.
    auto checkpoint = expect_ok(connection->fetch_optional("PRAGMA wal_autocheckpoint", {}));
    EXPECT_EQ(expect_ok(checkpoint->i64("wal_autocheckpoint")), 0);
    auto limit = expect_ok(connection->fetch_optional("PRAGMA journal_size_limit", {}));
    // Four times the checkpoint length: the most the WAL grows before a writer waits for the copy.
    EXPECT_EQ(expect_ok(limit->i64("journal_size_limit")), 4 * 65536 * 4096);
  }
}

// The bytes the process's heap has handed out, mapped blocks among them (under the address
// sanitizer, whose allocator glibc's statistics do not see, its own count).
// The heap in use, less the freed journal chunks that SQLite's allocator keeps for reuse: what
// SQLite holds.
double heap_in_use() {
#if VELDCRAWL_ADDRESS_SANITIZER
  const auto in_use = static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 heap = mallinfo2();
  const auto in_use = static_cast<double>(heap.uordblks + heap.hblkhd);
#endif
  return in_use - static_cast<double>(kept_journal_chunks() * (kJournalChunkBytes + kBlockHeaderBytes));
}

// A sort that no index serves keeps about a page cache's worth of rows in memory and spills the
// rest into temporary files, however many rows it sorts: 48 MB of rows sorted on a reading
// connection, the heap watched.
TEST(DatabaseConnection, LargeSortsSpillToFilesInsteadOfMemory) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  {
    auto writing = expect_ok(pool.begin());
    expect_ok(writing.execute_script(
        "CREATE TABLE t (k TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48000) "
        "INSERT INTO t SELECT hex(randomblob(500)) FROM n"));
    expect_ok(writing.commit());
  }
  const auto sorted_peak_mb = [&](Executor& on) {
    const double before = heap_in_use();
    double peak = before;
    std::int64_t rows = 0;
    // The sorted rows are held (in memory or in files) until the last is read: the heap is
    // looked at while they are read.
    expect_ok(on.for_each_row("SELECT k FROM t ORDER BY k", {}, [&](const Row&) -> Result<void> {
      if (rows++ % 1000 == 0) peak = std::max(peak, heap_in_use());
      return ok();
    }));
    EXPECT_EQ(rows, 48000);
    return (peak - before) / 1e6;
  };
  // Its 8 MiB page cache and as much again for the sort; in memory the sort alone took 48 MB.
  EXPECT_LT(sorted_peak_mb(pool), 24.0);
}

// A savepoint keeps the original of every page that it changes in its statement journal. A write
// transaction begun with its journals spilling to a file keeps at most SQLite's spill size of that
// in memory; one with journals in memory keeps all of it: 16,000 indexed rows (about 16 MB with their index) rewritten under
// one savepoint, with the table already in the writer's page cache, the heap watched.
TEST(DatabasePool, StatementJournalsOfALargeSavepointSpillToAFileWhenAsked) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  {
    auto writing = expect_ok(pool.begin());
    expect_ok(writing.execute_script(
        "CREATE TABLE t (k TEXT); CREATE INDEX t_k ON t (k); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16000) "
        "INSERT INTO t SELECT hex(randomblob(250)) FROM n"));
    expect_ok(writing.commit());
  }
  const auto rewrite_peak_mb = [&](StatementJournals journals) {
    auto writing = expect_ok(pool.begin(journals));
    const std::int64_t temp_store = journals == StatementJournals::in_memory ? 2 : 1;  // MEMORY, FILE
    EXPECT_EQ(expect_ok(writing.fetch_one("PRAGMA temp_store")).i64("temp_store").value(), temp_store);
    // Both the table and its index read into the page cache first.
    EXPECT_EQ(expect_ok(writing.fetch_one("SELECT COUNT(*) AS n FROM t WHERE k > ''")).i64("n").value(), 16000);
    EXPECT_EQ(expect_ok(writing.fetch_one("SELECT COUNT(*) AS n FROM t NOT INDEXED WHERE length(k) = 500"))
                  .i64("n")
                  .value(),
              16000);
    // The heap in use while the savepoint holds its journal, against the heap before it.
    const double before = heap_in_use();
    double during = 0;
    {
      Savepoint savepoint = expect_ok(Savepoint::open(writing));
      expect_ok(savepoint.execute("UPDATE t SET k = lower(k)", {}));
      during = heap_in_use();
      expect_ok(savepoint.release());
    }
    expect_ok(writing.commit());
    return (during - before) / 1e6;
  };
  // Measured: about 20 and 10 MB in memory (the first also reads the file), 0.1 MB spilled.
  EXPECT_GT(rewrite_peak_mb(StatementJournals::in_memory), 8.0);
  EXPECT_LT(rewrite_peak_mb(StatementJournals::spill_to_file), 2.0);
  // The next transaction without the setting has its journals in memory again.
  EXPECT_GT(rewrite_peak_mb(StatementJournals::in_memory), 8.0);
}

TEST(DatabaseConnection, BindsAndReadsEveryValueKind) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d TEXT)"));
  const std::string with_nul("x\0y", 3);
  EXPECT_EQ(expect_ok(pool.execute("INSERT INTO t VALUES (?, ?, ?, ?)",
                                   {Value(with_nul), Value(std::int64_t{-9223372036854775807LL - 1}),
                                    Value(0.1), Value(std::optional<std::string>())})),
            1u);
  Row row = expect_ok(pool.fetch_one("SELECT a, b, c, d FROM t"));
  EXPECT_EQ(expect_ok(row.text("a")), with_nul);
  EXPECT_EQ(expect_ok(row.i64("b")), -9223372036854775807LL - 1);
  EXPECT_DOUBLE_EQ(expect_ok(row.f64("c")), 0.1);
  EXPECT_EQ(expect_ok(row.opt_text("d")), std::nullopt);
  EXPECT_EQ(expect_ok(row.opt_i64("d")), std::nullopt);
}

TEST(DatabaseConnection, BlobsReadAsTheirBytesOrAsNullOnRequest) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (a, b); INSERT INTO t VALUES (X'00FF41', 'text')"));
  const std::vector<Row> bytes = expect_ok(pool.fetch_all("SELECT a, b FROM t"));
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(expect_ok(bytes[0].text("a")), std::string("\0\xFF"
                                                       "A",
                                                       3));
  const std::vector<Row> nulls = expect_ok(pool.fetch_all("SELECT a, b FROM t", {}, BlobColumns::as_null));
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_TRUE(nulls[0].at(0).is_null());
  EXPECT_EQ(expect_ok(nulls[0].text("b")), "text");  // only BLOB values change
}

TEST(DatabaseConnection, GettersRefuseMissingColumnsWrongTypesAndNull) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  Row row = expect_ok(pool.fetch_one("SELECT 1 AS n, 'x' AS s, NULL AS z, 2 AS r"));
  EXPECT_EQ(row.text("missing").error(), "no column found for name: missing");
  EXPECT_EQ(row.text("n").error(), "column `n` holds INTEGER, expected TEXT");
  EXPECT_EQ(row.i64("s").error(), "column `s` holds TEXT, expected INTEGER");
  EXPECT_EQ(row.i64("z").error(), "column `z` is NULL, expected INTEGER");
  EXPECT_EQ(row.text("z").error(), "column `z` is NULL, expected TEXT");
  // Aggregates over REAL columns can come back as integers, so REAL reads accept them.
  EXPECT_DOUBLE_EQ(expect_ok(row.f64("r")), 2.0);
  EXPECT_TRUE(expect_ok(row.flag("n")));
}

TEST(DatabaseConnection, PassesSqliteErrorTextsOnWithThePrefix) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  EXPECT_EQ(pool.execute("SELECT * FROM nowhere").error(),
            "error returned from database: no such table: nowhere");
  expect_ok(pool.execute_script("CREATE TABLE t (a TEXT NOT NULL)"));
  EXPECT_EQ(pool.execute("INSERT INTO t VALUES (?)", {Value(nullptr)}).error(),
            "error returned from database: NOT NULL constraint failed: t.a");
  EXPECT_EQ(pool.execute_script("CREATE TABLE t (a)").error(),
            "error returned from database: table t already exists");
  EXPECT_EQ(pool.fetch_one("SELECT a FROM t").error(), std::string(kRowNotFound));
  // A wrong number of parameters is refused before anything runs.
  EXPECT_FALSE(pool.execute("INSERT INTO t VALUES (?)", {Value("a"), Value("b")}).ok());
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 0);
}

TEST(DatabaseConnection, ReportsChangedRowsAndReusesPreparedStatements) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  auto connection = expect_ok(pool.acquire());
  expect_ok(connection->execute_script("CREATE TABLE t (a INTEGER)"));
  expect_ok(connection->execute("INSERT INTO t VALUES (?)", std::vector<Value>{0}));
  const std::size_t cached = connection->cached_statements();
  for (int i = 1; i < 10; ++i)
    expect_ok(connection->execute("INSERT INTO t VALUES (?)", std::vector<Value>{i}));
  EXPECT_EQ(connection->cached_statements(), cached);
  EXPECT_EQ(expect_ok(connection->execute("UPDATE t SET a = a + 1 WHERE a >= ?", std::vector<Value>{5})), 5u);
  auto rows = expect_ok(connection->fetch_all("SELECT a FROM t ORDER BY a", {}));
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(expect_ok(rows.back().i64("a")), 10);
}

TEST(DatabaseConnection, ForEachRowHandsOverRowsInOrderAndStopsAtTheFirstError) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (3), (1), (2);"));
  std::vector<std::int64_t> seen;
  const Value limit[] = {Value(1)};
  expect_ok(pool.for_each_row("SELECT a FROM t WHERE a >= ? ORDER BY a", limit,
                              [&](const Row& row) -> Result<void> {
                                seen.push_back(expect_ok(row.i64("a")));
                                return base::ok();
                              }));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

  seen.clear();
  auto stopped = pool.for_each_row("SELECT a FROM t ORDER BY a", {}, [&](const Row& row) -> Result<void> {
    seen.push_back(expect_ok(row.i64("a")));
    if (seen.size() == 2) return fail("enough");
    return base::ok();
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "enough");
  EXPECT_EQ(seen.size(), 2u);
  // The statement was reset: the connection and the cached statement work again.
  EXPECT_EQ(pool.fetch_all("SELECT a FROM t ORDER BY a").value().size(), 3u);

  auto failed =
      pool.for_each_row("SELECT a FROM missing", {}, [](const Row&) -> Result<void> { return base::ok(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "error returned from database: no such table: missing");
}

TEST(DatabaseConnection, StatementCacheEvictsTheLeastRecentlyUsed) {
  ScratchFolder folder;
  auto connection =
      expect_ok(Connection::open({.file = folder.path() / "c.sqlite", .statement_cache_capacity = 3}));
  for (int i = 0; i < 5; ++i) {
    auto row = expect_ok(connection->fetch_optional("SELECT " + std::to_string(i) + " AS v", {}));
    EXPECT_EQ(expect_ok(row->i64("v")), i);
  }
  EXPECT_EQ(connection->cached_statements(), 3u);
  // Evicted and re-prepared statements still give the right answers.
  auto again = expect_ok(connection->fetch_optional("SELECT 0 AS v", {}));
  EXPECT_EQ(expect_ok(again->i64("v")), 0);
}

TEST(DatabaseConnection, OpeningAFileThatIsNotADatabaseFails) {
  ScratchFolder folder;
  const auto file = folder.path() / "junk.sqlite";
  std::ofstream(file) << std::string(4096, 'x');
  auto pool = DatabasePool::open({.file = file});
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "error returned from database: file is not a database");
}

TEST(DatabaseConnection, OpeningInAMissingFolderFails) {
  ScratchFolder folder;
  auto pool = DatabasePool::open({.file = folder.path() / "absent" / "x.sqlite"});
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "error returned from database: unable to open database file");
}

TEST(DatabaseTransaction, DroppedWithoutCommitRollsBack) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  {
    Transaction tx = expect_ok(pool.begin());
    expect_ok(tx.execute("INSERT INTO t VALUES (?)", {Value(1)}));
    EXPECT_EQ(expect_ok(tx.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 1);
  }
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 0);
  {
    Transaction tx = expect_ok(pool.begin());
    expect_ok(tx.execute("INSERT INTO t VALUES (?)", {Value(2)}));
    expect_ok(tx.commit());
    EXPECT_FALSE(tx.execute("INSERT INTO t VALUES (?)", {Value(3)}).ok());
  }
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 1);
  // The connections came back clean: every idle one is out of any transaction.
  EXPECT_EQ(pool.idle(), pool.size());
}

TEST(DatabaseTransaction, MovedTransactionKeepsItsConnection) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  auto begun = pool.begin();
  ASSERT_TRUE(begun.ok());
  Transaction moved = std::move(begun).value();
  expect_ok(moved.execute("INSERT INTO t VALUES (1)"));
  expect_ok(moved.commit());
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 1);
}

TEST(DatabaseTransaction, WritersWaitForEachOtherInsteadOfFailing) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::future<std::string>> results;
  for (int t = 0; t < kThreads; ++t) {
    results.push_back(std::async(std::launch::async, [&pool, t]() -> std::string {
      for (int i = 0; i < kPerThread; ++i) {
        auto tx = pool.begin();
        if (!tx.ok()) return tx.error();
        // Read, then write: deferred transactions would fail here with "database is locked".
        auto count = tx->fetch_one("SELECT COUNT(*) AS n FROM t");
        if (!count.ok()) return count.error();
        auto inserted = tx->execute("INSERT INTO t VALUES (?)", {Value(t * 1000 + i)});
        if (!inserted.ok()) return inserted.error();
        auto committed = tx->commit();
        if (!committed.ok()) return committed.error();
      }
      return "";
    }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), "");
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), kThreads * kPerThread);
}

// A pool whose writers give up after a few seconds, so that a gate never given back fails the test.
DatabasePool open_gate_test_pool(const std::filesystem::path& folder) {
  DatabasePool pool = expect_ok(DatabasePool::open({.file = folder / "test.sqlite", .busy_timeout = 3s}));
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  return pool;
}

TEST(DatabaseWriteGate, WritersPassInArrivalOrder) {
  ScratchFolder folder;
  DatabasePool pool = open_gate_test_pool(folder.path());
  auto held = std::make_optional(expect_ok(pool.begin()));
  EXPECT_EQ(pool.writers_waiting(), 0u);
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto tx = pool.begin();
      ASSERT_TRUE(tx.ok()) << tx.error();
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      ASSERT_TRUE(tx->execute("INSERT INTO t VALUES (?)", {Value(i)}).ok());
      ASSERT_TRUE(tx->commit().ok());
    });
    // The next writer arrives only once this one stands in the queue.
    await_writers_waiting(pool, static_cast<std::size_t>(i) + 1);
  }
  expect_ok(held->commit());
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pool.writers_waiting(), 0u);
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 4);
}

TEST(DatabaseWriteGate, ALongWriteGivesWayToAWaitingWriterAndGoesOn) {
  ScratchFolder folder;
  DatabasePool pool = open_gate_test_pool(folder.path());
  Transaction tx = expect_ok(pool.begin());
  // Nobody waits: nothing is committed yet.
  expect_ok(tx.execute("INSERT INTO t VALUES (1)"));
  expect_ok(tx.give_way());
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 0);

  // A writer comes: it sees the first part committed and writes before the second.
  auto other = std::async(std::launch::async, [&pool]() -> std::int64_t {
    Transaction its = expect_ok(pool.begin());
    const std::int64_t seen = expect_ok(its.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value();
    expect_ok(its.execute("INSERT INTO t VALUES (2)"));
    expect_ok(its.commit());
    return seen;
  });
  await_writers_waiting(pool, 1);
  expect_ok(tx.give_way());
  EXPECT_EQ(other.get(), 1);
  EXPECT_EQ(pool.writers_waiting(), 0u);
  expect_ok(tx.execute("INSERT INTO t VALUES (3)"));
  expect_ok(tx.commit());
  EXPECT_EQ(
      expect_ok(pool.fetch_one("SELECT group_concat(a, ',') AS a FROM (SELECT a FROM t ORDER BY rowid)"))
          .text("a")
          .value(),
      "1,2,3");

  // Once ended, the transaction cannot give way.
  EXPECT_FALSE(tx.give_way().ok());
}


TEST(DatabaseWriteGate, EveryWayOfEndingATransactionGivesTheGateBack) {
  struct Ending {
    const char* name;
    void (*end)(DatabasePool&);
  };
  const Ending endings[] = {
      {"commit", [](DatabasePool& pool) { expect_ok(expect_ok(pool.begin()).commit()); }},
      {"rollback", [](DatabasePool& pool) { expect_ok(expect_ok(pool.begin()).rollback()); }},
      {"dropped", [](DatabasePool& pool) { (void)expect_ok(pool.begin()); }},
      {"thrown",
       [](DatabasePool& pool) {
         try {
           Transaction tx = expect_ok(pool.begin());
           expect_ok(tx.execute("INSERT INTO t VALUES (1)"));
           throw std::runtime_error("write failed");
         } catch (const std::runtime_error&) {
         }
       }},
      {"failed statement",
       [](DatabasePool& pool) {
         Transaction tx = expect_ok(pool.begin());
         EXPECT_FALSE(tx.execute("INSERT INTO missing VALUES (1)").ok());
       }},
      {"failed commit",
       [](DatabasePool& pool) {
         // A deferred foreign key still violated at COMMIT makes the commit fail.
         expect_ok(pool.execute_script(
             "CREATE TABLE IF NOT EXISTS parent (id INTEGER PRIMARY KEY);"
             "CREATE TABLE IF NOT EXISTS child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
         Transaction tx = expect_ok(pool.begin());
         expect_ok(tx.execute("INSERT INTO child VALUES (42)"));
         EXPECT_FALSE(tx.commit().ok());
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    ScratchFolder folder;
    DatabasePool pool = open_gate_test_pool(folder.path());
    ending.end(pool);
    // Another thread writes next: with the gate kept it would time out instead.
    auto next = std::async(std::launch::async, [&pool]() -> std::string {
      auto tx = pool.begin();
      if (!tx.ok()) return tx.error();
      if (auto inserted = tx->execute("INSERT INTO t VALUES (2)"); !inserted.ok()) return inserted.error();
      if (auto committed = tx->commit(); !committed.ok()) return committed.error();
      return "";
    });
    EXPECT_EQ(next.get(), "");
    EXPECT_EQ(pool.writers_waiting(), 0u);
    EXPECT_EQ(pool.idle(), pool.size());
  }
}

TEST(DatabaseWriteGate, AWriterThatGivesUpLeavesTheQueueAndTheNextOneStillPasses) {
  WriteGate gate;
  expect_ok(gate.enter(1s));
  // The holder never leaves in time: the writer behind it fails as a locked database does.
  auto gave_up = gate.enter(20ms);
  ASSERT_FALSE(gave_up.ok());
  EXPECT_EQ(gave_up.error(), database_error("database is locked").message);
  EXPECT_EQ(gate.waiting(), 0u);
  auto next = std::async(std::launch::async, [&gate] {
    auto entered = gate.enter(60s);
    if (entered.ok()) gate.leave();
    return entered.ok();
  });
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (gate.waiting() != 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(gate.waiting(), 1u);
  gate.leave();
  EXPECT_TRUE(next.get());
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(DatabaseWriteGate, OverlappingWritersThatCommitRollBackOrThrowAllFinish) {
  ScratchFolder folder;
  DatabasePool pool = open_gate_test_pool(folder.path());
  constexpr int kThreads = 6;
  constexpr int kPerThread = 30;
  std::vector<std::future<std::string>> results;
  for (int t = 0; t < kThreads; ++t) {
    results.push_back(std::async(std::launch::async, [&pool, t]() -> std::string {
      for (int i = 0; i < kPerThread; ++i) {
        try {
          auto tx = pool.begin();
          if (!tx.ok()) return tx.error();
          if (auto inserted = tx->execute("INSERT INTO t VALUES (?)", {Value(t * 1000 + i)}); !inserted.ok()) {
            return inserted.error();
          }
          switch (i % 3) {
            case 0:
              if (auto committed = tx->commit(); !committed.ok()) return committed.error();
              break;
            case 1:
              if (auto rolled_back = tx->rollback(); !rolled_back.ok()) return rolled_back.error();
              break;
            default:
              throw std::runtime_error("abandoned");
          }
        } catch (const std::runtime_error&) {
        }
      }
      return "";
    }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), "");
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), kThreads * kPerThread / 3);
  EXPECT_EQ(pool.writers_waiting(), 0u);
}

TEST(DatabaseWriteGate, AWriteOutsideATransactionWaitsAtTheGateAndReadsDoNot) {
  ScratchFolder folder;
  DatabasePool pool = open_gate_test_pool(folder.path());
  expect_ok(pool.execute("INSERT INTO t VALUES (1)"));
  auto held = std::make_optional(expect_ok(pool.begin()));
  expect_ok(held->execute("INSERT INTO t VALUES (2)"));
  // A command's single-statement write (a pause, a note) queues behind the open transaction.
  auto single = std::async(std::launch::async, [&pool]() -> std::string {
    auto inserted = pool.execute("INSERT INTO t VALUES (3)");
    return inserted.ok() ? "" : inserted.error();
  });
  await_writers_waiting(pool, 1);
  EXPECT_EQ(single.wait_for(0s), std::future_status::timeout);
  // Readers never wait at the gate: they see what was committed before the transaction.
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 1);
  expect_ok(held->commit());
  held.reset();
  EXPECT_EQ(single.get(), "");
  EXPECT_EQ(pool.writers_waiting(), 0u);
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 3);
  // A write that returns rows passes the gate too, and gives it back.
  EXPECT_EQ(expect_ok(pool.fetch_one("INSERT INTO t VALUES (4) RETURNING a")).i64("a").value(), 4);
  expect_ok(expect_ok(pool.begin()).commit());
}

// A connection opened on its own keeps SQLite's automatic checkpoint at 16,384 pages.
TEST(DatabaseConnection, AConnectionOutsideAPoolCheckpointsAutomatically) {
  ScratchFolder folder;
  auto connection = expect_ok(Connection::open({.file = folder.path() / "test.sqlite"}));
  auto checkpoint = expect_ok(connection->fetch_optional("PRAGMA wal_autocheckpoint", {}));
  EXPECT_EQ(expect_ok(checkpoint->i64("wal_autocheckpoint")), 16384);
}

// Writes about 80 pages of blobs through a transaction or as one statement outside any.
void write_blob_pages(DatabasePool& pool, bool in_transaction) {
  constexpr std::string_view kInsert =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80) "
      "INSERT INTO t SELECT randomblob(4000) FROM n";
  if (!in_transaction) {
    expect_ok(pool.execute(kInsert));
    return;
  }
  Transaction tx = expect_ok(pool.begin());
  expect_ok(tx.execute(kInsert));
  expect_ok(tx.commit());
}

TEST(DatabasePool, ACommitThatLeavesTheWalLongCopiesItBackIntoTheDatabase) {
  for (const bool in_transaction : {true, false}) {
    SCOPED_TRACE(in_transaction ? "transaction" : "single statement");
    for (const std::int64_t threshold : {std::int64_t{16}, std::int64_t{0}, std::int64_t{100000}}) {
      SCOPED_TRACE(threshold);
      ScratchFolder folder;
      const auto file = folder.path() / "test.sqlite";
      DatabasePool pool = expect_ok(DatabasePool::open({.file = file, .checkpoint_frames = threshold}));
      expect_ok(pool.execute_script("CREATE TABLE t (b BLOB)"));
      write_blob_pages(pool, in_transaction);
      // Copied back, the 80 pages of blobs are in the database file; otherwise only in the WAL.
      // Over four times the checkpoint length, the WAL is copied back before the write returns.
      const bool copied = std::filesystem::file_size(file) >= 80 * 4000;
      EXPECT_EQ(copied, threshold == 16);
      EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 80);
      // The gate is free again for the next writer.
      EXPECT_EQ(pool.writers_waiting(), 0u);
      expect_ok(expect_ok(pool.begin()).commit());
    }
  }
}

// Two writers that take turns, each beginning while the other commits (a crawl's groups and a
// save): the WAL is still started over once it has been copied back, instead of growing by every
// commit. The writer that leaves the WAL four times its checkpoint length waits for the copy before
// the other one may begin; had the other begun during the copy, its snapshot would have kept the
// WAL from starting over, and each would have waited for a copy on every commit in vain.
TEST(DatabasePool, WritersTakingTurnsLetTheWalStartOver) {
  ScratchFolder folder;
  const auto file = folder.path() / "test.sqlite";
  const auto wal = folder.path() / "test.sqlite-wal";
  DatabasePool pool = expect_ok(DatabasePool::open({.file = file, .checkpoint_frames = 16}));
  expect_ok(pool.execute_script("CREATE TABLE t (b BLOB)"));
  constexpr int kCommits = 12;
  std::atomic<int> begun{0};
  std::atomic<std::uintmax_t> longest_wal{0};
  const auto writer = [&] {
    while (true) {
      Transaction tx = expect_ok(pool.begin());
      const int turn = begun++;
      if (turn >= kCommits) {
        expect_ok(tx.commit());
        return;
      }
      expect_ok(tx.execute(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80) "
          "INSERT INTO t SELECT randomblob(4000) FROM n"));
      // The other writer is queued at the gate when this one commits.
      while (pool.writers_waiting() == 0) std::this_thread::yield();
      expect_ok(tx.commit());
      std::error_code ignored;
      const std::uintmax_t size = std::filesystem::file_size(wal, ignored);
      // The other writer may sample at the same moment: neither peak is lost.
      std::uintmax_t seen = longest_wal.load();
      while (!ignored && size > seen && !longest_wal.compare_exchange_weak(seen, size)) {
      }
    }
  };
  std::thread first(writer);
  std::thread second(writer);
  first.join();
  second.join();
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), kCommits * 80);
  // One commit's 80 pages (and a few of the table's) at a time, not the 12 commits' 960.
  EXPECT_GT(longest_wal.load(), std::uintmax_t{80 * 4096});
  EXPECT_LT(longest_wal.load(), std::uintmax_t{3 * 80 * 4120});
}

// Checkpoints run on the pool's own thread while writers go on, and end with the pool.
TEST(DatabasePool, CheckpointsRunBesideTheWritersAndEndWhenThePoolCloses) {
  ScratchFolder folder;
  const auto file = folder.path() / "test.sqlite";
  DatabasePool pool = expect_ok(DatabasePool::open({.file = file, .checkpoint_frames = 16}));
  expect_ok(pool.execute_script("CREATE TABLE t (b BLOB)"));
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&pool, w] {
      for (int i = 0; i < 10; ++i) write_blob_pages(pool, (w + i) % 2 == 0);
    });
  }
  for (std::thread& writer : writers) writer.join();
  pool.finish_checkpoints();
  EXPECT_EQ(expect_ok(pool.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 3 * 10 * 80);
  EXPECT_GE(std::filesystem::file_size(file), std::uintmax_t{3 * 10 * 80 * 4000});
  EXPECT_TRUE(pool.close(std::chrono::seconds(5)));
  // After the close the checkpoint thread has ended, and waiting for it returns at once.
  pool.finish_checkpoints();
}

// The cache size and mmap size one connection was given.
std::pair<std::int64_t, std::int64_t> connection_sizes(Executor& db) {
  return {expect_ok(db.fetch_one("PRAGMA cache_size")).i64("cache_size").value(),
          expect_ok(db.fetch_one("PRAGMA mmap_size")).i64("mmap_size").value()};
}

TEST(DatabasePool, TheWritersConnectionKeepsTheLargeCacheAndReadersGetSmallOnes) {
  ScratchFolder folder;
  DatabasePool pool = expect_ok(DatabasePool::open(
      {.file = folder.path() / "test.sqlite", .read_cache_kib = 1000, .write_cache_kib = 4000, .mmap_bytes = 1 << 20}));
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  EXPECT_EQ(connection_sizes(pool), (std::pair<std::int64_t, std::int64_t>{-1000, 1 << 20}));

  sqlite3* writer = nullptr;
  {
    Transaction tx = expect_ok(pool.begin());
    expect_ok(tx.with_connection([&](Connection& connection) -> Result<void> {
      writer = connection.handle();
      return ok();
    }));
    EXPECT_EQ(connection_sizes(tx).first, -4000);
    // The writers keep their statement journals in memory; readers sort into files.
    auto temp = expect_ok(tx.fetch_optional("PRAGMA temp_store", {}));
    EXPECT_EQ(expect_ok(temp->i64("temp_store")), 2);  // MEMORY
    expect_ok(pool.with_connection([](Connection& connection) -> Result<void> {
      auto reading = expect_ok(connection.fetch_optional("PRAGMA temp_store", {}));
      EXPECT_EQ(expect_ok(reading->i64("temp_store")), 1);  // FILE
      return ok();
    }));
    // A reader meanwhile opens a second connection with the small cache.
    EXPECT_EQ(connection_sizes(pool).first, -1000);
    expect_ok(tx.commit());
  }
  ASSERT_EQ(pool.size(), 2u);
  // With both idle, readers keep off the writer's connection and writers keep to it.
  for (int round = 0; round < 3; ++round) {
    expect_ok(pool.with_connection([&](Connection& connection) -> Result<void> {
      EXPECT_NE(connection.handle(), writer);
      return ok();
    }));
    Transaction tx = expect_ok(pool.begin());
    expect_ok(tx.with_connection([&](Connection& connection) -> Result<void> {
      EXPECT_EQ(connection.handle(), writer);
      return ok();
    }));
    expect_ok(tx.execute("INSERT INTO t VALUES (?)", {Value(round)}));
    expect_ok(tx.commit());
  }
  EXPECT_EQ(pool.size(), 2u);
}

TEST(DatabasePool, AReaderOpensItsOwnConnectionRatherThanTakeTheWritersOne) {
  ScratchFolder folder;
  DatabasePool pool = expect_ok(DatabasePool::open({.file = folder.path() / "test.sqlite"}));
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  const auto handle_of = [](Executor& db) {
    sqlite3* handle = nullptr;
    expect_ok(db.with_connection([&](Connection& connection) -> Result<void> {
      handle = connection.handle();
      return ok();
    }));
    return handle;
  };
  sqlite3* writer = nullptr;
  {
    Transaction tx = expect_ok(pool.begin());
    writer = handle_of(tx);
    expect_ok(tx.execute("INSERT INTO t VALUES (1)"));
    expect_ok(tx.commit());
  }
  // Only the writer's connection is idle (the first one became it): a reader opens another one.
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_NE(handle_of(pool), writer);
  EXPECT_EQ(pool.size(), 2u);
  // The next writers keep to the writer's connection while readers read beside them.
  for (int round = 0; round < 3; ++round) {
    PooledConnection reader = expect_ok(pool.acquire());
    EXPECT_NE(reader->handle(), writer);
    Transaction tx = expect_ok(pool.begin());
    EXPECT_EQ(handle_of(tx), writer);
    expect_ok(tx.execute("INSERT INTO t VALUES (?)", {Value(round)}));
    expect_ok(tx.commit());
  }
  // With no other connection to open, a reader takes the writer's rather than wait.
  DatabasePool one = expect_ok(
      DatabasePool::open({.file = folder.path() / "one.sqlite"}, PoolOptions{.max_connections = 1}));
  expect_ok(expect_ok(one.begin()).commit());
  expect_ok(one.execute_script("CREATE TABLE t (a INTEGER)"));
  EXPECT_EQ(one.size(), 1u);
}

TEST(DatabasePool, HandsOutAtMostFiveConnectionsAndTimesOutTheSixth) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path(), PoolOptions{.acquire_timeout = 300ms});
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(expect_ok(pool.acquire()));
  EXPECT_EQ(pool.size(), 5u);
  const auto started = std::chrono::steady_clock::now();
  auto sixth = pool.acquire();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sixth.ok());
  EXPECT_EQ(sixth.error(), std::string(kPoolTimedOut));
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(pool.execute("SELECT 1").error(), std::string(kPoolTimedOut));
  EXPECT_EQ(pool.size(), 5u);
}

TEST(DatabasePool, DefaultsMatchTheDocumentedLimits) {
  const PoolOptions defaults;
  EXPECT_EQ(defaults.max_connections, 5u);
  EXPECT_EQ(defaults.acquire_timeout, 30s);
  EXPECT_EQ(defaults.max_lifetime, 1800s);
  EXPECT_EQ(defaults.idle_timeout, 600s);
  EXPECT_TRUE(defaults.test_before_acquire);
  EXPECT_EQ(Connection::Settings{}.busy_timeout, 120s);
}

TEST(DatabasePool, AWaitingCallerGetsTheReturnedConnection) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path(), PoolOptions{.max_connections = 1, .acquire_timeout = 120s});
  auto held = std::make_optional(expect_ok(pool.acquire()));
  auto waiter = std::async(std::launch::async, [&pool] { return pool.acquire().ok(); });
  while (pool.callers_waiting() == 0) std::this_thread::yield();
  held.reset();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(pool.size(), 1u);
}

TEST(DatabasePool, WaitersAreServedInArrivalOrder) {
  ScratchFolder folder;
  DatabasePool pool =
      open_test_pool(folder.path(), PoolOptions{.max_connections = 1, .acquire_timeout = 120s});
  auto held = std::make_optional(expect_ok(pool.acquire()));
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto connection = pool.acquire();
      ASSERT_TRUE(connection.ok());
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Each thread joins the queue before the next one arrives.
    while (pool.callers_waiting() < static_cast<std::size_t>(i) + 1) std::this_thread::yield();
  }
  held.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DatabasePool, ClosesIdleAndOldConnections) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path(), PoolOptions{.idle_timeout = 100ms});
  {
    auto a = expect_ok(pool.acquire());
    auto b = expect_ok(pool.acquire());
  }
  EXPECT_EQ(pool.size(), 2u);
  // The reaper closes them without any further use of the pool.
  for (int i = 0; i < 6000 && pool.size() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_TRUE(pool.execute("SELECT 1").ok());

  DatabasePool young = open_test_pool(folder.path(), PoolOptions{.max_lifetime = 50ms});
  auto old = expect_ok(young.acquire());
  std::this_thread::sleep_for(80ms);
  old = expect_ok(young.acquire());  // the old one goes back past its lifetime and is closed
  EXPECT_EQ(young.size(), 1u);
}

TEST(DatabasePool, ADirtyConnectionIsNotHandedOut) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path(), PoolOptions{.max_connections = 1});
  expect_ok(pool.execute_script("CREATE TABLE t (a INTEGER)"));
  {
    auto connection = expect_ok(pool.acquire());
    // Left inside a transaction by a careless user: the pool must not lend it out like that.
    expect_ok(connection->execute_script("BEGIN; INSERT INTO t VALUES (1)"));
  }
  auto next = expect_ok(pool.acquire());
  EXPECT_TRUE(next->in_autocommit());
  auto count = expect_ok(next->fetch_optional("SELECT COUNT(*) AS n FROM t", {}));
  EXPECT_EQ(expect_ok(count->i64("n")), 0);
}

// --- closing at shutdown -----------------------------------------------------------------------

TEST(DatabasePool, ClosingRefusesEveryCallerAndReleasesTheAttachmentsLast) {
  ScratchFolder folder;
  DatabasePool pool =
      open_test_pool(folder.path(), PoolOptions{.max_connections = 1, .acquire_timeout = 120s});
  auto attached = std::make_shared<int>(1);
  pool.attach(attached);
  auto held = std::make_optional(expect_ok(pool.acquire()));
  // A caller waiting for the one connection is refused at once, not after its time-out.
  auto waiter = std::async(std::launch::async, [&pool] { return pool.acquire(); });
  while (pool.callers_waiting() == 0) std::this_thread::yield();
  std::atomic<bool> closed{false};
  auto closing = std::async(std::launch::async, [&] {
    const bool done = pool.close(120s);
    closed = true;
    return done;
  });
  auto refused = waiter.get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(kPoolClosed));
  // The lent connection still works, and the pool stays open until it comes back.
  EXPECT_TRUE((*held)->execute_script("SELECT 1").ok());
  EXPECT_FALSE(closed);
  EXPECT_EQ(attached.use_count(), 2);
  held.reset();
  EXPECT_TRUE(closing.get());
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(attached.use_count(), 1);
  EXPECT_EQ(pool.execute("SELECT 1").error(), std::string(kPoolClosed));
  // A copy of the handle shares the closed pool.
  DatabasePool copy = pool;
  EXPECT_EQ(copy.acquire().error(), std::string(kPoolClosed));
}

TEST(DatabasePool, ClosingKeepsTheAttachmentsWhileAConnectionIsStillLentAfterTheWait) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  auto attached = std::make_shared<int>(1);
  pool.attach(attached);
  { auto idle = expect_ok(pool.acquire()); }
  auto held = std::make_optional(expect_ok(pool.acquire()));
  EXPECT_FALSE(pool.close(100ms));
  EXPECT_EQ(attached.use_count(), 2);
  EXPECT_EQ(pool.size(), 1u);  // the idle one was closed, the lent one is still open
  held.reset();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_TRUE(pool.close(0ms));
  EXPECT_EQ(attached.use_count(), 1);
}

}  // namespace
}  // namespace veldcrawl::storage
