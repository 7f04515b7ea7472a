// The crawl loop's live analysis checkpoints run beside the crawl: pages are fetched and stored
// while one runs, a stop or the crawl's end asks it to stop and waits for it, and the final
// analysis comes after it and is complete.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "analyzer/analysis.hpp"
#include "base/uuid.hpp"
#include "engine_test_support.hpp"
#include "site_server.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using testing::expect_ok;
using namespace std::chrono_literals;

// The scan's real analysis, with its first call (the first live checkpoint) held until the test
// lets it go, and a record of the calls: how many ran at once at most, and whether one began after
// the run had ended. The held call runs to its end whatever its stop token says, unless
// `stop_ends_hold` is set: then the hold ends, too, when the crawl asks the checkpoint to stop, and
// the analysis is given that token.
class HeldFirstAnalysis {
 public:
  std::function<Result<void>(storage::DatabasePool&, std::string_view, std::stop_token)> analysis() {
    return [this](storage::DatabasePool& pool, std::string_view scan_id, std::stop_token stop) -> Result<void> {
      bool first = false;
      // Made before the lock is taken: a stop requested already runs the callback here.
      std::stop_callback on_stop(stop, [this] {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        changed_.notify_all();
      });
      {
        std::unique_lock lock(mutex_);
        if (run_ended_) began_after_run_ = true;
        first = calls_++ == 0;
        ++running_;
        most_at_once_ = std::max(most_at_once_, running_);
        if (first) {
          held_ = true;
          if (on_hold_) {
            lock.unlock();
            on_hold_();
            lock.lock();
          }
          // A safety limit only: the hold ends on an event (a release, or the pages it waits for
          // all stored). Reached, the test fails.
          if (!changed_.wait_for(lock, 60s, [this] {
                return released_ || stored_ >= release_at_stored_ || (stop_ends_hold_ && stop_requested_);
              }))
            hold_timed_out_ = true;
          stopped_in_hold_ = stop_requested_;
          stored_at_hold_end_ = stored_;
          held_ = false;
        }
      }
      const bool stoppable = !first || read(stop_ends_hold_);
      auto analysed = analyzer::crawl_analysis_step(pool, scan_id, stoppable ? stop : std::stop_token{});
      std::lock_guard lock(mutex_);
      --running_;
      if (first) {
        first_ended_ = true;
        first_failed_ = !analysed;
      }
      return analysed;
    };
  }
  // The first analysis's hold ends when the crawl asks it to stop, and the analysis stops then.
  void stop_ends_hold() {
    std::lock_guard lock(mutex_);
    stop_ends_hold_ = true;
  }
  // Whether the crawl had asked the first analysis to stop when its hold ended, and whether the
  // analysis then ended with an error (as a stopped one does).
  bool stopped_in_hold() { return read(stopped_in_hold_); }
  bool first_failed() { return read(first_failed_); }
  // Called once, on the analysis's thread, as the first analysis begins its hold.
  void on_hold(std::function<void()> call) { on_hold_ = std::move(call); }
  // The hold ends by itself once this many pages are stored (see page_stored).
  void release_when_stored(int pages) {
    std::lock_guard lock(mutex_);
    release_at_stored_ = pages;
    changed_.notify_all();
  }
  // Counts a page the crawl stored.
  void page_stored() {
    std::lock_guard lock(mutex_);
    ++stored_;
    changed_.notify_all();
  }
  // The pages stored when the first analysis's hold ended.
  int stored_at_hold_end() { return read(stored_at_hold_end_); }
  bool first_ended() { return read(first_ended_); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void run_ended() {
    std::lock_guard lock(mutex_);
    run_ended_ = true;
  }
  int calls() { return read(calls_); }
  int most_at_once() { return read(most_at_once_); }
  bool hold_timed_out() { return read(hold_timed_out_); }
  bool began_after_run() { return read(began_after_run_); }

 private:
  template <class T>
  T read(const T& member) {
    std::lock_guard lock(mutex_);
    return member;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> on_hold_;
  int stored_ = 0;
  int release_at_stored_ = std::numeric_limits<int>::max();
  int stored_at_hold_end_ = -1;
  int calls_ = 0;
  int running_ = 0;
  int most_at_once_ = 0;
  bool held_ = false;
  bool released_ = false;
  bool first_ended_ = false;
  bool hold_timed_out_ = false;
  bool run_ended_ = false;
  bool began_after_run_ = false;
  bool stop_ends_hold_ = false;
  bool stop_requested_ = false;
  bool stopped_in_hold_ = false;
  bool first_failed_ = false;
};

class LiveCheckpointTest : public testing::SiteCrawlTest {
 protected:
  static constexpr int kPages = 20;

  void SetUp() override {
    SiteCrawlTest::SetUp();
    std::vector<std::string> links;
    for (int i = 0; i < kPages; ++i) {
      const std::string target = "/p" + std::to_string(i);
      server_.route("site.localhost", target, Page::html(fixtures::html_page("Page " + std::to_string(i), {"/"})));
      links.push_back(target);
    }
    server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", links)));
    // A checkpoint is due after the first stored page already.
    app_.live_checkpoint_interval = 0s;
    app_.analyze_scan = analysis_.analysis();
  }

  // The issues stored for the scan, and what a fresh analysis of its rows finds: the same when the
  // last analysis saw every stored page.
  void expect_issues_of_every_stored_page(const CrawlRunContext& context) {
    const std::int64_t stored = scalar("SELECT COUNT(*) AS v FROM issues WHERE scan_id = ?", context.scan_id);
    EXPECT_GT(stored, 0);
    const auto fresh = expect_ok(analyzer::analyze_scan(pool(), context.scan_id));
    EXPECT_EQ(stored, fresh.issues_count);
  }

  // The payloads of the crawl-phase analysis events.
  std::vector<codecs::Json> live_events() {
    std::vector<codecs::Json> payloads;
    for (const auto& event : recorder_.events()) {
      if (event.name == "crawl:analysis_updated" && event.payload["phase"] == "crawling")
        payloads.push_back(event.payload);
    }
    return payloads;
  }

  HeldFirstAnalysis analysis_;
};

TEST_F(LiveCheckpointTest, PagesAreFetchedAndStoredWhileACheckpointRunsAndTheFinalAnalysisComesAfterIt) {
  const CrawlRunContext context = scan(testing::crawl_settings());
  // The first checkpoint, due after the home page, is held until every page is stored: the crawl
  // fetches and stores the rest of the site while it runs, wherever that thread then is. A
  // checkpoint that held up the crawl would wait for pages that never come.
  analysis_.release_when_stored(kPages + 1);
  app_.after_page_stored = [&] { analysis_.page_stored(); };
  const auto ended = run(context);
  analysis_.run_ended();
  analysis_.release();

  ASSERT_EQ(expect_ok(ended), RunEnd::completed);
  EXPECT_FALSE(analysis_.hold_timed_out()) << "the crawl stored " << analysis_.stored_at_hold_end()
                                           << " pages while the checkpoint was held";
  EXPECT_EQ(analysis_.stored_at_hold_end(), kPages + 1);
  EXPECT_TRUE(analysis_.first_ended());
  // The final analysis did not overlap the checkpoint, and nothing analysed after the run.
  EXPECT_GE(analysis_.calls(), 2);
  EXPECT_EQ(analysis_.most_at_once(), 1);
  EXPECT_FALSE(analysis_.began_after_run());
  // The held checkpoint, run to its end, was announced with what it analysed: the home page alone.
  const auto live = live_events();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.front()["totalCrawled"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), kPages + 1);
  expect_issues_of_every_stored_page(context);
  const auto events = logged_events();
  EXPECT_NE(std::find(events.begin(), events.end(), "live analysis checkpoint"), events.end());
}

TEST_F(LiveCheckpointTest, ACancelDuringACheckpointEndsTheRunCancelledAfterTheCheckpoint) {
  const CrawlRunContext context = scan(testing::crawl_settings());
  std::mutex mutex;
  std::condition_variable changed;
  bool cancel_stored = false;
  bool run_ended = false;
  bool cancel_asked = false;  // on the analysis's thread only, read after the run
  std::future<Result<std::size_t>> cancel;
  // The second half of the site answers only once the cancel is stored, so the crawl is still
  // running when it comes, however fast it fetched the first half.
  const std::filesystem::path release_file = std::filesystem::temp_directory_path() / ("veldcrawl-live-" + base::new_uuid_v4());
  for (int i = kPages / 2; i < kPages; ++i) {
    Page page = Page::html(fixtures::html_page("Page " + std::to_string(i), {"/"}));
    page.hold_until_file = release_file;
    server_.route("site.localhost", "/p" + std::to_string(i), std::move(page));
  }
  // The cancel is written as the held checkpoint begins, from another thread: the crawl's open
  // group gives way to it.
  analysis_.on_hold([&] {
    cancel_asked = true;
    cancel = std::async(std::launch::async, [&] {
      auto written = pool().execute("UPDATE scans SET control_action = 'cancel' WHERE id = ?", {context.scan_id});
      std::lock_guard lock(mutex);
      cancel_stored = true;
      changed.notify_all();
      return written;
    });
  });
  std::future<Result<RunEnd>> ended = std::async(std::launch::async, [&] {
    auto end = run(context);
    analysis_.run_ended();
    std::lock_guard lock(mutex);
    run_ended = true;
    changed.notify_all();
    return end;
  });
  // The hold ends once the cancel is stored, wherever the crawl then is; the held pages answer.
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return cancel_stored || run_ended; });
  }
  std::ofstream(release_file).put('\n');
  analysis_.release();
  ASSERT_EQ(expect_ok(ended.get()), RunEnd::cancelled);
  std::filesystem::remove(release_file);
  ASSERT_TRUE(cancel_asked) << "the checkpoint was never held";
  EXPECT_EQ(expect_ok(cancel.get()), 1u);

  EXPECT_FALSE(analysis_.hold_timed_out());
  EXPECT_TRUE(analysis_.first_ended());
  EXPECT_EQ(scan_text(context, "status"), "cancelled");
  // The stop's own checkpoint came after the held one, never beside it, and none after the run.
  EXPECT_GE(analysis_.calls(), 2);
  EXPECT_EQ(analysis_.most_at_once(), 1);
  EXPECT_FALSE(analysis_.began_after_run());
  expect_issues_of_every_stored_page(context);
  const auto names = recorder_.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "crawl:cancelled");
}

