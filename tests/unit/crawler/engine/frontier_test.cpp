/*
 * Drives URL admission and the crawl queue against a test database. A candidate offered through
 * enqueue_url or enqueue_urls either becomes a queued row of crawl_frontier or adds to a tally
 * under the reason it was refused. claim_frontier_batch then takes rows out of the queued state,
 * and mark_frontier_done finishes them or requeue_in_progress_entries puts them back. The tests
 * share a scan context and a robots book from the fixture, and several change the context after
 * building their rules, so statement order matters.
 */
#include "crawler/frontier.hpp"

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

using testing::EngineDatabaseTest;
using testing::expect_ok;

class FrontierTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    context_ = make_scan(make_project("https://site.localhost/"));
    context_.crawl_depth = 2;
    context_.exclude_patterns = {"/private"};
    context_.include_patterns = {};
    OriginRobots site;
    site.access = RobotsAccess::ruled;
    site.rules = parse_robots_txt("User-agent: *\nDisallow: /blocked\n");
    robots_.add(base::Url::parse("https://site.localhost/", nullptr).value(), std::move(site));
  }

  // The default depth of 1 lies within the limit of 2, so a test that isn't about depth can't be
  // refused for it. The candidate starts without a sitemap source; tests that need one set it
  // afterwards.
  Candidate candidate(const std::string& url, std::int64_t depth = 1) {
    return Candidate{base::Url::parse(url, nullptr).value(), depth, std::nullopt, "external_host"};
  }

  // Sorted by URL text, not by queue order, so expected lists are written alphabetically. Rows
  // claimed or done are left out, which lets a test see what a claim took.
  std::vector<std::string> queued_urls() {
    auto rows =
        expect_ok(pool().fetch_all("SELECT normalized_url FROM crawl_frontier WHERE scan_id = ? AND state = "
                                   "'queued' ORDER BY normalized_url",
                                   {context_.scan_id}));
    return expect_ok(storage::column_texts(rows, "normalized_url"));
  }

  CrawlRunContext context_;
  RobotsBook robots_;
};

// The cases run in sequence against one scan, so a later case can depend on a row an earlier one
// stored.
TEST_F(FrontierTest, AdmissionRefusesInOrderAndCountsEachReason) {
  context_.respect_robots_txt = true;
  const AdmissionRules rules{context_, "site.localhost", CrawlScope::host_with_www, robots_};
  struct Case {
    std::string url;
    std::int64_t depth;
    std::string reason;  // empty: admitted
  };
  // Depth 2 equals the limit and passes, while 3 is refused. The last two cases belong together:
  // ?b=2&a=1#frag normalizes to ?a=1&b=2, with the query sorted and the fragment dropped, so the
  // second spelling is a duplicate of the first.
  const std::vector<Case> cases = {
      {"mailto:a@b.c", 1, "non_http_scheme"},
      {"https://other.localhost/x", 1, "external_host"},
      {"https://site.localhost/private/page", 1, "excluded_by_pattern"},
      {"https://site.localhost/deep", 3, "depth_limit"},
      {"https://site.localhost/edge", 2, ""},
      {"https://site.localhost/file.pdf", 1, "asset_url_skipped"},
      {"https://site.localhost/blocked/x", 1, "robots_disallowed"},
      {"https://www.site.localhost/ok?b=2&a=1#frag", 1, ""},
      {"https://www.site.localhost/ok?a=1&b=2", 1, "duplicate"},
  };
  SkipReasonTally tally;
  for (const auto& c : cases) {
    const bool admitted = expect_ok(enqueue_url(pool(), rules, tally, candidate(c.url, c.depth)));
    EXPECT_EQ(admitted, c.reason.empty()) << c.url;
    if (!c.reason.empty()) {
      EXPECT_TRUE(tally.contains(c.reason)) << c.url;
    }
  }
  EXPECT_EQ(queued_urls(), (std::vector<std::string>{"https://site.localhost/edge",
                                                     "https://www.site.localhost/ok?a=1&b=2"}));
  // A refused scheme is counted but keeps no sample URL, whereas a duplicate keeps its normalized
  // URL.
  EXPECT_TRUE(tally.at("non_http_scheme").samples.empty());
  EXPECT_EQ(tally.at("duplicate").samples, std::vector<std::string>{"https://www.site.localhost/ok?a=1&b=2"});
  // Refused candidates leave no row behind: nine were offered and two are counted.
  EXPECT_EQ(expect_ok(count_frontier_entries(pool(), context_.scan_id)), 2);
}

