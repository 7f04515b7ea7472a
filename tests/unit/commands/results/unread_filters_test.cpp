// Pages that could not be read in the URL list's filters, the segments and the indexability status
// distribution: unknown in everything the parser finds, known in everything the fetch gave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "codecs/json_reader.hpp"
#include "commands/results/kept_figures.hpp"
#include "commands/results/scan_summary.hpp"
#include "commands/results/url_overview.hpp"
#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using codecs::UrlListQuery;
using results::build_scan_summary;
using results::compute_scan_summary_parts;
using results::ScanSummaryParts;
using results::serialize_scan_summary;
using UnreadNames = std::set<std::string>;

// Two pages read and three not read, all answering 200 at depth 1 with three inlinks. The pages
// not read store what an unread page stores: no text, no links, no resources, an indexable flag
// of 0 with the unknown status unless their fetch decided (a noindex header), and one row of the
// old kind, stored before the unknown status, that says "indexable" with 1.
class UnreadFilterPages : public UrlTableDatabase {
 protected:
  void SetUp() override {
    UrlTableDatabase::SetUp();
    add_page("s1", "/read-thin",
             {{"word_count", 50}, {"text_to_code_ratio", 0.2}, {"outlinks_count", 0}, {"title", "Thin"}, kFetch,
              kDepth, kInlinks});
    add_page("s1", "/read-noindex",
             {{"word_count", 400},
              {"text_to_code_ratio", 0.2},
              {"outlinks_count", 5},
              {"internal_outlinks_count", 4},
              {"external_outlinks_count", 1},
              {"resource_total_size", 2000},
              {"indexability_status", "noindex"},
              {"indexable", 0},
              kFetch,
              kDepth,
              kInlinks});
    add_page("s1", "/unread",
             {{"parse_skip_reason", "parse_failed"},
              {"indexability_status", "unknown"},
              {"indexable", 0},
              kFetch,
              kDepth,
              kInlinks});
    add_page("s1", "/unread-noindex-header",
             {{"parse_skip_reason", "parse_time_limit"},
              {"indexability_status", "noindex"},
              {"indexable", 0},
              kFetch,
              kDepth,
              kInlinks});
    add_page("s1", "/unread-old-row",
             {{"parse_skip_reason", "parse_memory_limit"},
              {"indexability_status", "indexable"},
              {"indexable", 1},
              kFetch,
              kDepth,
              kInlinks});
  }
  static inline const Column kFetch{"status_code", 200};
  static inline const Column kDepth{"depth", 1};
  static inline const Column kInlinks{"inlinks_count", 3};
  static inline const UnreadNames kRead{"/read-thin", "/read-noindex"};
  static inline const UnreadNames kUnread{"/unread", "/unread-noindex-header", "/unread-old-row"};
  static UnreadNames all_pages() {
    UnreadNames names = kRead;
    names.insert(kUnread.begin(), kUnread.end());
    return names;
  }

  // The pages a query's JSON lists, checked against the count the table gives with them.
  UnreadNames listed(const codecs::Json& members) {
    codecs::Json args = codecs::Json::object();
    args["query"] = members;
    args["query"]["scanId"] = "s1";
    args["query"]["limit"] = 1000;
    const UrlListQuery query = expect_ok(codecs::deserialize_url_list_query(args, "list_scan_urls", "query"));
    const results::UrlTablePage page = list(query);
    const std::vector<std::string> found = paths(page);
    EXPECT_EQ(page.total, static_cast<std::int64_t>(found.size())) << members.dump();
    return UnreadNames(found.begin(), found.end());
  }
};