TEST_F(LiveCheckpointTest, ACheckpointStillRunningAtTheCrawlsEndIsStoppedAndTheFinalAnalysisIsWhole) {
  const CrawlRunContext context = scan(testing::crawl_settings());
  // The first checkpoint, due after the home page, is held until the crawl asks it to stop: a crawl
  // that waited for it to finish at its end would wait for the hold's time limit.
  analysis_.stop_ends_hold();
  const auto ended = run(context);
  analysis_.run_ended();
  analysis_.release();

  ASSERT_EQ(expect_ok(ended), RunEnd::completed);
  EXPECT_FALSE(analysis_.hold_timed_out()) << "the crawl waited for the checkpoint instead of stopping it";
  EXPECT_TRUE(analysis_.stopped_in_hold());
  EXPECT_TRUE(analysis_.first_failed()) << "the stopped analysis ran to its end";
  EXPECT_EQ(scan_text(context, "status"), "completed");
  // The checkpoint and the final analysis, one after the other; the stopped one is announced
  // nowhere, and the final analysis saw every page.
  EXPECT_EQ(analysis_.calls(), 2);
  EXPECT_EQ(analysis_.most_at_once(), 1);
  EXPECT_FALSE(analysis_.began_after_run());
  EXPECT_TRUE(live_events().empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), kPages + 1);
  expect_issues_of_every_stored_page(context);
}

}  // namespace
}  // namespace veldcrawl::crawler