TEST_F(FrontierTest, RobotsRulesAndSitemapOnlyModeFollowTheSettings) {
  const AdmissionRules rules{context_, "site.localhost", CrawlScope::host_with_www, robots_};
  SkipReasonTally tally;
  // Changed after the rules were built: the expectations below hold only if the rules refer to
  // context_ instead of keeping a copy of it.
  context_.respect_robots_txt = false;
  EXPECT_TRUE(expect_ok(enqueue_url(pool(), rules, tally, candidate("https://site.localhost/blocked/a"))));
  // From here a candidate needs a sitemap source. The plain link is refused under its own reason,
  // and the same kind of URL with a source is admitted.
  context_.crawl_from_sitemap_only = true;
  EXPECT_FALSE(expect_ok(enqueue_url(pool(), rules, tally, candidate("https://site.localhost/link"))));
  EXPECT_EQ(tally.at("not_in_sitemap_crawl_mode").count, 1u);
  Candidate listed = candidate("https://site.localhost/listed");
  listed.sitemap_source = "https://site.localhost/sitemap.xml";
  EXPECT_TRUE(expect_ok(enqueue_url(pool(), rules, tally, listed)));
}

// A duplicate offer adds no row, but its sitemap is still recorded on the frontier row or the
// stored page that already holds the URL.
TEST_F(FrontierTest, ASitemapMarksTheUrlItMeetsInTheScan) {
  const AdmissionRules rules{context_, "site.localhost", CrawlScope::host_with_www, robots_};
  const std::string queued = "https://site.localhost/";
  const std::string stored = "https://site.localhost/stored";
  const std::string first_map = "https://site.localhost/sitemap.xml";
  const auto listed = [&](const std::string& url, const std::string& sitemap) {
    Candidate offered = candidate(url, 1);
    offered.sitemap_source = sitemap;
    return offered;
  };
  // The start URL, seeded before the sitemaps are read; a page stored already (a scan continued
  // after its sitemap step was left unfinished).
  EXPECT_TRUE(expect_ok(insert_frontier_entry(pool(), context_.scan_id, queued, queued, 0, std::nullopt)));
  EXPECT_TRUE(expect_ok(insert_frontier_entry(pool(), context_.scan_id, stored, stored, 1, std::nullopt)));
  // Being done keeps this row out of the claim below, which must return the start URL alone.
  expect_ok(mark_frontier_done(pool(), context_.scan_id, stored));
  storage::UrlRecord page;
  page.scan_id = context_.scan_id;
  page.url = stored;
  page.normalized_url = stored;
  const std::string page_id = expect_ok(storage::upsert_url_record(pool(), page));

  SkipReasonTally tally;
  EXPECT_FALSE(expect_ok(enqueue_url(pool(), rules, tally, listed(queued, first_map))));
  // The stored page goes through the batch call and the start URL through the single one, so both
  // paths are checked for marking duplicates.
  const std::vector<Candidate> batch = {listed(stored, first_map)};
  EXPECT_EQ(expect_ok(enqueue_urls(pool(), rules, tally, batch)), 0);
  EXPECT_EQ(tally.at("duplicate").count, 2u);
  // A second sitemap naming them keeps the first as their source.
  EXPECT_FALSE(
      expect_ok(enqueue_url(pool(), rules, tally, listed(queued, "https://site.localhost/other.xml"))));
  EXPECT_FALSE(
      expect_ok(enqueue_url(pool(), rules, tally, listed(stored, "https://site.localhost/other.xml"))));

  // The limit is 5 but one row is still queued. It keeps depth 0 although the sitemap offered it
  // at depth 1; only the source was filled in.
  auto claimed = expect_ok(claim_frontier_batch(pool(), context_.scan_id, 5));
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].url.href(), queued);
  EXPECT_EQ(claimed[0].depth, 0);
  EXPECT_EQ(claimed[0].sitemap_source, first_map);

  // Reads the row anew on each call, so the checks after the second upsert don't see old values.
  const auto stored_row = [&] {
    return expect_ok(
        pool().fetch_one("SELECT id, found_in_sitemap, sitemap_source FROM urls WHERE id = ?", {page_id}));
  };
  EXPECT_EQ(expect_ok(stored_row().i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(stored_row().opt_text("sitemap_source")), first_map);
  // The page fetched again, from a frontier row without a source, keeps the mark.
  EXPECT_EQ(expect_ok(storage::upsert_url_record(pool(), page)), page_id);
  EXPECT_EQ(expect_ok(stored_row().i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(stored_row().opt_text("sitemap_source")), first_map);
}

// i % 100 gives p0 to p99 and then p0 to p49 again: 100 distinct URLs and 50 repeats within the
// same call. The first repeat is p0, which is why it leads the samples.
TEST_F(FrontierTest, BatchedAdmissionMatchesOneByOne) {
  const AdmissionRules rules{context_, "site.localhost", CrawlScope::host_with_www, robots_};
  std::vector<Candidate> candidates;
  for (int i = 0; i < 150; ++i)
    candidates.push_back(candidate("https://site.localhost/p" + std::to_string(i % 100)));
  candidates.push_back(candidate("https://other.localhost/x"));
  SkipReasonTally batched;
  EXPECT_EQ(expect_ok(enqueue_urls(pool(), rules, batched, candidates)), 100);
  EXPECT_EQ(batched.at("duplicate").count, 50u);
  EXPECT_EQ(batched.at("external_host").count, 1u);
  EXPECT_EQ(batched.at("duplicate").samples.front(), "https://site.localhost/p0");
  // A second offer of the same list adds nothing.
  SkipReasonTally again;
  // Now all 150 site URLs are duplicates, 100 of them stored before and 50 also repeated in the
  // list. The external URL is refused for its host, so it isn't among them.
  EXPECT_EQ(expect_ok(enqueue_urls(pool(), rules, again, candidates)), 0);
  EXPECT_EQ(again.at("duplicate").count, 150u);
  EXPECT_EQ(expect_ok(count_frontier_entries(pool(), context_.scan_id)), 100);
}

TEST_F(FrontierTest, ClaimsByDepthThenAgeAndRequeues) {
  // Inserted out of depth order, so insertion order alone would give d2 first. d1 and d1b share a
  // depth and are told apart by age.
  for (const auto& [url, depth] :
       std::vector<std::pair<std::string, int>>{{"https://site.localhost/d2", 2},
                                                {"https://site.localhost/d0", 0},
                                                {"https://site.localhost/d1", 1},
                                                {"https://site.localhost/d1b", 1}}) {
    EXPECT_TRUE(expect_ok(insert_frontier_entry(pool(), context_.scan_id, url, url, depth, std::nullopt)));
  }
  // Offering d0 again at depth 5 returns false and leaves its depth at 0; otherwise it wouldn't
  // lead the claim below.
  EXPECT_FALSE(expect_ok(insert_frontier_entry(pool(), context_.scan_id, "https://site.localhost/d0",
                                               "https://site.localhost/d0", 5, std::nullopt)));
  auto batch = expect_ok(claim_frontier_batch(pool(), context_.scan_id, 3));
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0].url.href(), "https://site.localhost/d0");
  EXPECT_EQ(batch[1].url.href(), "https://site.localhost/d1");
  EXPECT_EQ(batch[2].url.href(), "https://site.localhost/d1b");
  EXPECT_EQ(queued_urls(), std::vector<std::string>{"https://site.localhost/d2"});

  expect_ok(mark_frontier_done(pool(), context_.scan_id, "https://site.localhost/d0"));
  // Marking a URL that has no row is not an error and changes nothing.
  expect_ok(mark_frontier_done(pool(), context_.scan_id, "https://site.localhost/never-queued"));
  // Returns d1 and d1b, claimed but not done. d0 stays done, and d2 never left the queue.
  expect_ok(requeue_in_progress_entries(pool(), context_.scan_id));
  EXPECT_EQ(queued_urls(),
            (std::vector<std::string>{"https://site.localhost/d1", "https://site.localhost/d1b",
                                      "https://site.localhost/d2"}));
}

