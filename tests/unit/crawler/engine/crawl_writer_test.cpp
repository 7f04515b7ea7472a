// The crawl writer's groups in whole runs: groups that span fetch batches, the page and age
// limits, and other writers served at the next page boundary while a group is open, also while
// the crawl waits for a parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "crawler/parse_gate.hpp"
#include "crawler/run.hpp"
#include "engine_test_support.hpp"
#include "site_server.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using testing::expect_ok;
using namespace std::chrono_literals;

class CrawlWriterTest : public testing::SiteCrawlTest {
 protected:
  void SetUp() override {
    SiteCrawlTest::SetUp();
    // Only the page limit or another writer ends a group within a test, never the clock.
    app_.group_commit_age = std::chrono::hours(1);
    app_.phase_times = &times_;
    app_.after_page_stored = [this] {
      ++pages_stored_;
      if (on_page_) on_page_(pages_stored_);
    };
  }

  // A URL list of `count` pages on the fixture site, each linking to the next.
  std::vector<std::string> pages(int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
      const std::string target = "/w" + std::to_string(i);
      server_.route(
          "site.localhost", target,
          Page::html(fixtures::html_page("W" + std::to_string(i), {"/w" + std::to_string((i + 1) % count)})));
      list.push_back(url(target));
    }
    return list;
  }

  void await_writers_waiting(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (pool().writers_waiting() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the writer never queued at the gate";
      std::this_thread::sleep_for(1ms);
    }
  }

  // A foreground write: one transaction that notes how many of the scan's pages it sees.
  Result<std::int64_t> save_note(const CrawlRunContext& context) {
    auto tx = pool().begin();
    if (!tx) return tx.take_error();
    auto seen = tx->fetch_one("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", {context.scan_id});
    if (!seen) return seen.take_error();
    auto pages_seen = seen->i64("v");
    if (!pages_seen) return pages_seen.take_error();
    if (auto written = tx->execute("INSERT INTO foreground_notes VALUES (?)", {*pages_seen}); !written)
      return written.take_error();
    if (auto committed = tx->commit(); !committed) return committed.take_error();
    return *pages_seen;
  }

  // Every page of the scan stored once, with its frontier row done, its event sent and the
  // scan's counter equal to what is stored.
  void expect_each_page_once(const CrawlRunContext& context, std::int64_t count) {
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), count);
    EXPECT_EQ(
        scalar("SELECT COUNT(DISTINCT normalized_url) AS v FROM urls WHERE scan_id = ?", context.scan_id),
        count);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'done'",
                     context.scan_id),
              count);
    EXPECT_EQ(scalar("SELECT total_crawled AS v FROM scans WHERE id = ?", context.scan_id), count);
  }

  CrawlPhaseTimes times_;
  int pages_stored_ = 0;
  std::function<void(int)> on_page_;
};

TEST_F(CrawlWriterTest, AGroupSpansFetchBatchesUntilItHoldsItsPages) {
  struct Case {
    std::int64_t group_pages;
    std::int64_t groups;
  };
  // Twelve pages in fetch batches of 5, 5 and 2, crawled again by a new scan for each case.
  const CrawlRunContext first = scan(testing::crawl_settings(), pages(12));
  bool first_run = true;
  for (const Case& c : {Case{1000, 1}, Case{4, 3}, Case{5, 3}, Case{1, 12}}) {
    SCOPED_TRACE(c.group_pages);
    app_.group_commit_pages = c.group_pages;
    times_.groups = 0;
    const std::size_t events_before = recorder_.names().size();
    const CrawlRunContext context = first_run ? first : make_scan(project_id_);
    first_run = false;
    EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
    EXPECT_EQ(times_.groups, c.groups);
    expect_each_page_once(context, 12);
    // Each batch's progress event and each page's completion follow the commit that holds them,
    // in order.
    std::vector<std::string> expected = {"crawl:started"};
    for (int batch : {5, 5, 2}) {
      expected.push_back("crawl:progress");
      for (int i = 0; i < batch; ++i) expected.push_back("crawl:url_completed");
    }
    auto names = recorder_.names();
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(events_before));
    names.resize(std::min(names.size(), expected.size()));
    EXPECT_EQ(names, expected);
  }
}

TEST_F(CrawlWriterTest, AForegroundWriteIsServedAtTheNextPageBoundary) {
  const CrawlRunContext context = scan(testing::crawl_settings(), pages(12));
  expect_ok(pool().execute_script("CREATE TABLE foreground_notes (pages_seen INTEGER)"));
  std::optional<std::future<Result<std::int64_t>>> foreground;
  std::optional<std::int64_t> notes_at_next_page;
  on_page_ = [&](int stored) {
    if (stored == 3) {
      // A note saved while the group holds three pages: it waits at the gate.
      foreground = std::async(std::launch::async,
                              [this, &context]() -> Result<std::int64_t> { return save_note(context); });
      await_writers_waiting(1);
    }
    // The group gave way at the boundary after page 3 and the next page's group queued behind
    // the note: by the time page 4 is stored the note has committed (a reader sees it).
    if (stored == 4) {
      notes_at_next_page =
          expect_ok(expect_ok(pool().fetch_one("SELECT COUNT(*) AS v FROM foreground_notes")).i64("v"));
    }
  };
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(notes_at_next_page, 1);
  // It saw the three pages committed before it, and none of the group after it.
  ASSERT_TRUE(foreground.has_value());
  EXPECT_EQ(expect_ok(foreground->get()), 3);
  expect_each_page_once(context, 12);
}

