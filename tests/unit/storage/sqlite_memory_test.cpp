#include "storage/sqlite_memory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "storage/db.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;

// A table of 3,000 rows of 200 bytes each behind an index: some two hundred pages, all in the file.
class SqliteMemoryTest : public ::testing::Test {
 protected:
  SqliteMemoryTest() : pool_(open_test_pool(folder_.path())) {
    expect_ok(pool_.execute_script(
        "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT); CREATE INDEX t_b ON t (b);"
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 3000) "
        "INSERT INTO t SELECT k, printf('%0200d', k) FROM n"));
  }

  std::int64_t sum_of_lengths() {
    return *expect_ok(pool_.fetch_one("SELECT SUM(LENGTH(b)) + SUM(a) AS n FROM t")).i64("n");
  }

  // Every row rewritten under a savepoint, which journals every page of the table and its index.
  void rewrite_all(Executor& db) { expect_ok(db.execute("UPDATE t SET b = b || 'x'", {})); }

  ScratchFolder folder_;
  DatabasePool pool_;
};

TEST_F(SqliteMemoryTest, ASavepointsJournalChunksAreKeptAndReadBackWhole) {
  const std::int64_t before = sum_of_lengths();
  {
    Transaction tx = expect_ok(pool_.begin());
    {
      Savepoint page = expect_ok(Savepoint::open(tx));
      rewrite_all(page);
      // Rolled back, the pages come back from the journal's chunks as they were.
      expect_ok(page.rollback());
    }
    expect_ok(tx.commit());
  }
  EXPECT_EQ(sum_of_lengths(), before);
  // The journal's chunks were freed into the kept ones, no more of them than the limit.
  const std::size_t kept = kept_journal_chunks();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, kKeptJournalChunks);

  // A second savepoint takes its chunks from the kept ones and keeps them again when released;
  // the transaction commits every row rewritten.
  {
    Transaction tx = expect_ok(pool_.begin());
    {
      Savepoint page = expect_ok(Savepoint::open(tx));
      rewrite_all(page);
      expect_ok(page.release());
    }
    expect_ok(tx.commit());
  }
  EXPECT_EQ(sum_of_lengths(), before + 3000);
  EXPECT_GE(kept_journal_chunks(), kept);
  EXPECT_LE(kept_journal_chunks(), kKeptJournalChunks);
}

TEST_F(SqliteMemoryTest, BlocksKeepTheirSizeAndContentThroughReallocation) {
  // The pool above started SQLite with the allocator.
  struct Case {
    int from;
    int to;
  };
  for (const Case c : {Case{kJournalChunkBytes, 3000}, Case{100, kJournalChunkBytes},
                       Case{kJournalChunkBytes, 10}, Case{500, 20000}, Case{20000, 64}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    auto* block = static_cast<unsigned char*>(sqlite3_malloc(c.from));
    ASSERT_NE(block, nullptr);
    // A size may be rounded up to a multiple of 8.
    EXPECT_GE(sqlite3_msize(block), static_cast<sqlite3_uint64>(c.from));
    EXPECT_LT(sqlite3_msize(block), static_cast<sqlite3_uint64>(c.from + 8));
    for (int k = 0; k < c.from; ++k) block[k] = static_cast<unsigned char>(k * 7);
    auto* moved = static_cast<unsigned char*>(sqlite3_realloc(block, c.to));
    ASSERT_NE(moved, nullptr);
    EXPECT_GE(sqlite3_msize(moved), static_cast<sqlite3_uint64>(c.to));
    EXPECT_LT(sqlite3_msize(moved), static_cast<sqlite3_uint64>(c.to + 8));
    for (int k = 0; k < std::min(c.from, c.to); ++k) {
      ASSERT_EQ(moved[k], static_cast<unsigned char>(k * 7)) << "byte " << k;
    }
    sqlite3_free(moved);
  }
}

}  // namespace
}  // namespace veldcrawl::storage