// A list queued in one statement shares its stamp and depth: the claims hand it out in the list's
// order, batch after batch, whatever the order of the rows' ids, and a row requeued keeps its place.
TEST_F(FrontierTest, ClaimsHandOutRowsQueuedTogetherInTheirOrder) {
  const AdmissionRules rules{context_, "site.localhost", CrawlScope::host_with_www, robots_};
  std::vector<Candidate> candidates;
  std::vector<std::string> list;
  // Names that sort neither as queued nor as their ids would.
  for (const char* name : {"m", "c", "x", "a", "q", "k", "z", "b", "t", "e", "h", "o"}) {
    list.push_back(std::string("https://site.localhost/") + name);
    candidates.push_back(candidate(list.back(), 0));
  }
  SkipReasonTally tally;
  ASSERT_EQ(expect_ok(enqueue_urls(pool(), rules, tally, candidates)), 12);
  // Checks the premise of the test: with a single stamp for all 12 rows, age can't decide the
  // order, so something else must keep the list's order.
  ASSERT_EQ(expect_ok(expect_ok(pool().fetch_one("SELECT COUNT(DISTINCT created_at) AS n FROM crawl_frontier "
                                                 "WHERE scan_id = ?",
                                                 {context_.scan_id}))
                          .i64("n")),
            1);
  // Each call changes state: the rows it returns are no longer queued, so the next call continues
  // after them.
  const auto claim = [&](std::int64_t limit) {
    std::vector<std::string> urls;
    for (const auto& entry : expect_ok(claim_frontier_batch(pool(), context_.scan_id, limit)))
      urls.push_back(entry.url.href());
    return urls;
  };
  EXPECT_EQ(claim(5), std::vector<std::string>(list.begin(), list.begin() + 5));
  EXPECT_EQ(claim(5), std::vector<std::string>(list.begin() + 5, list.begin() + 10));
  // The second batch goes back to the queue unstored: it is handed out again before the rest.
  for (int i = 0; i < 5; ++i) expect_ok(mark_frontier_done(pool(), context_.scan_id, list[i]));
  expect_ok(requeue_in_progress_entries(pool(), context_.scan_id));
  // Five requeued rows, list positions 5 to 9, plus the two never claimed, 10 and 11, make seven.
  EXPECT_EQ(claim(7), std::vector<std::string>(list.begin() + 5, list.end()));
}

// insert_frontier_entry stores the text without parsing it, so the bad URL comes to light at the
// claim, which reports an error instead of skipping the row.
TEST_F(FrontierTest, AStoredUrlThatDoesNotParseFailsTheClaim) {
  expect_ok(insert_frontier_entry(pool(), context_.scan_id, "not a url", "not a url", 0, std::nullopt));
  auto claimed = claim_frontier_batch(pool(), context_.scan_id, 5);
  ASSERT_FALSE(claimed.ok());
  EXPECT_FALSE(claimed.error().empty());
}

}  // namespace
}  // namespace veldcrawl::crawler
