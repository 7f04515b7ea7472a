// Shared set-up of the crawl engine tests: a scratch application root with the full schema and a
// secret key, projects created through the project commands, scans through crawl start, and a
// recorder of crawl events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../commands/projects/projects_test_support.hpp"
#include "analyzer/analysis.hpp"
#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/projects/settings.hpp"
#include "crawler/run.hpp"
#include "crawler/run_context.hpp"
#include "site_server.hpp"

namespace veldcrawl::crawler::testing {

using storage::testing::expect_ok;

// Settings for crawls of the fixture site: no pacing, no retries, no sitemaps.
inline codecs::CrawlSettingsInput crawl_settings() {
  codecs::CrawlSettingsInput s = commands::projects::testing::valid_settings();
  s.respect_robots_txt = false;
  s.retry_delay_ms = 0;
  s.concurrency = 5;
  return s;
}

// Waits until `count` writers queue at the pool's write gate behind the one that holds it.
inline void await_writers_waiting(const storage::DatabasePool& pool, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.writers_waiting() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no writer queued at the gate";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Watches a roll-up written in chunks of two rows (the resource audit's, the link recount's): in
// the first chunk's open transaction a foreground writer comes and waits at the gate; it counts
// what `seen_sql` (one parameter, the scan id) finds written by then and notes that count in a
// table of its own. The second chunk looks whether the note has committed before it.
class ChunkWatch {
 public:
  ChunkWatch(storage::DatabasePool& pool, std::string scan_id, std::string seen_sql)
      : pool_(pool), scan_id_(std::move(scan_id)), seen_sql_(std::move(seen_sql)) {
    expect_ok(pool_.execute_script("CREATE TABLE IF NOT EXISTS foreground_notes (seen INTEGER)"));
  }
  void watch(CrawlApp& app) {
    app.rollup_chunk_rows = 2;
    app.during_rollup_chunk = [this] {
      ++chunks;
      if (chunks == 1) {
        foreground_ = std::async(std::launch::async, [this] { return save_note(); });
        await_writers_waiting(pool_, 1);
      }
      if (chunks == 2) notes_in_second_chunk = notes();
    };
  }
  // What the foreground writer found written.
  std::int64_t seen() {
    if (!foreground_) {
      ADD_FAILURE() << "no foreground writer came";
      return -1;
    }
    return expect_ok(foreground_->get());
  }

  int chunks = 0;
  std::optional<std::int64_t> notes_in_second_chunk;

 private:
  Result<std::int64_t> save_note() {
    auto tx = pool_.begin();
    if (!tx) return tx.take_error();
    auto counted = tx->fetch_one(seen_sql_, {scan_id_});
    if (!counted) return counted.take_error();
    auto n = counted->i64("n");
    if (!n) return n.take_error();
    if (auto written = tx->execute("INSERT INTO foreground_notes VALUES (?)", {*n}); !written)
      return written.take_error();
    if (auto committed = tx->commit(); !committed) return committed.take_error();
    return *n;
  }
  std::int64_t notes() {
    return expect_ok(expect_ok(pool_.fetch_one("SELECT COUNT(*) AS n FROM foreground_notes")).i64("n"));
  }

  storage::DatabasePool& pool_;
  std::string scan_id_;
  std::string seen_sql_;
  std::optional<std::future<Result<std::int64_t>>> foreground_;
};

// One received event.
struct RecordedEvent {
  std::string name;
  codecs::Json payload;
};

class EventRecorder {
 public:
  CrawlEventSink sink() {
    return [this](std::string_view name, const codecs::Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    };
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event.name);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class EngineDatabaseTest : public commands::projects::testing::ProjectsDatabaseTest {
 protected:
  // Creates a project and gives its id.
  std::string make_project(const std::string& start_url,
                           codecs::CrawlSettingsInput settings = crawl_settings()) {
    codecs::CreateProjectInput input;
    input.name = "Fixture site";
    input.start_url = start_url;
    input.settings = std::move(settings);
    return expect_ok(commands::projects::create_project(pool(), input)).project.id;
  }

  // A new full scan of the project, as crawl start creates it.
  CrawlRunContext make_scan(const std::string& project_id) {
    auto transaction = expect_ok(pool().begin());
    auto context = expect_ok(commands::crawl::prepare_crawl_scan(transaction, project_id, {}));
    expect_ok(transaction.commit());
    return context;
  }

  std::filesystem::path crawl_log_file() const { return folder_.path() / "app" / "Logs" / "crawl.log"; }
};

// A crawl engine test on the fixture site: the server started, events recorded, short HTTP
// timeouts, and readers of the rows and the crawl log.
class SiteCrawlTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    ASSERT_TRUE(server_.start());
    app_.events = recorder_.sink();
    app_.analyze_scan = analyzer::crawl_analysis_step;
    app_.connect_timeout = std::chrono::seconds(2);
    app_.request_timeout = std::chrono::seconds(2);
  }
  void TearDown() override {
    server_.stop();
    EngineDatabaseTest::TearDown();
  }

  std::string url(const std::string& target, const std::string& host = "site.localhost") {
    return server_.url(host, target);
  }

  // A project on the fixture site whose scan crawls `list` (or the start URL when empty).
  CrawlRunContext scan(codecs::CrawlSettingsInput settings, std::vector<std::string> list = {}) {
    settings.crawl_url_list = std::move(list);
    project_id_ = make_project(url("/"), settings);
    return make_scan(project_id_);
  }

  Result<RunEnd> run(const CrawlRunContext& context) { return run_crawl_inner(app_, pool(), context); }

  std::int64_t scalar(const std::string& sql, const std::string& bound) {
    auto row = expect_ok(pool().fetch_one(sql, {bound}));
    return expect_ok(row.i64("v"));
  }
  std::optional<std::string> scan_text(const CrawlRunContext& context, const std::string& column) {
    auto row =
        expect_ok(pool().fetch_one("SELECT " + column + " AS v FROM scans WHERE id = ?", {context.scan_id}));
    return expect_ok(row.opt_text("v"));
  }
  storage::Row url_row(const CrawlRunContext& context, const std::string& normalized) {
    return expect_ok(pool().fetch_one("SELECT * FROM urls WHERE scan_id = ? AND normalized_url = ?",
                                      {context.scan_id, normalized}));
  }
  std::vector<std::string> log_lines() {
    std::ifstream in(crawl_log_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The event of each log line in order (the message up to its first key=value pair).
  std::vector<std::string> logged_events() {
    std::vector<std::string> events;
    for (const auto& line : log_lines()) {
      const auto message = line.substr(line.find(' ') + 1);
      const auto key = message.find(" project_id=");
      events.push_back(message.substr(0, key));
    }
    return events;
  }

  fixtures::SiteServer server_;
  CrawlApp app_;
  EventRecorder recorder_;
  std::string project_id_;
};

}  // namespace veldcrawl::crawler::testing
