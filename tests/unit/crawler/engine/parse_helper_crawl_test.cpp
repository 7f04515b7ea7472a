// The crawl's page parses in helper processes: a page whose parse fails (a crash, a limit, an
// unreadable answer) is stored with its fetch facts and a skip reason, the next page is parsed by
// a fresh helper, helpers stopped mid-crawl leave every page read, a cancel during a parse leaves
// nothing of the program busy, and bodies past the run's memory budget wait on disk and parse the
// same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "analyzer/analysis.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/results/url_overview.hpp"
#include "crawler/waiting_bodies.hpp"
#include "engine_test_support.hpp"
#include "parse_pool/helper_pool.hpp"
#include "process_table.hpp"

namespace veldcrawl::crawler {
namespace {

using namespace std::chrono_literals;
using fixtures::Page;
using testing::expect_ok;

// CPU time in nanoseconds: this process's threads, the children it reaped, and `pids` (live ones).
std::int64_t cpu_ns(const std::vector<pid_t>& pids) {
  const auto of = [](const rusage& usage) {
    return (static_cast<std::int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000 +
           (static_cast<std::int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
  };
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::int64_t total = of(self) + of(children);
  const std::int64_t tick_ns = 1000000000 / sysconf(_SC_CLK_TCK);
  for (const pid_t pid : pids) {
    const std::string text = process_table::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    std::int64_t utime = 0;
    std::int64_t stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    total += (utime + stime) * tick_ns;
  }
  return total;
}

class ParseHelperCrawlTest : public testing::SiteCrawlTest {
 protected:
  void SetUp() override {
    SiteCrawlTest::SetUp();
    use_helpers(1000ms);
  }
  void TearDown() override {
    app_.parse_helpers = nullptr;
    helpers_.reset();
    SiteCrawlTest::TearDown();
  }
  // The tests' misbehaving helper, `most` at a time, with `cpu` of CPU time and 256 MiB a parse,
  // and the wall-clock span after which one that uses no CPU time is stopped (when given).
  void use_helpers(std::chrono::milliseconds cpu, std::size_t most = 1, std::chrono::milliseconds wall = {}) {
    app_.parse_helpers = nullptr;
    helpers_.reset();
    parse_pool::HelperPoolOptions options;
    options.max_helpers = most;
    options.limits.cpu = cpu;
    if (wall.count() > 0) options.limits.wall = wall;
    options.limits.memory_bytes = std::uint64_t{256} << 20;
    helpers_.emplace(options);
    app_.parse_helpers = &*helpers_;
  }
  std::map<std::string, std::pair<std::int64_t, std::string>> diagnostics(const CrawlRunContext& context) {
    std::map<std::string, std::pair<std::int64_t, std::string>> out;
    for (const auto& row : expect_ok(
             pool().fetch_all("SELECT reason, count, sample_urls FROM crawl_diagnostics WHERE scan_id = ?",
                              {context.scan_id}))) {
      out[expect_ok(row.text("reason"))] = {expect_ok(row.i64("count")), expect_ok(row.text("sample_urls"))};
    }
    return out;
  }

  std::optional<parse_pool::HelperPool> helpers_;
};

TEST_F(ParseHelperCrawlTest, APageWhoseParseFailsIsStoredWithItsFetchFactsAndWhy) {
  // A crash or a garbled answer is tried once more on a fresh helper before the page is given up.
  struct Case {
    const char* command;
    const char* reason;
    std::uint64_t tries;
    // The CPU time limit: the helper that allocates is given time enough to reach its memory limit
    // first on a slow, busy machine under the sanitizers.
    std::chrono::milliseconds cpu = 1000ms;
    // How long a helper that uses no CPU time is waited for (the pool's own bound when zero).
    std::chrono::milliseconds wall = 0ms;
  };
  const Case cases[] = {
      {"fake-helper:crash", "parse_failed", 2},
      {"fake-helper:spin", "parse_time_limit", 1},
      {"fake-helper:allocate", "parse_memory_limit", 1, 60000ms},
      {"fake-helper:garbage", "parse_failed", 2},
      // A helper that stops answering says nothing of the page: its own reason, not a failed parse.
      {"fake-helper:stall", "parser_stopped", 2, 1000ms, 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    use_helpers(c.cpu, 1, c.wall);
    server_.route("site.localhost", "/p0", Page::html(fixtures::html_page("First", {})));
    server_.route("site.localhost", "/p1", Page::html(fixtures::html_page("Bad", {"/p2"}, c.command)));
    server_.route("site.localhost", "/p2", Page::html(fixtures::html_page("Next", {})));
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.concurrency = 1;
    const CrawlRunContext context = scan(settings, {url("/p0"), url("/p1"), url("/p2")});
    // The helpers started are counted below, so the three parses run one after another in the
    // list's order: /p0 on the first helper, each try of /p1 on a helper it ends, then /p2, which
    // needs a fresh one. Left alone they overlap (a page goes to its parse as it is fetched, while
    // the one before it is parsed or stored) and the pool's threads begin them in any order. The
    // pages are claimed and stored in the list's order, one a batch, so a page's parse is held
    // until the pages before it are stored. A held parse waits for the crawl thread and for parses
    // submitted before it, which the crawl pool (first in, first out) has begun already: it
    // starves none of them, however few threads the pool has. The parse tasks share the state,
    // as they may outlive a run that fails.
    struct Order {
      std::map<std::string, int, std::less<>> stored_before;
      std::mutex mutex;
      std::condition_variable_any changed;
      int stored = 0;
      bool kept = true;
    };
    const auto order = std::make_shared<Order>();
    order->stored_before = {{url("/p1"), 1}, {url("/p2"), 2}};
    app_.after_page_stored = [order] {
      {
        const std::lock_guard lock(order->mutex);
        ++order->stored;
      }
      order->changed.notify_all();
    };
    app_.before_page_parse = [order](std::string_view page, std::stop_token stop) {
      const auto wanted = order->stored_before.find(page);
      if (wanted == order->stored_before.end()) return;
      std::unique_lock lock(order->mutex);
      if (!order->changed.wait_for(lock, stop, 60s, [&] { return order->stored >= wanted->second; }))
        order->kept = false;
    };
    EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
    app_.before_page_parse = nullptr;
    app_.after_page_stored = nullptr;
    {
      const std::lock_guard lock(order->mutex);
      EXPECT_TRUE(order->kept) << "a parse waited in vain for the pages before it to be stored";
      EXPECT_EQ(order->stored, 3);
    }
    EXPECT_EQ(scan_text(context, "status"), "completed");

    // The page is a page of the scan, with what its fetch gave and nothing parsed.
    const storage::Row bad = url_row(context, url("/p1"));
    EXPECT_EQ(expect_ok(bad.opt_i64("status_code")), 200);
    EXPECT_EQ(expect_ok(bad.opt_text("content_type")), "text/html; charset=utf-8");
    EXPECT_TRUE(expect_ok(bad.opt_i64("response_time_ms")).has_value());
    EXPECT_EQ(expect_ok(bad.opt_text("title")), std::nullopt);
    EXPECT_EQ(expect_ok(bad.i64("word_count")), 0);
    EXPECT_EQ(expect_ok(bad.opt_text("parse_skip_reason")), c.reason);
    // Nobody read its robots meta tag or canonical: whether it is indexable is unknown.
    EXPECT_EQ(expect_ok(bad.text("indexability_status")), "unknown");
    EXPECT_EQ(expect_ok(bad.i64("indexable")), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM links WHERE scan_id = ?", context.scan_id), 0);
    // The pages around it are parsed, the one after it by a fresh helper.
    EXPECT_EQ(expect_ok(url_row(context, url("/p0")).opt_text("title")), "First");
    EXPECT_EQ(expect_ok(url_row(context, url("/p2")).opt_text("title")), "Next");
    EXPECT_EQ(expect_ok(url_row(context, url("/p0")).opt_text("parse_skip_reason")), std::nullopt);
    EXPECT_EQ(expect_ok(url_row(context, url("/p2")).opt_text("parse_skip_reason")), std::nullopt);
    EXPECT_EQ(helpers_->helpers_started(), 1 + c.tries);

    const auto counted = diagnostics(context);
    ASSERT_TRUE(counted.contains(c.reason));
    EXPECT_EQ(counted.at(c.reason).first, 1);
    EXPECT_NE(counted.at(c.reason).second.find(url("/p1")), std::string::npos) << counted.at(c.reason).second;
    bool logged = false;
    for (const std::string& line : log_lines()) {
      logged = logged || (line.find("page parse failed") != std::string::npos &&
                          line.find("url=" + url("/p1")) != std::string::npos &&
                          line.find(std::string("reason=") + c.reason) != std::string::npos);
    }
    EXPECT_TRUE(logged);
  }
}

// The issue types of the scan's page at `address`.
std::set<std::string> issue_types_of(storage::DatabasePool& pool, const CrawlRunContext& context,
                                     const std::string& address) {
  std::set<std::string> types;
  for (const auto& row : expect_ok(pool.fetch_all(
           "SELECT i.issue_type FROM issues i JOIN urls u ON u.id = i.url_id WHERE i.scan_id = ? AND "
           "u.normalized_url = ?",
           {context.scan_id, address}))) {
    types.insert(expect_ok(row.text("issue_type")));
  }
  return types;
}

// What only a parse finds out about a page; none of it may be judged of a page that was not read.
const std::set<std::string> kParsedFactTypes = {
    "missing_title",
    "title_too_short",
    "missing_meta_description",
    "missing_h1",
    "multiple_h1",
    "canonical_missing",
    "empty_body_content",
    "low_word_count",
    "missing_viewport_tag",
    "missing_og_title",
    "missing_og_description",
    "missing_og_image",
    "missing_twitter_card",
    "missing_twitter_image",
    "page_without_internal_outlinks",
    "title_matches_h1",
    "duplicate_title",
    "duplicate_h1",
    "duplicate_content",
    "missing_h2",
};

std::set<std::string> parsed_fact_types(const std::set<std::string>& types) {
  std::set<std::string> found;
  for (const std::string& type : types) {
    if (kParsedFactTypes.contains(type)) found.insert(type);
  }
  return found;
}

// The start page's parse fails, so none of its links is known: the scan fails and says why, with
// the start page kept as its fetch stored it and analysed for its fetch alone, by the run itself
// and by any analysis after it (the developer's CLI). A resumed run fails the same, naming the
// reason it stored.
TEST_F(ParseHelperCrawlTest, AStartPageThatCannotBeReadFailsTheScan) {
  server_.route(
      "site.localhost", "/",
      Page::html(fixtures::html_page("Home", {"/a", "/b", "/c"},
                                     "<meta name=\"description\" content=\"x\">fake-helper:crash")));
  for (const char* path : {"/a", "/b", "/c"})
    server_.route("site.localhost", path, Page::html(fixtures::html_page("Leaf", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  const CrawlRunContext context = scan(settings);
  run_crawl(app_, pool(), context);

  EXPECT_EQ(scan_text(context, "status"), "failed");
  const std::string error = scan_text(context, "error").value_or("");
  const std::string head = "The start page could not be read (parse_failed: ";
  const std::string tail = "), so no other page was found";
  EXPECT_TRUE(error.starts_with(head) && error.ends_with(tail) && error.size() > head.size() + tail.size())
      << error;
  EXPECT_EQ(expect_ok(expect_ok(pool().fetch_one("SELECT last_scan_status AS v FROM projects WHERE id = ?",
                                                 {project_id_}))
                          .text("v")),
            "failed");

  const storage::Row start = url_row(context, url("/"));
  EXPECT_EQ(expect_ok(start.opt_i64("status_code")), 200);
  EXPECT_EQ(expect_ok(start.opt_text("content_type")), "text/html; charset=utf-8");
  EXPECT_TRUE(expect_ok(start.opt_i64("response_time_ms")).has_value());
  EXPECT_EQ(expect_ok(start.opt_text("parse_skip_reason")), "parse_failed");
  EXPECT_EQ(expect_ok(start.opt_text("title")), std::nullopt);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 1);
  EXPECT_EQ(server_.count("site.localhost", "/a"), 0u);
  EXPECT_EQ(diagnostics(context).at("parse_failed").first, 1);
  EXPECT_EQ(issue_types_of(pool(), context, url("/")), std::set<std::string>{"http_page"});

  expect_ok(analyzer::analyze_scan(pool(), context.scan_id));
  const std::set<std::string> types = issue_types_of(pool(), context, url("/"));
  EXPECT_EQ(parsed_fact_types(types), std::set<std::string>{});
  // A plain-HTTP page at the start: what its fetch says. Nobody knows whether it is indexable, so
  // its absence from the sitemap is not judged.
  EXPECT_EQ(types, (std::set<std::string>{"http_page"}));

  const auto resumed = expect_ok(commands::crawl::resume_latest_scan(pool(), project_id_));
  ASSERT_TRUE(resumed.context.has_value());
  run_crawl(app_, pool(), *resumed.context);
  EXPECT_EQ(scan_text(context, "status"), "failed");
  EXPECT_EQ(scan_text(context, "error"),
            "The start page could not be read (parse_failed), so no other page was found");
  EXPECT_EQ(server_.count("site.localhost", "/"), 1u);
}

// Every page the crawl fetched (the start page and the four its sitemap lists) could not be read:
// the scan fails saying how many and why (not that its start page alone was unread), keeps its
// pages, and is analysed for what their fetches show; with no page read the project has no score,
// rather than the score of the scan before, and counts the issues of this one.
TEST_F(ParseHelperCrawlTest, AScanOfWhichNoPageCouldBeReadFailsWithItsFetchFindingsAndNoScore) {
  const std::vector<std::string> paths{"/", "/a", "/b", "/c", "/d"};
  std::string sitemap =
      "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const std::string& path : paths) sitemap += "<url><loc>" + url(path) + "</loc></url>";
  server_.route("site.localhost", "/sitemap.xml", Page::text(sitemap + "</urlset>", "application/xml"));
  const auto serve = [&](std::string_view extra) {
    for (const std::string& path : paths)
      server_.route("site.localhost", path, Page::html(fixtures::html_page("Page", {}, extra)));
  };
  const auto project = [&] {
    return expect_ok(pool().fetch_one(
        "SELECT health_score, issues_count, last_scan_id, last_scan_status FROM projects WHERE id = ?",
        {project_id_}));
  };
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.use_sitemap = true;
  settings.concurrency = 1;
  serve("");
  const CrawlRunContext earlier = scan(settings);
  run_crawl(app_, pool(), earlier);
  ASSERT_EQ(scan_text(earlier, "status"), "completed");
  ASSERT_TRUE(expect_ok(project().opt_i64("health_score")).has_value());

  serve("fake-helper:crash");
  const CrawlRunContext context = make_scan(project_id_);
  run_crawl(app_, pool(), context);
  EXPECT_EQ(scan_text(context, "status"), "failed");
  EXPECT_EQ(scan_text(context, "phase"), "idle");
  const std::string error = scan_text(context, "error").value_or("");
  const std::string head = "None of the 5 pages fetched could be read: parse_failed: ";
  EXPECT_TRUE(error.starts_with(head) && error.size() > head.size()) << error;
  // One reason for every page: no count of pages by reason.
  EXPECT_EQ(error.find("parse_failed on "), std::string::npos) << error;

  EXPECT_EQ(
      scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ? AND parse_skip_reason = 'parse_failed' AND "
             "status_code = 200",
             context.scan_id),
      5);
  EXPECT_EQ(diagnostics(context).at("parse_failed").first, 5);
  // Each page is judged for its fetch alone: a plain-HTTP page, nothing of what it would have said.
  for (const std::string& path : paths) {
    const std::set<std::string> types = issue_types_of(pool(), context, url(path));
    EXPECT_EQ(parsed_fact_types(types), std::set<std::string>{}) << path;
    EXPECT_TRUE(types.contains("http_page")) << path;
  }
  const storage::Row after = project();
  EXPECT_EQ(expect_ok(after.opt_i64("health_score")), std::nullopt);
  EXPECT_EQ(expect_ok(after.i64("issues_count")),
            scalar("SELECT COUNT(*) AS v FROM issues WHERE scan_id = ?", context.scan_id));
  EXPECT_EQ(expect_ok(after.text("last_scan_id")), context.scan_id);
  EXPECT_EQ(expect_ok(after.opt_text("last_scan_status")), "failed");
}

// Any other page of a larger site that cannot be read: the scan completes, the page keeps its
// reason and gets the findings of its fetch only, and the pages beside it are judged in full.
TEST_F(ParseHelperCrawlTest, AnotherPageThatCannotBeReadLeavesTheScanComplete) {
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {"/a", "/b", "/c"})));
  server_.route("site.localhost", "/a", Page::html(fixtures::html_page("Leaf", {})));
  server_.route("site.localhost", "/b", Page::html(fixtures::html_page("Leaf", {}, "fake-helper:crash")));
  server_.route("site.localhost", "/c", Page::html(fixtures::html_page("Leaf", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  const CrawlRunContext context = scan(settings);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(scan_text(context, "status"), "completed");
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 4);

  EXPECT_EQ(expect_ok(url_row(context, url("/b")).opt_text("parse_skip_reason")), "parse_failed");
  for (const char* path : {"/", "/a", "/c"}) {
    EXPECT_EQ(expect_ok(url_row(context, url(path)).opt_text("parse_skip_reason")), std::nullopt) << path;
  }
  const std::set<std::string> unread = issue_types_of(pool(), context, url("/b"));
  EXPECT_EQ(parsed_fact_types(unread), std::set<std::string>{});
  EXPECT_EQ(unread, (std::set<std::string>{"http_page"}));
  // Its twins, read, are judged for what they said: a short title and H1 shared, no description.
  const std::set<std::string> read = issue_types_of(pool(), context, url("/a"));
  for (const char* type : {"title_too_short", "missing_meta_description", "duplicate_title", "http_page"}) {
    EXPECT_TRUE(read.contains(type)) << type;
  }
}

// The URL quality matrix of a scan with pages that could not be read holds every HTML page once:
// each unread page in its HTTP row, in the column of an unknown indexability.
TEST_F(ParseHelperCrawlTest, TheQualityMatrixCountsEveryPageNotRead) {
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {"/a", "/b", "/c"})));
  server_.route("site.localhost", "/a", Page::html(fixtures::html_page("Leaf", {})));
  Page failing = Page::html(fixtures::html_page("Leaf", {}, "fake-helper:crash"));
  failing.status = 500;
  server_.route("site.localhost", "/b", failing);
  server_.route("site.localhost", "/c", Page::html(fixtures::html_page("Leaf", {}, "fake-helper:crash")));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  const CrawlRunContext context = scan(settings);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ? AND parse_skip_reason IS NOT NULL",
                   context.scan_id),
            2);

