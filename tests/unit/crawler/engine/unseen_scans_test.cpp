// What a scan did not see is neither resolved nor new, crawled end to end on the fixture site: a
// crawl cancelled half-way between two full crawls of an unchanged site, a page whose body stalls
// after its headers, a crawl that fails before its analysis (and its resume), and a decision on
// one broken link of a page beside a link broken only in the next crawl.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "codecs/json_reader.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/issues/issue_list.hpp"
#include "commands/issues/status_updates.hpp"
#include "commands/results/scan_summary.hpp"
#include "engine_test_support.hpp"
#include "raw_server.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using storage::Value;
using testing::expect_ok;

class UnseenScansTest : public testing::SiteCrawlTest {
 protected:
  // The project's summary as the interface receives it.
  codecs::Json summary() {
    const auto built = expect_ok(commands::results::build_scan_summary(pool(), project_id_));
    EXPECT_TRUE(built.has_value());
    if (!built) return codecs::Json();
    return expect_ok(codecs::read_json(commands::results::serialize_scan_summary(*built)));
  }
  // A member of the summary; null when it is absent.
  static codecs::Json field(const codecs::Json& summary, const char* key) {
    return summary.is_object() && summary.contains(key) ? summary[key] : codecs::Json();
  }
  // A member of a summary's comparison or trend; null when the record or the member is absent.
  static codecs::Json member(const codecs::Json& summary, const char* record, const char* key) {
    if (!summary.contains(record) || !summary[record].is_object() || !summary[record].contains(key))
      return codecs::Json();
    return summary[record][key];
  }
  // A project on the fixture site's home page, crawled one page at a time.
  void make_site_project() {
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.concurrency = 1;
    project_id_ = make_project(url("/"), settings);
  }
  // The home page linking to /p1 .. /p<count>, each a page of its own text without links.
  void route_site(int count) {
    std::vector<std::string> links;
    for (int k = 1; k <= count; ++k) {
      const std::string path = "/p" + std::to_string(k);
      links.push_back(path);
      server_.route("site.localhost", path,
                    Page::html(fixtures::html_page("Page number " + std::to_string(k), {},
                                                   "<p>The text of page " + std::to_string(k) + ".</p>")));
    }
    server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home of the site", links)));
  }
  std::set<std::string> stored_urls(const CrawlRunContext& context) {
    std::set<std::string> urls;
    for (const auto& row : expect_ok(
             pool().fetch_all("SELECT normalized_url FROM urls WHERE scan_id = ?", {context.scan_id}))) {
      urls.insert(expect_ok(row.text("normalized_url")));
    }
    return urls;
  }
  // The issue types of the page at `target` in the scan.
  std::set<std::string> issue_types(const CrawlRunContext& context, const std::string& target) {
    std::set<std::string> types;
    for (const auto& row : expect_ok(pool().fetch_all(
             "SELECT i.issue_type FROM issues i JOIN urls u ON u.id = i.url_id WHERE i.scan_id = ? AND "
             "u.normalized_url = ?",
             {context.scan_id, url(target)}))) {
      types.insert(expect_ok(row.text("issue_type")));
    }
    return types;
  }
  void cancel_now() { expect_ok(commands::crawl::cancel_crawl(pool(), project_id_)); }
};

