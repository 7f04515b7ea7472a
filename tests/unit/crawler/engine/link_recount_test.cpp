// The link recount of a scan: the four counts of every page from its links rows, written in
// chunks that let another writer in between.
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "crawler/recompute_link_counts.hpp"
#include "engine_test_support.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

using testing::EngineDatabaseTest;
using testing::expect_ok;

class LinkRecountTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    context_ = make_scan(make_project("https://site.localhost/"));
  }

  std::string add_page(const std::string& path) {
    storage::UrlRecord record;
    record.scan_id = context_.scan_id;
    record.url = "https://site.localhost" + path;
    record.normalized_url = record.url;
    return expect_ok(storage::upsert_url_record(pool(), record));
  }
  void add_links(const std::string& url_id, const std::vector<std::string>& internal,
                 const std::vector<std::string>& external = {}) {
    std::vector<storage::LinkRow> rows;
    const auto add = [&rows](const std::string& target, const char* type) {
      storage::LinkRow row;
      row.target_url = target;
      row.normalized_target_url = target;
      row.link_type = type;
      rows.push_back(row);
    };
    for (const auto& path : internal) add("https://site.localhost" + path, "internal");
    for (const auto& url : external) add(url, "external");
    expect_ok(storage::replace_links(pool(), {context_.scan_id, url_id}, rows));
  }
  std::int64_t count(const std::string& sql, std::optional<std::string> id = std::nullopt) {
    std::vector<storage::Value> params;
    if (id) params.emplace_back(*id);
    return expect_ok(expect_ok(pool().fetch_one(sql, params)).i64("n"));
  }

  CrawlApp app_;
  CrawlRunContext context_;
};

TEST_F(LinkRecountTest, ChangedCountsAreWrittenInChunksThatLetAnotherWriterIn) {
  const std::string home = add_page("/");
  std::vector<std::string> pages;
  for (const char* path : {"/a", "/b", "/c", "/d"}) pages.push_back(add_page(path));
  add_links(home, {"/a", "/b", "/c", "/d"}, {"https://elsewhere.invalid/"});
  add_links(pages[0], {"/"});
  // The note counts the pages whose counts it finds written.
  testing::ChunkWatch watch(
      pool(), context_.scan_id,
      "SELECT COUNT(*) AS n FROM urls WHERE scan_id = ? AND inlinks_count + outlinks_count > 0");
  watch.watch(app_);
  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  // Five pages changed, in chunks of 2, 2 and 1.
  EXPECT_EQ(watch.chunks, 3);
  EXPECT_EQ(watch.notes_in_second_chunk, 1);
  EXPECT_EQ(watch.seen(), 2);  // it saw the first chunk and no more

  const std::string counts =
      "SELECT inlinks_count * 1000 + outlinks_count * 100 + internal_outlinks_count * 10 + "
      "external_outlinks_count AS n FROM urls WHERE id = ?";
  EXPECT_EQ(count(counts, home), 1 * 1000 + 5 * 100 + 4 * 10 + 1);
  EXPECT_EQ(count(counts, pages[0]), 1 * 1000 + 1 * 100 + 1 * 10);
  for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(count(counts, pages[i]), 1 * 1000) << i;

  // Nothing changed since: no chunk is written.
  watch.chunks = 0;
  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  EXPECT_EQ(watch.chunks, 0);

  // One new link changes one page's counts and its target's: one chunk of two rows.
  add_links(pages[1], {"/c"});
  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  EXPECT_EQ(watch.chunks, 1);
  EXPECT_EQ(count(counts, pages[1]), 1 * 1000 + 1 * 100 + 1 * 10);
  EXPECT_EQ(count(counts, pages[2]), 2 * 1000);
}

TEST_F(LinkRecountTest, AStopEndsTheRecountBetweenChunksAndTheNextRecountWritesTheRest) {
  const std::string home = add_page("/");
  for (const char* path : {"/a", "/b", "/c", "/d"}) add_page(path);
  add_links(home, {"/a", "/b", "/c", "/d"});
  const std::string written = "SELECT COUNT(*) AS n FROM urls WHERE scan_id = ? AND inlinks_count + outlinks_count > 0";
  std::stop_source stop;
  int chunks = 0;
  app_.rollup_chunk_rows = 2;
  app_.during_rollup_chunk = [&] {
    if (++chunks == 1) stop.request_stop();
  };
  auto stopped = recompute_link_counts(app_, pool(), context_.scan_id, stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), kLinkRecountStopped);
  // The first chunk stays written, and no other.
  EXPECT_EQ(chunks, 1);
  EXPECT_EQ(count(written, context_.scan_id), 2);

  // Stopped before it wrote anything: nothing is written.
  const std::string late = add_page("/e");
  add_links(late, {"/"});
  std::stop_source stopped_first;
  stopped_first.request_stop();
  chunks = 0;
  EXPECT_FALSE(recompute_link_counts(app_, pool(), context_.scan_id, stopped_first.get_token()).ok());
  EXPECT_EQ(chunks, 0);

  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  EXPECT_EQ(count(written, context_.scan_id), 6);
}

}  // namespace
}  // namespace veldcrawl::crawler