  const auto matrix = expect_ok(commands::results::build_url_quality_matrix(pool(), context.project_id));
  ASSERT_TRUE(matrix.has_value());
  EXPECT_EQ(matrix->scan_id, context.scan_id);
  std::map<std::pair<std::string, std::string>, std::int64_t> cells;
  std::int64_t sum = 0;
  for (const auto& row : matrix->rows) {
    for (const auto& cell : row.cells) {
      cells[{std::string(cell.http_group), std::string(cell.indexability_status)}] = cell.count;
      sum += cell.count;
    }
  }
  EXPECT_EQ(sum, 4);
  EXPECT_EQ(sum, scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id));
  using Cell = std::pair<std::string, std::string>;
  EXPECT_EQ(cells[Cell("5xx", "unknown")], 1);
  EXPECT_EQ(cells[Cell("2xx", "unknown")], 1);
  EXPECT_EQ(cells[Cell("2xx", "indexable")], 2);
}

// A cancel while a helper spins on a page: the helper is killed with the run's end, and a second
// after the cancel neither a thread of this process nor a process it started uses the CPU.
TEST_F(ParseHelperCrawlTest, ACancelDuringAParseLeavesNothingBusy) {
  use_helpers(600000ms);
  server_.route("site.localhost", "/p0", Page::html(fixtures::html_page("Spin", {}, "fake-helper:spin")));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  const CrawlRunContext context = scan(settings, {url("/p0")});
  std::future<Result<RunEnd>> ran = std::async(std::launch::async, [this, &context] { return run(context); });
  // The crawl starts its helper before its first request; the page's parse shows as that
  // helper's CPU time growing past a tenth of a second.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (helpers_->helper_pids().empty() || cpu_ns(helpers_->helper_pids()) - cpu_ns({}) < 100000000) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no helper spun on the page";
    std::this_thread::sleep_for(1ms);
  }
  const pid_t spinning = helpers_->helper_pids().front();
  const auto cancelled = std::chrono::steady_clock::now();
  expect_ok(commands::crawl::cancel_crawl(pool(), project_id_));
  ASSERT_EQ(ran.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(expect_ok(ran.get()), RunEnd::cancelled);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 0);

  // The window that counts begins a second after the cancel.
  std::this_thread::sleep_until(cancelled + 1s);
  const std::int64_t before = cpu_ns(helpers_->helper_pids());
  std::this_thread::sleep_for(500ms);
  const std::int64_t used = cpu_ns(helpers_->helper_pids()) - before;
  EXPECT_LT(used, 50000000) << used << " ns of CPU time in half a second";
  EXPECT_TRUE(::kill(spinning, 0) != 0 && errno == ESRCH);
}