TEST_F(CrawlWriterTest, AForegroundWriteIsServedWhileTheCrawlWaitsForAParse) {
  const CrawlRunContext context = scan(testing::crawl_settings(), pages(10));
  expect_ok(pool().execute_script("CREATE TABLE foreground_notes (pages_seen INTEGER)"));
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  std::atomic<bool> released_by_the_write{true};
  // The list is claimed in its order, in batches of five: /w0 to /w4, then /w5 to /w9. The first
  // batch's pages are parsed at once; the next batch's parses wait until the note below has
  // committed, so the crawl waits for them with its group open. The pages are told apart by their
  // URLs, not by the order their parses begin in: the next batch's pages go to their parses as
  // they are fetched, while the first batch's are stored, and the pool's threads begin them in
  // any order.
  std::set<std::string, std::less<>> next_batch;
  for (int i = 5; i < 10; ++i) next_batch.insert(url("/w" + std::to_string(i)));
  app_.before_page_parse = [&](std::string_view page, std::stop_token) {
    if (!next_batch.contains(page)) return;
    ++held;
    if (released.wait_for(60s) != std::future_status::ready) released_by_the_write = false;
  };
  std::optional<std::future<Result<std::int64_t>>> foreground;
  on_page_ = [&](int stored) {
    if (stored != 5) return;
    foreground = std::async(std::launch::async, [&]() -> Result<std::int64_t> {
      struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
      } release_at_end{release};
      // Once a parse of the next batch waits, the crawl has fetched that batch and waits for it
      // with its group open, holding the first batch's five pages: the note is saved then.
      const auto give_up = std::chrono::steady_clock::now() + 60s;
      while (held < 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
      return save_note(context);
    });
  };
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  app_.before_page_parse = nullptr;
  ASSERT_TRUE(foreground.has_value());
  // The group gave way while the parse waited: the note saw the first batch committed and the
  // parses ran only after it.
  EXPECT_EQ(expect_ok(foreground->get()), 5);
  // Each page of the next batch was held, and let go by the note's end.
  EXPECT_EQ(held.load(), 5);
  EXPECT_TRUE(released_by_the_write);
  expect_each_page_once(context, 10);
}

TEST_F(CrawlWriterTest, OverlappingPauseAndTriageWritesDuringACrawlAllCompleteAndTheResumeStoresTheRest) {
  const CrawlRunContext context = scan(testing::crawl_settings(), pages(15));
  expect_ok(pool().execute_script("CREATE TABLE triage (note TEXT)"));
  std::vector<std::future<std::string>> writers;
  const auto written = [](const auto& result) { return result ? std::string() : result.error(); };
  on_page_ = [&](int stored) {
    if (stored != 2) return;
    // Notes as transactions, a settings save as one statement, and a pause: four writers at
    // once, each holding one of the pool's connections beside the crawl's.
    for (int i = 0; i < 2; ++i) {
      writers.push_back(std::async(std::launch::async, [&, i]() -> std::string {
        auto tx = pool().begin();
        if (!tx) return tx.error();
        if (auto inserted = tx->execute("INSERT INTO triage VALUES (?)", {"note " + std::to_string(i)});
            !inserted)
          return inserted.error();
        return written(tx->commit());
      }));
    }
    writers.push_back(std::async(std::launch::async, [&]() -> std::string {
      return written(pool().execute("UPDATE projects SET updated_at = ? WHERE id = ?",
                                    {"2026-01-01T00:00:00Z", project_id_}));
    }));
    writers.push_back(std::async(std::launch::async, [&]() -> std::string {
      return written(pool().execute(
          "UPDATE scans SET status = 'paused', control_action = 'pause' WHERE id = ?", {context.scan_id}));
    }));
    await_writers_waiting(4);
  };
  EXPECT_EQ(expect_ok(run(context)), RunEnd::paused);
  for (auto& writer : writers) EXPECT_EQ(writer.get(), "");
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM triage WHERE note <> ?", std::string("-")), 2);
  // The next group read the pause the moment it opened: the two pages before it are kept, the
  // rest of their batch goes back to the queue.
  EXPECT_EQ(scan_text(context, "status"), "paused");
  const std::int64_t before = scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id);
  EXPECT_EQ(before, 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'in_progress'",
                   context.scan_id),
            0);
  expect_each_page_once(context, before);
  const auto names = recorder_.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "crawl:url_completed"), before);

  on_page_ = nullptr;
  expect_ok(pool().execute("UPDATE scans SET status = 'running' WHERE id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  expect_each_page_once(context, 15);
}

}  // namespace
}  // namespace veldcrawl::crawler