// A full crawl of 21 pages, then one cancelled once ten are stored, then a full one again, of a site
// that did not change: the cancelled scan resolves nothing of the eleven pages it never reached, and
// the crawl after it finds nothing new there.
TEST_F(UnseenScansTest, ACrawlCancelledHalfWayResolvesNothingItDidNotReachAndTheNextFindsNothingNew) {
  make_site_project();
  route_site(20);
  const CrawlRunContext first = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(first)), RunEnd::completed);
  ASSERT_EQ(stored_urls(first).size(), 21u);

  // Cancelled on the tenth page stored: the cancel waits at the write gate, which the crawl's open
  // group gives it at the next page boundary.
  int stored = 0;
  std::optional<std::future<void>> cancelling;
  app_.after_page_stored = [&] {
    if (++stored != 10) return;
    cancelling = std::async(std::launch::async, [this] { cancel_now(); });
    testing::await_writers_waiting(pool(), 1);
  };
  const CrawlRunContext second = make_scan(project_id_);
  EXPECT_EQ(expect_ok(run(second)), RunEnd::cancelled);
  app_.after_page_stored = nullptr;
  ASSERT_TRUE(cancelling.has_value());
  cancelling->get();
  const std::size_t reached = stored_urls(second).size();
  ASSERT_GE(reached, 10u);
  ASSERT_LT(reached, 21u);
  const std::int64_t unreached = static_cast<std::int64_t>(21 - reached);

  const codecs::Json cancelled = summary();
  EXPECT_EQ(field(cancelled, "status"), "cancelled");
  EXPECT_EQ(field(cancelled, "analysed"), true);
  EXPECT_EQ(member(cancelled, "scanComparison", "previousScanId"), first.scan_id);
  EXPECT_EQ(member(cancelled, "scanComparison", "resolvedIssues"), 0) << cancelled.dump();
  EXPECT_EQ(member(cancelled, "scanComparison", "newIssues"), 0) << cancelled.dump();
  EXPECT_GT(member(cancelled, "scanComparison", "persistingIssues"), 0);
  EXPECT_EQ(member(cancelled, "scanComparison", "unseenUrlsLeftOut"), unreached);
  EXPECT_EQ(member(cancelled, "scanComparison", "scanIncomplete"), true);
  EXPECT_EQ(member(cancelled, "scanTrend", "issueTotalDelta"), 0);
  EXPECT_EQ(member(cancelled, "scanTrend", "healthScoreDelta"), 0);

  const CrawlRunContext third = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(third)), RunEnd::completed);
  const codecs::Json again = summary();
  EXPECT_EQ(member(again, "scanComparison", "previousScanId"), second.scan_id);
  EXPECT_EQ(member(again, "scanComparison", "newIssues"), 0) << again.dump();
  EXPECT_EQ(member(again, "scanComparison", "resolvedIssues"), 0) << again.dump();
  EXPECT_EQ(member(again, "scanComparison", "unseenUrlsLeftOut"), unreached);
  EXPECT_EQ(member(again, "scanTrend", "issueTotalDelta"), 0);
  EXPECT_EQ(field(member(again, "scanComparison", "urlChanges"), "changedUrls"), 0);
}

// A page answers 200 and stalls after a part of its body in the second crawl, until the request
// times out: it is stored unread with its status and error, judged for its fetch alone, counted
// among the unread pages, and its title and content findings of the first crawl are not taken for
// gone.
TEST_F(UnseenScansTest, APageWhoseBodyStallsAfterItsHeadersIsUnreadAndNotComparedByItsContent) {
  make_site_project();
  Page slow = Page::html(fixtures::html_page("A slow page of the site", {}, "<p>Slow but complete.</p>"));
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home of the site", {"/a", "/slow"})));
  server_.route("site.localhost", "/a", Page::html(fixtures::html_page("Page a of the site", {})));
  server_.route("site.localhost", "/slow", slow);
  const CrawlRunContext first = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(first)), RunEnd::completed);
  ASSERT_TRUE(issue_types(first, "/slow").contains("missing_meta_description"));

  slow.body_breaks_after = 40;
  slow.body_stalls = true;
  server_.route("site.localhost", "/slow", slow);
  const CrawlRunContext second = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(second)), RunEnd::completed);

  const storage::Row row = url_row(second, url("/slow"));
  EXPECT_EQ(expect_ok(row.opt_i64("status_code")), 200);
  EXPECT_EQ(expect_ok(row.opt_text("parse_skip_reason")), "body_incomplete");
  EXPECT_EQ(expect_ok(row.opt_text("error")),
            "request or response body error for url (" + url("/slow") + "): operation timed out");
  EXPECT_EQ(expect_ok(row.text("indexability_status")), "unknown");
  const std::set<std::string> types = issue_types(second, "/slow");
  EXPECT_TRUE(types.contains("timeout_error"));
  for (const std::string& type : types) EXPECT_TRUE(analyzer::is_fetch_level_issue_type(type)) << type;

  const codecs::Json now = summary();
  EXPECT_EQ(field(now, "unreadPages"), codecs::read_json(R"([{"reason":"body_incomplete","count":1}])").value());
  const codecs::Json changes = member(now, "scanComparison", "urlChanges");
  EXPECT_EQ(field(changes, "titleChanges"), 0) << now.dump();
  EXPECT_EQ(field(changes, "statusCodeChanges"), 0);
  EXPECT_EQ(member(now, "scanComparison", "resolvedIssues"), 0) << now.dump();
  // New: its time-out, and the home page's link to a URL whose fetch failed.
  EXPECT_EQ(member(now, "scanComparison", "newIssues"), 2) << now.dump();
  EXPECT_TRUE(issue_types(second, "/").contains("broken_internal_link"));
  EXPECT_EQ(member(now, "scanComparison", "unreadUrlsLeftOut"), 1);
}