// Every helper stopped (SIGSTOP) in the middle of a crawl is a fault of the helpers, not of the
// pages: each page they were given is parsed on a fresh helper, and none is stored as past a
// limit. The second half of the site is held back until the helpers are stopped, so that its
// pages need them. The test prints how long the storage of pages stood still after the stop.
TEST_F(ParseHelperCrawlTest, HelpersStoppedMidCrawlLeaveEveryPageRead) {
  use_helpers(30000ms, 2);
  constexpr int kPages = 200;
  const std::filesystem::path release = crawl_log_file().parent_path().parent_path() / "release-second-half";
  std::vector<std::string> list;
  for (int i = 0; i < kPages; ++i) {
    const std::string path = "/p" + std::to_string(i);
    Page page = Page::html(fixtures::html_page("Page " + std::to_string(i), {}, std::string(5000, 'w')));
    if (i >= kPages / 2) page.hold_until_file = release;
    server_.route("site.localhost", path, std::move(page));
    list.push_back(url(path));
  }
  const CrawlRunContext context = scan(testing::crawl_settings(), list);
  // The pages stored with what their fetch gave.
  const auto stored = [&] {
    return scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ? AND status_code IS NOT NULL",
                  context.scan_id);
  };
  std::future<Result<RunEnd>> ran = std::async(std::launch::async, [this, &context] { return run(context); });

  const auto give_up = std::chrono::steady_clock::now() + 300s;
  while (stored() < kPages / 4 || helpers_->helper_pids().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the crawl stored too few pages";
    std::this_thread::sleep_for(5ms);
  }
  const std::vector<pid_t> stopped = helpers_->helper_pids();
  for (const pid_t pid : stopped) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto stop_at = std::chrono::steady_clock::now();
  const std::int64_t stored_at_stop = stored();
  std::ofstream(release).put('x');

  // The longest the stored pages stood still from the stop on.
  std::chrono::steady_clock::duration held{};
  auto last_change = stop_at;
  std::int64_t last_count = stored_at_stop;
  while (ran.wait_for(5ms) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the crawl did not end";
    const std::int64_t count = stored();
    const auto now = std::chrono::steady_clock::now();
    if (count != last_count) {
      held = std::max(held, now - last_change);
      last_count = count;
      last_change = now;
    }
  }
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(expect_ok(ran.get()), RunEnd::completed);
  const auto ms = [](std::chrono::steady_clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  };
  std::cout << "[ held ] every helper (" << stopped.size() << ") stopped with " << stored_at_stop << " of "
            << kPages << " pages stored; the storage stood still for at most " << ms(held)
            << " ms after it, and the crawl ended " << ms(ended - stop_at) << " ms after it\n";

  EXPECT_EQ(scan_text(context, "status"), "completed");
  EXPECT_EQ(stored(), kPages);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ? AND parse_skip_reason IS NOT NULL",
                   context.scan_id),
            0);
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(expect_ok(url_row(context, url("/p" + std::to_string(i))).opt_text("title")),
              "Page " + std::to_string(i))
        << i;
  }
  // A stopped helper was given a page and killed for it; fresh ones parsed the rest.
  EXPECT_TRUE(std::any_of(stopped.begin(), stopped.end(),
                          [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  EXPECT_GT(helpers_->helpers_started(), stopped.size());
}

// With a budget of one byte every body but the first waits in a file, and every page parses as
// it would from memory.
TEST_F(ParseHelperCrawlTest, BodiesPastTheBudgetWaitOnDiskAndParseTheSame) {
  app_.parse_helpers = nullptr;
  app_.waiting_body_bytes = 1;
  std::vector<std::string> list;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "/p" + std::to_string(i);
    server_.route("site.localhost", path,
                  Page::html(fixtures::html_page("Page " + std::to_string(i), {}, std::string(20000, 'w'))));
    list.push_back(url(path));
  }
  const CrawlRunContext context = scan(testing::crawl_settings(), list);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  for (int i = 0; i < 6; ++i) {
    const storage::Row row = url_row(context, url("/p" + std::to_string(i)));
    EXPECT_EQ(expect_ok(row.opt_text("title")), "Page " + std::to_string(i)) << i;
    EXPECT_EQ(expect_ok(row.i64("word_count")), 3) << i;
  }
}

TEST(WaitingBodies, BodiesPastTheBudgetWaitInFilesAndReadBackWhole) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "veldcrawl-waiting-bodies-test";
  WaitingBodies bodies(100, folder);
  auto first = bodies.keep(std::string(60, 'a'));
  auto second = bodies.keep(std::string(60, 'b'));
  auto third = bodies.keep(std::string(40, 'c'));
  EXPECT_FALSE(first->on_disk());
  EXPECT_TRUE(second->on_disk());
  EXPECT_FALSE(third->on_disk());
  EXPECT_EQ(bodies.bytes_in_memory(), 100u);
  std::string scratch;
  EXPECT_EQ(expect_ok(second->text(scratch)), std::string(60, 'b'));
  EXPECT_EQ(second->size(), 60u);
  EXPECT_EQ(expect_ok(first->text(scratch)), std::string(60, 'a'));
  first.reset();
  third.reset();
  EXPECT_EQ(bodies.bytes_in_memory(), 0u);
  // With nothing in memory a body larger than the budget is kept there: one always fits.
  auto large = bodies.keep(std::string(500, 'd'));
  EXPECT_FALSE(large->on_disk());
  // The files have no names.
  std::error_code ignored;
  EXPECT_TRUE(std::filesystem::is_empty(folder, ignored));
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace veldcrawl::crawler