TEST_F(UnreadFilterPages, FiltersOnParsedValuesLeaveUnreadPagesOutAndFetchFiltersKeepThem) {
  const struct {
    const char* name;
    codecs::Json members;
    UnreadNames expected;
  } cases[] = {
      // What the parser finds: nothing is known of a page that was not read.
      {"content thin", {{"contentBucket", "thin"}}, {"/read-thin"}},
      {"content normal", {{"contentBucket", "normal"}}, {"/read-noindex"}},
      {"resources normal", {{"resourceBucket", "normal"}}, kRead},
      {"resources heavy", {{"resourceBucket", "heavy"}}, {}},
      {"no resources", {{"maxResourceTotalSize", 0}}, {"/read-thin"}},
      {"some resources", {{"minResourceTotalSize", 0}}, kRead},
      {"no outlinks", {{"maxOutlinksCount", 0}}, {"/read-thin"}},
      {"no internal outlinks", {{"maxInternalOutlinksCount", 0}}, {"/read-thin"}},
      {"no external outlinks", {{"maxExternalOutlinksCount", 0}}, {"/read-thin"}},
      {"outlinks and depth", {{"minOutlinksCount", 0}, {"maxCrawlDepth", 1}}, kRead},
      {"not render-required", {{"renderRequired", false}}, kRead},
      {"thin content view", {{"smartViewId", "thin_content"}}, {"/read-thin"}},
      {"indexable view", {{"smartViewId", "indexable"}}, {"/read-thin"}},
      // The indexable flag: unknown unless the fetch decided (the noindex header).
      {"indexable", {{"indexable", true}}, {"/read-thin"}},
      {"not indexable", {{"indexable", false}}, {"/read-noindex", "/unread-noindex-header"}},
      {"non-indexable view", {{"smartViewId", "non_indexable"}}, {"/read-noindex", "/unread-noindex-header"}},
      {"unknown indexability", {{"indexabilityStatus", "unknown"}}, {"/unread"}},
      // The buckets' own value for the pages not read.
      {"content not read", {{"contentBucket", "not_read"}}, kUnread},
      {"resources not read", {{"resourceBucket", "not_read"}}, kUnread},
      {"content not read and a fetch filter", {{"contentBucket", "not_read"}, {"statusCode", 200}}, kUnread},
      {"content not read of one reason",
       {{"contentBucket", "not_read"}, {"parseSkipReason", "parse_failed"}},
       {"/unread"}},
      // What the fetch and the crawl gave holds for every page.
      {"status", {{"statusCode", 200}}, all_pages()},
      {"status class", {{"httpGroup", "2xx"}}, all_pages()},
      {"crawl depth", {{"maxCrawlDepth", 1}, {"minCrawlDepth", 1}}, all_pages()},
      {"inlinks", {{"minInlinksCount", 3}, {"maxInlinksCount", 3}}, all_pages()},
      {"inlinks bucket", {{"linkBucket", "normal_inlinks"}}, all_pages()},
      {"depth bucket", {{"depthBucket", "shallow"}}, all_pages()},
      {"address search", {{"search", "unread"}}, kUnread},
      {"noindex status", {{"indexabilityStatus", "noindex"}}, {"/read-noindex", "/unread-noindex-header"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.members), c.expected) << c.name;
}

// The scan summary's parts and the URL segments over a scan of read and unread pages, in two
// segments, with issues on both kinds of page.
class UnreadGroups : public ResultsDatabase {
 protected:
  void SetUp() override {
    ResultsDatabase::SetUp();
    add_scan({.id = "only",
              .status = "completed",
              .created_at = "2026-02-01T00:00:00+00:00",
              .finished_at = std::string("2026-02-01T01:00:00+00:00")});
    page("/blog/a", "indexable", 1, 1000);
    page("/blog/b", "noindex", 0, 3000);
    issue(page("/blog/u1", "unknown", 0, 0, "parse_failed"), "critical");
    page("/blog/u2", "noindex", 0, 0, "parse_time_limit");  // its header said noindex
    page("/blog/u3", "indexable", 1, 0, "parse_failed");    // an old row of a page not read
    issue(page("/docs/u", "unknown", 0, 0, "parse_memory_limit"), "warning");
    page("/docs/x", "canonicalized", 0, 500);
    // A stored resource is no HTML page, read or not.
    const std::string image =
        add_url({.scan_id = "only", .url = "https://site.localhost/logo.png", .content_type = "image/png"});
    expect_ok(db().execute("UPDATE urls SET parse_skip_reason = 'parse_failed' WHERE id = ?", {Value(image)}));
    // The summary keeps copies in the process under the rows' stamps, which name no database: each
    // fixture's pages carry update times of their own, as two databases' scans do.
    static int fixture = 0;
    expect_ok(db().execute("UPDATE urls SET updated_at = ?",
                           {Value("2026-03-01T00:00:00." + std::to_string(100000 + ++fixture) + "+00:00")}));
  }

  std::string page(const std::string& path, const std::string& status, std::int64_t indexable,
                   std::int64_t resource_size, std::optional<std::string> skip = std::nullopt) {
    const std::string id = add_url({.scan_id = "only",
                                    .url = "https://site.localhost" + path,
                                    .indexability_status = status,
                                    .indexable = indexable});
    expect_ok(db().execute("UPDATE urls SET resource_total_size = ?, parse_skip_reason = ? WHERE id = ?",
                           {Value(resource_size), skip ? Value(*skip) : Value(), Value(id)}));
    return id;
  }
  void issue(const std::string& url_id, const std::string& severity) {
    add_issue({.scan_id = "only", .url_id = url_id, .severity = severity});
  }

  static const results::SegmentSummary* find_segment(const std::vector<results::SegmentSummary>& list,
                                                     std::string_view label) {
    for (const results::SegmentSummary& s : list) {
      if (s.segment == label) return &s;
    }
    return nullptr;
  }
};

TEST_F(UnreadGroups, TheIndexabilityStatusDistributionAddsUpWithItsUnknownMember) {
  const ScanSummaryParts p = expect_ok(compute_scan_summary_parts(db(), "p1", "only"));
  const codecs::IndexabilityStatusCounts& s = p.indexability_statuses;
  EXPECT_EQ(s.indexable, 1);
  EXPECT_EQ(s.noindex, 2);
  EXPECT_EQ(s.canonicalized, 1);
  EXPECT_EQ(s.redirected, 0);
  EXPECT_EQ(s.redirect_loop, 0);
  // /blog/u1, /docs/u and the old row /blog/u3.
  EXPECT_EQ(s.unknown, 3);
  EXPECT_EQ(s.total, 7);
  EXPECT_EQ(s.indexable + s.noindex + s.canonicalized + s.redirected + s.redirect_loop + s.unknown, s.total);
  // The flag's two counts leave the same three pages out.
  EXPECT_EQ(p.indexable + p.non_indexable + s.unknown, s.total);
  // The reply names it last.
  auto summary = expect_ok(build_scan_summary(db(), "p1"));
  ASSERT_TRUE(summary.has_value());
  const std::string text = serialize_scan_summary(*summary);
  EXPECT_NE(text.find(R"("indexabilityStatusDistribution":{"indexable":1,"noindex":2,"canonicalized":1,)"
                      R"("redirected":0,"redirectLoop":0,"total":7,"unknown":3})"),
            std::string::npos)
      << text;
}

TEST_F(UnreadGroups, SummarySegmentsAndTemplatesCountUnreadPagesApart) {
  const ScanSummaryParts p = expect_ok(compute_scan_summary_parts(db(), "p1", "only"));
  ASSERT_EQ(p.segments.size(), 2u);
  // Most issues first: /blog/ has the critical one and the warning is /docs/'s; both have one.
  std::map<std::string, codecs::UrlGroupAggregate> by_name;
  for (const codecs::UrlGroupAggregate& s : p.segments) by_name[s.name] = s;
  const codecs::UrlGroupAggregate& blog = by_name.at("/blog/");
  EXPECT_EQ(blog.total_urls, 5);
  EXPECT_EQ(blog.indexable_urls, 1);  // /blog/a; not the old row /blog/u3
  EXPECT_EQ(blog.unread_urls, 3);
  EXPECT_EQ(blog.issue_count, 1);
  EXPECT_EQ(blog.critical_count, 1);
  const codecs::UrlGroupAggregate& docs = by_name.at("/docs/");
  EXPECT_EQ(docs.total_urls, 2);
  EXPECT_EQ(docs.indexable_urls, 0);
  EXPECT_EQ(docs.unread_urls, 1);
  std::int64_t template_unread = 0, template_pages = 0;
  for (const codecs::UrlGroupAggregate& t : p.page_templates) {
    template_unread += t.unread_urls;
    template_pages += t.total_urls;
  }
  EXPECT_EQ(template_unread, 4);
  EXPECT_EQ(template_pages, 7);
}

TEST_F(UnreadGroups, UrlSegmentsCountUnreadPagesApartAndAverageResourcesOverPagesRead) {
  const std::vector<results::SegmentSummary> segments = expect_ok(results::collect_url_segments(db(), "only"));
  const results::SegmentSummary* blog = find_segment(segments, "/blog/");
  const results::SegmentSummary* docs = find_segment(segments, "/docs/");
  ASSERT_NE(blog, nullptr);
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(blog->total_urls, 5);
  EXPECT_EQ(blog->unread_urls, 3);
  EXPECT_EQ(blog->indexable_urls, 1);
  // /blog/b and /blog/u2, whose header decided; /blog/u1 and /blog/u3 are neither.
  EXPECT_EQ(blog->non_indexable_urls, 2);
  // Over /blog/a and /blog/b alone: (1000 + 3000) / 2, not 4000 / 5.
  EXPECT_DOUBLE_EQ(blog->avg_resource_size, 2000.0);
  EXPECT_EQ(docs->unread_urls, 1);
  EXPECT_EQ(docs->indexable_urls, 0);
  EXPECT_EQ(docs->non_indexable_urls, 1);  // /docs/x
  EXPECT_DOUBLE_EQ(docs->avg_resource_size, 500.0);

  // A segment of pages none of which was read has no average size: null, not 0.
  page("/news/u", "unknown", 0, 0, "parse_failed");
  const std::vector<results::SegmentSummary> more = expect_ok(results::collect_url_segments(db(), "only"));
  const results::SegmentSummary* news = find_segment(more, "/news/");
  ASSERT_NE(news, nullptr);
  EXPECT_TRUE(std::isnan(news->avg_resource_size));
  EXPECT_EQ(news->indexable_urls + news->non_indexable_urls, 0);
  const std::string text = results::serialize_url_segments(more);
  EXPECT_NE(text.find(R"("segment":"/news/","urlPrefix":"/news/","totalUrls":1,"indexableUrls":0,)"
                      R"("nonIndexableUrls":0,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("avgResourceSize":null,"sitemapCoveragePercent":0,"unreadUrls":1})"), std::string::npos)
      << text;
}

// The kept figures and the statements agree on the new counts.
TEST_F(UnreadGroups, KeptFiguresHoldTheSameUnreadCountsAsTheStatements) {
  auto plain_summary = expect_ok(build_scan_summary(db(), "p1"));
  ASSERT_TRUE(plain_summary.has_value());
  const std::string plain_text = serialize_scan_summary(*plain_summary);
  const std::string plain_segments = expect_ok(results::url_segments_reply(db(), "p1"));
  expect_ok(results::keep_scan_figures(db(), "only"));
  auto row = expect_ok(db().fetch_one("SELECT COUNT(*) AS n FROM scan_figures WHERE scan_id = 'only'"));
  ASSERT_EQ(expect_ok(row.i64("n")), 3);
  auto kept_summary = expect_ok(build_scan_summary(db(), "p1"));
  ASSERT_TRUE(kept_summary.has_value());
  ASSERT_TRUE(kept_summary->kept_parts.has_value());
  EXPECT_EQ(serialize_scan_summary(*kept_summary), plain_text);
  EXPECT_EQ(expect_ok(results::url_segments_reply(db(), "p1")), plain_segments);
  EXPECT_NE(plain_text.find(R"("total":7,"unknown":3})"), std::string::npos) << plain_text;
  EXPECT_NE(plain_segments.find("\"unreadUrls\":3"), std::string::npos) << plain_segments;
}

}  // namespace
}  // namespace veldcrawl::commands::testing