// Each way a body fails to arrive after its 200 headers, as libcurl reports it: a stall until the
// request times out (CURLE_OPERATION_TIMEDOUT), a Content-Length never reached and a chunked body
// without its last chunk (CURLE_PARTIAL_FILE), a connection reset mid-body (CURLE_RECV_ERROR). Each
// page is stored unread with its status, its fetch's error and the reason of its own, judged for
// its fetch alone; the crawl counts it and goes on, and the summary counts it among the unread pages.
TEST_F(UnseenScansTest, EveryBodyThatDoesNotArriveWholeIsStoredUnreadWithItsError) {
  const std::string html =
      fixtures::html_page("A page that breaks off", {}, "<p>" + std::string(400, 'x') + "</p>");
  Page stalls = Page::html(html);
  stalls.body_breaks_after = 50;
  stalls.body_stalls = true;
  Page cut = Page::html(html);
  cut.body_breaks_after = 50;
  server_.route("site.localhost", "/stalls", stalls);
  server_.route("site.localhost", "/cut", cut);
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home of the site", {})));
  fixtures::RawServer chunked(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n<html>\r\n");
  fixtures::RawServer reset(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4000\r\n\r\n<html>",
      fixtures::RawServer::After::reset);
  ASSERT_TRUE(chunked.start());
  ASSERT_TRUE(reset.start());
  struct Case {
    std::string url;
    std::string error;
    const char* finding;
  };
  const std::string body_error = "request or response body error for url (";
  const std::vector<Case> cases = {
      {url("/stalls"), body_error + url("/stalls") + "): operation timed out", "timeout_error"},
      {url("/cut"), body_error + url("/cut") + ")", "network_error"},
      {chunked.url("site.localhost", "/chunked"),
       body_error + chunked.url("site.localhost", "/chunked") + ")", "network_error"},
      {reset.url("site.localhost", "/reset"), body_error + reset.url("site.localhost", "/reset") + ")",
       "network_error"},
  };
  std::vector<std::string> list{url("/")};
  for (const Case& c : cases) list.push_back(c.url);
  const CrawlRunContext context = scan(testing::crawl_settings(), list);
  ASSERT_EQ(expect_ok(run(context)), RunEnd::completed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const storage::Row row = url_row(context, c.url);
    EXPECT_EQ(expect_ok(row.opt_i64("status_code")), 200);
    EXPECT_EQ(expect_ok(row.opt_text("error")), c.error);
    EXPECT_EQ(expect_ok(row.opt_text("parse_skip_reason")), "body_incomplete");
    EXPECT_EQ(expect_ok(row.opt_text("title")), std::nullopt);
    std::set<std::string> types;
    for (const auto& issue : expect_ok(pool().fetch_all(
             "SELECT i.issue_type FROM issues i JOIN urls u ON u.id = i.url_id WHERE u.scan_id = ? AND "
             "u.normalized_url = ?",
             {context.scan_id, c.url}))) {
      types.insert(expect_ok(issue.text("issue_type")));
    }
    EXPECT_TRUE(types.contains(c.finding));
    for (const std::string& type : types) EXPECT_TRUE(analyzer::is_fetch_level_issue_type(type)) << type;
  }
  EXPECT_EQ(
      scalar("SELECT count AS v FROM crawl_diagnostics WHERE scan_id = ? AND reason = 'body_incomplete'",
             context.scan_id),
      4);
  const codecs::Json now = summary();
  EXPECT_EQ(field(now, "unreadPages"), codecs::read_json(R"([{"reason":"body_incomplete","count":4}])").value());
  int logged = 0;
  for (const std::string& event : logged_events()) logged += event == "page body did not arrive" ? 1 : 0;
  EXPECT_EQ(logged, 4);
  chunked.stop();
  reset.stop();
}

// The database refuses the second crawl's findings: the crawl fails at its analysis. That scan has
// no score and is compared with nothing, its issue list says it was not analysed, and once resumed
// it finishes as a completed, analysed scan compared with the first.
TEST_F(UnseenScansTest, ACrawlFailedBeforeItsAnalysisHasNoScoreAndIsNotComparedUntilResumed) {
  make_site_project();
  route_site(3);
  const CrawlRunContext first = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(first)), RunEnd::completed);

  expect_ok(pool().execute_script(
      "CREATE TRIGGER refuse_findings BEFORE INSERT ON issues BEGIN SELECT RAISE(ABORT, 'database or disk is "
      "full'); END"));
  const CrawlRunContext second = make_scan(project_id_);
  run_crawl(app_, pool(), second);
  ASSERT_EQ(scan_text(second, "status"), "failed");
  EXPECT_EQ(scan_text(second, "error"), "error returned from database: database or disk is full");

  const codecs::Json failed = summary();
  EXPECT_EQ(field(failed, "id"), second.scan_id);
  EXPECT_EQ(field(failed, "analysed"), false);
  EXPECT_TRUE(field(failed, "scanComparison").is_null()) << failed.dump();
  EXPECT_TRUE(field(failed, "scanTrend").is_null()) << failed.dump();
  const codecs::Json list = expect_ok(codecs::read_json(commands::issues::serialize_issue_list_page(
      expect_ok(commands::issues::query_issue_list(pool(), {.scan_id = second.scan_id})))));
  EXPECT_EQ(field(list, "items"), codecs::Json::array());
  EXPECT_EQ(field(list, "scanAnalysed"), false) << list.dump();

  expect_ok(pool().execute_script("DROP TRIGGER refuse_findings"));
  const auto resumed = expect_ok(commands::crawl::resume_latest_scan(pool(), project_id_));
  ASSERT_TRUE(resumed.context.has_value());
  EXPECT_EQ(resumed.context->scan_id, second.scan_id);
  run_crawl(app_, pool(), *resumed.context);
  EXPECT_EQ(scan_text(second, "status"), "completed");
  const codecs::Json finished = summary();
  EXPECT_EQ(field(finished, "analysed"), true);
  EXPECT_EQ(member(finished, "scanComparison", "previousScanId"), first.scan_id);
  EXPECT_EQ(member(finished, "scanComparison", "newIssues"), 0) << finished.dump();
  EXPECT_EQ(member(finished, "scanComparison", "resolvedIssues"), 0) << finished.dump();
  EXPECT_EQ(member(finished, "scanTrend", "healthScoreDelta"), 0);
}

