#include "crawler/crawl_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "engine_test_support.hpp"

namespace veldcrawl::crawler {
namespace {

using namespace std::chrono_literals;
using testing::EngineDatabaseTest;
using testing::expect_ok;

class CrawlStoreTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    expect_ok(pool().execute_script("CREATE TABLE stored_pages (page INTEGER)"));
  }

  void store_page(CrawlStore& store, int page) {
    auto savepoint = expect_ok(store.open_page());
    expect_ok(savepoint.execute("INSERT INTO stored_pages VALUES (?)", {storage::Value(page)}));
    expect_ok(savepoint.release());
  }

  void await_writers_waiting(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (pool().writers_waiting() != count) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the writer never queued at the gate";
      std::this_thread::sleep_for(1ms);
    }
  }
};

// Old enough never comes within the test: only a waiting writer makes the group due.
constexpr auto kNeverOld = std::chrono::hours(1);

TEST_F(CrawlStoreTest, AWriterWaitingAtTheGateIsServedAtTheNextPageBoundary) {
  CrawlStore store(pool());
  EXPECT_FALSE(store.group_due(0s));  // no group: nothing to commit
  store_page(store, 1);
  EXPECT_FALSE(store.group_due(kNeverOld));

  // A foreground write (a pause, a triage note) arrives while the group is open.
  auto foreground = std::async(std::launch::async, [this]() -> Result<std::int64_t> {
    auto tx = pool().begin();
    if (!tx) return tx.take_error();
    auto seen = tx->fetch_one("SELECT COUNT(*) AS n FROM stored_pages");
    if (!seen) return seen.take_error();
    if (auto written = tx->execute("INSERT INTO stored_pages VALUES (100)"); !written) return written.take_error();
    if (auto committed = tx->commit(); !committed) return committed.take_error();
    return seen->i64("n");
  });
  await_writers_waiting(1);
  // It waits at the gate, not inside SQLite: the group sees it and is due at its next boundary.
  EXPECT_EQ(foreground.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(store.group_due(kNeverOld));

  expect_ok(store.commit_group());
  // Served after the committed page and before the next one.
  EXPECT_EQ(expect_ok(foreground.get()), 1);
  EXPECT_EQ(pool().writers_waiting(), 0u);

  // The crawl's next group queues again and goes on.
  store_page(store, 2);
  EXPECT_FALSE(store.group_due(kNeverOld));
  expect_ok(store.commit_group());
  auto order = expect_ok(pool().fetch_all("SELECT page FROM stored_pages ORDER BY rowid"));
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(expect_ok(order[0].i64("page")), 1);
  EXPECT_EQ(expect_ok(order[1].i64("page")), 100);
  EXPECT_EQ(expect_ok(order[2].i64("page")), 2);
}

TEST_F(CrawlStoreTest, AnOldGroupIsDueWithoutWaitingWriters) {
  CrawlStore store(pool());
  store_page(store, 1);
  EXPECT_TRUE(store.group_due(0s));
  expect_ok(store.commit_group());
  EXPECT_FALSE(store.group_due(0s));
}

// A group grows past its age only where its commits are slow: ten times the last commit, at most
// five times the age.
TEST(GroupAgeLimit, TenTimesTheLastCommitBetweenTheAgeAndFiveTimesIt) {
  struct Case {
    std::chrono::milliseconds max_age;
    std::chrono::milliseconds last_commit;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {1000ms, 0ms, 1000ms},      // before the first commit
      {1000ms, 20ms, 1000ms},     // a small scan's commit
      {1000ms, 100ms, 1000ms},    // exactly a tenth
      {1000ms, 250ms, 2500ms},    // a large scan's
      {1000ms, 800ms, 5000ms},    // at most five times the age
      {0ms, 300ms, 0ms},          // an age of zero stays zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_age_limit(c.max_age, c.last_commit), c.limit) << c.max_age.count() << " " << c.last_commit.count();
  }
  EXPECT_EQ(group_age_limit(std::chrono::hours(1), 1s), std::chrono::hours(1));  // a test's group of no age limit
}

}  // namespace
}  // namespace veldcrawl::crawler
