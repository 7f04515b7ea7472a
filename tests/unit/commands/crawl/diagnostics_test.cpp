// The crawl diagnostics reply: its order, its sample lists, damaged rows.
#include "commands/crawl/diagnostics.hpp"

#include <gtest/gtest.h>

#include "crawl_commands_test_support.hpp"
#include "crawler/diagnostics.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using testing::CrawlCommandsTest;
using testing::expect_ok;

// Checks the JSON text that get_crawl_diagnostics builds from the stored skip reasons of one scan.
// Each test starts with a fresh scan; rows come either straight from SQL, which allows damaged
// samples, or through the crawler's own tally and writer. Replies are compared as exact text where
// order and format matter, and are parsed where only certain fields do.
class DiagnosticsTest : public CrawlCommandsTest {
 protected:
  void SetUp() override {
    CrawlCommandsTest::SetUp();
    scan_id_ = make_scan(project()).scan_id;
  }
  void row(const std::string& reason, std::int64_t count, const std::string& samples) {
    expect_ok(
        pool().execute("INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) "
                       "VALUES (?, ?, ?, ?, 'x')",
                       {scan_id_, reason, count, samples}));
  }
  std::string scan_id_;
};

TEST_F(DiagnosticsTest, NoRowsAnswerAnEmptyArray) {
  EXPECT_EQ(expect_ok(get_crawl_diagnostics(pool(), scan_id_)), "[]");
  EXPECT_EQ(expect_ok(get_crawl_diagnostics(pool(), "no-such-scan")), "[]");
}

TEST_F(DiagnosticsTest, OrderedByCountThenReasonWithEveryRow) {
  // Three reasons tie on a count of 2 and go in out of alphabetical order, so neither insertion
  // order nor count alone gives the expected reply.
  row("robots_disallowed", 2, R"(["https://example.com/r"])");
  row("asset_url_skipped", 9, "[]");
  // The extra spaces show that the samples are parsed and written out again, not pasted into the
  // reply.
  row("invalid_url", 2, R"( ["a", "b"] )");
  row("non_http_scheme", 2, R"(["mailto:x"])");
  EXPECT_EQ(expect_ok(get_crawl_diagnostics(pool(), scan_id_)),
            R"([{"reason":"asset_url_skipped","count":9,"sampleUrls":[]},)"
            R"({"reason":"invalid_url","count":2,"sampleUrls":["a","b"]},)"
            R"({"reason":"non_http_scheme","count":2,"sampleUrls":["mailto:x"]},)"
            R"({"reason":"robots_disallowed","count":2,"sampleUrls":["https://example.com/r"]}])");
}

TEST_F(DiagnosticsTest, UnreadableSampleListsAnswerEmptyLists) {
  // Covers broken syntax as well as valid JSON of the wrong shape. One number among the strings is
  // enough to drop the whole list.
  const char* const damaged[] = {"not json", R"(["a"] trailing)", R"({"a":1})", R"(["a",1])", "\"a\"", ""};
  std::int64_t count = 100;
  for (const char* samples : damaged) {
    row("reason_" + std::to_string(count), count, samples);
    --count;
  }
  auto reply = expect_ok(codecs::read_json(expect_ok(get_crawl_diagnostics(pool(), scan_id_))));
  // A damaged list costs a row its samples only: the row itself is still answered.
  ASSERT_EQ(reply.size(), std::size(damaged));
  for (const auto& entry : reply) {
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["sampleUrls"], codecs::Json::array());
  }
}

TEST_F(DiagnosticsTest, TheCrawlsTallyIsAnsweredWithAtMostFiveSamples) {
  crawler::SkipReasonTally tally;
  // All eight skips are counted, but only five URLs are kept as samples, beginning with the first
  // one recorded, f0.
  for (int i = 0; i < 8; ++i) {
    crawler::record_skip_reason(tally, "asset_url_skipped",
                                "https://example.com/f" + std::to_string(i) + ".pdf");
  }
  crawler::record_skip_reason(tally, "non_http_scheme", "mailto:a@example.com");
  expect_ok(crawler::write_crawl_diagnostics(pool(), scan_id_, tally));
  auto reply = expect_ok(codecs::read_json(expect_ok(get_crawl_diagnostics(pool(), scan_id_))));
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0]["reason"], "asset_url_skipped");
  EXPECT_EQ(reply[0]["count"], 8);
  EXPECT_EQ(reply[0]["sampleUrls"].size(), 5u);
  EXPECT_EQ(reply[0]["sampleUrls"][0], "https://example.com/f0.pdf");
  EXPECT_EQ(reply[1]["sampleUrls"], codecs::Json::array({"mailto:a@example.com"}));
}

}  // namespace
}  // namespace veldcrawl::commands::crawl