// The home page's broken link to /blad-serwera is marked fixed with a note. The next crawl finds it
// broken again, and a link broken only now: the decision stays with the first, the new finding is
// open.
TEST_F(UnseenScansTest, AFixedBrokenLinkLeavesANewBrokenLinkOfThePageOpen) {
  make_site_project();
  const std::string old_target = "/blad-serwera";
  const std::string new_target = "/aktualnosci/sesja-rady-miasta-9";
  server_.route("site.localhost", "/",
                Page::html(fixtures::html_page("Home of the town hall", {old_target})));
  const CrawlRunContext first = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(first)), RunEnd::completed);
  const auto link_issue = [&](const CrawlRunContext& context, const std::string& target) {
    for (const auto& row : expect_ok(pool().fetch_all(
             "SELECT id, evidence_json FROM issues WHERE scan_id = ? AND issue_type = 'broken_internal_link'",
             {context.scan_id}))) {
      const codecs::Json evidence = expect_ok(codecs::read_json(expect_ok(row.text("evidence_json"))));
      if (evidence.value("targetUrl", "") == url(target)) return expect_ok(row.text("id"));
    }
    ADD_FAILURE() << "no broken link to " << target;
    return std::string();
  };
  const std::string fixed = link_issue(first, old_target);
  expect_ok(commands::issues::update_issue_status(pool(), {fixed, "fixed"}));
  expect_ok(commands::issues::update_issue_note(pool(), {fixed, "Repaired by the editor"}));

  server_.route("site.localhost", "/",
                Page::html(fixtures::html_page("Home of the town hall", {old_target, new_target})));
  const CrawlRunContext second = make_scan(project_id_);
  ASSERT_EQ(expect_ok(run(second)), RunEnd::completed);
  const auto decision = [&](const std::string& id) {
    const storage::Row row =
        expect_ok(pool().fetch_one("SELECT issue_status, issue_note FROM issues WHERE id = ?", {Value(id)}));
    return std::make_pair(expect_ok(row.text("issue_status")), expect_ok(row.opt_text("issue_note")));
  };
  EXPECT_EQ(decision(link_issue(second, old_target)),
            std::make_pair(std::string("fixed"), std::optional<std::string>("Repaired by the editor")));
  EXPECT_EQ(decision(link_issue(second, new_target)),
            std::make_pair(std::string("open"), std::optional<std::string>()));
}

}  // namespace
}  // namespace veldcrawl::crawler
