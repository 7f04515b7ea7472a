#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "storage/db.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;

// A pool with one table t(a INTEGER UNIQUE).
class SavepointTest : public ::testing::Test {
 protected:
  SavepointTest() : pool_(open_test_pool(folder_.path())) {
    expect_ok(pool_.execute_script("CREATE TABLE t (a INTEGER UNIQUE)"));
  }

  std::vector<std::int64_t> stored() {
    std::vector<std::int64_t> values;
    for (const Row& row : expect_ok(pool_.fetch_all("SELECT a FROM t ORDER BY a")))
      values.push_back(*row.i64("a"));
    return values;
  }

  static void insert(Executor& db, std::int64_t a) {
    expect_ok(db.execute("INSERT INTO t VALUES (?)", {Value(a)}));
  }

  ScratchFolder folder_;
  DatabasePool pool_;
};

TEST_F(SavepointTest, ReleasedRowsCommitWithTheTransaction) {
  Transaction tx = expect_ok(pool_.begin());
  Savepoint savepoint = expect_ok(Savepoint::open(tx));
  insert(savepoint, 1);
  expect_ok(savepoint.release());
  // Released, the rows are the transaction's: visible on it, not yet outside it.
  EXPECT_EQ(expect_ok(tx.fetch_one("SELECT COUNT(*) AS n FROM t")).i64("n").value(), 1);
  EXPECT_EQ(stored(), std::vector<std::int64_t>{});
  expect_ok(tx.commit());
  EXPECT_EQ(stored(), std::vector<std::int64_t>{1});
}

TEST_F(SavepointTest, ADroppedSavepointUndoesOnlyItsOwnRows) {
  {
    Transaction tx = expect_ok(pool_.begin());
    insert(tx, 10);  // before any savepoint
    {
      Savepoint page = expect_ok(Savepoint::open(tx));
      insert(page, 1);
      expect_ok(page.release());
    }
    {
      Savepoint page = expect_ok(Savepoint::open(tx));
      insert(page, 2);
      insert(page, 3);
    }  // dropped unreleased
    {
      Savepoint page = expect_ok(Savepoint::open(tx));
      insert(page, 4);
      expect_ok(page.release());
    }
    expect_ok(tx.commit());
  }
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 4, 10}));
  EXPECT_EQ(pool_.idle(), pool_.size());  // the connection came back out of any transaction
}

TEST_F(SavepointTest, AFailingPageRollsBackAloneAndTheGroupStillCommits) {
  Transaction tx = expect_ok(pool_.begin());
  {
    Savepoint page = expect_ok(Savepoint::open(tx));
    insert(page, 1);
    expect_ok(page.release());
  }
  {
    Savepoint page = expect_ok(Savepoint::open(tx));
    insert(page, 2);
    auto duplicate = page.execute("INSERT INTO t VALUES (?)", {Value(1)});
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(duplicate.error(), "error returned from database: UNIQUE constraint failed: t.a");
    expect_ok(page.rollback());
  }
  {
    Savepoint page = expect_ok(Savepoint::open(tx));
    insert(page, 3);
    expect_ok(page.release());
  }
  expect_ok(tx.commit());
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(SavepointTest, SavepointsNest) {
  Transaction tx = expect_ok(pool_.begin());
  {
    Savepoint outer = expect_ok(Savepoint::open(tx));
    insert(outer, 1);
    {
      Savepoint inner = expect_ok(Savepoint::open(tx));
      insert(inner, 2);
      expect_ok(inner.rollback());
    }
    insert(outer, 3);
    {
      Savepoint inner = expect_ok(Savepoint::open(tx));
      insert(inner, 4);
      expect_ok(inner.release());
    }
    expect_ok(outer.release());
  }
  {
    Savepoint outer = expect_ok(Savepoint::open(tx));
    insert(outer, 5);
    {
      Savepoint inner = expect_ok(Savepoint::open(tx));
      insert(inner, 6);
      expect_ok(inner.release());
    }
    expect_ok(outer.rollback());  // takes the released inner rows with it
  }
  expect_ok(tx.commit());
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 3, 4}));
}

TEST_F(SavepointTest, AMovedSavepointKeepsItsChanges) {
  Transaction tx = expect_ok(pool_.begin());
  auto opened = Savepoint::open(tx);
  ASSERT_TRUE(opened.ok());
  Savepoint moved = std::move(opened).value();
  insert(moved, 7);
  {
    Savepoint second(std::move(moved));
    auto on_moved_from = moved.execute("INSERT INTO t VALUES (8)");
    ASSERT_FALSE(on_moved_from.ok());
    EXPECT_EQ(on_moved_from.error(), "the savepoint has already ended");
    expect_ok(second.release());
  }
  expect_ok(tx.commit());
  EXPECT_EQ(stored(), std::vector<std::int64_t>{7});
}

TEST_F(SavepointTest, EndedSavepointsAndTransactionsGiveErrors) {
  Transaction tx = expect_ok(pool_.begin());
  Savepoint savepoint = expect_ok(Savepoint::open(tx));
  expect_ok(savepoint.release());
  for (const Result<void>& ended : {savepoint.release(), savepoint.rollback()}) {
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), "the savepoint has already ended");
  }
  auto statement = savepoint.execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(statement.ok());
  EXPECT_EQ(statement.error(), "the savepoint has already ended");

  Savepoint open_at_commit = expect_ok(Savepoint::open(tx));
  insert(open_at_commit, 2);
  expect_ok(tx.commit());  // commits the open savepoint's rows too, as SQLite's COMMIT does
  auto after_commit = open_at_commit.execute("INSERT INTO t VALUES (3)");
  ASSERT_FALSE(after_commit.ok());
  EXPECT_EQ(after_commit.error(), "the transaction has already ended");
  auto reopened = Savepoint::open(tx);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error(), "the transaction has already ended");
  EXPECT_EQ(stored(), std::vector<std::int64_t>{2});
}

TEST_F(SavepointTest, SavepointStatementsComeFromTheStatementCache) {
  Transaction tx = expect_ok(pool_.begin());
  std::optional<std::size_t> cached;
  for (int round = 0; round < 20; ++round) {
    Savepoint page = expect_ok(Savepoint::open(tx));
    insert(page, round);
    expect_ok(round % 2 == 0 ? page.release() : page.rollback());
    expect_ok(tx.with_connection([&](Connection& connection) -> Result<void> {
      if (round >= 2) {  // both endings have been prepared by then
        EXPECT_EQ(connection.cached_statements(), *cached) << round;
      }
      cached = connection.cached_statements();
      return ok();
    }));
  }
  expect_ok(tx.commit());
  EXPECT_EQ(stored().size(), 10u);
}

}  // namespace
}  // namespace veldcrawl::storage
