// The link recount of a scan: the four counts of every page from its links rows, written in
// chunks that let another writer in between.
#include <gtest/gtest.h>

#include <future>
#include <optional>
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
  add_links(home, {"/a", "/b", "/c", "/d"}, {"https://elsewhere.example/"});
  add_links(pages[0], {"/"});
  expect_ok(pool().execute_script("CREATE TABLE foreground_notes (pages_counted INTEGER)"));
  // A note that counts the pages whose counts it finds written.
  const auto save_note = [this]() -> Result<std::int64_t> {
    auto tx = pool().begin();
    if (!tx) return tx.take_error();
    auto counted = tx->fetch_one(
        "SELECT COUNT(*) AS n FROM urls WHERE scan_id = ? AND inlinks_count + outlinks_count > 0",
        {context_.scan_id});
    if (!counted) return counted.take_error();
    auto n = counted->i64("n");
    if (!n) return n.take_error();
    if (auto written = tx->execute("INSERT INTO foreground_notes VALUES (?)", {*n}); !written)
      return written.take_error();
    if (auto committed = tx->commit(); !committed) return committed.take_error();
    return *n;
  };

  app_.rollup_chunk_rows = 2;
  int chunks = 0;
  std::optional<std::future<Result<std::int64_t>>> foreground;
  std::optional<std::int64_t> notes_in_second_chunk;
  app_.during_rollup_chunk = [&] {
    ++chunks;
    if (chunks == 1) {
      // Issued while the first chunk's transaction is open: it waits at the gate.
      foreground = std::async(std::launch::async, save_note);
      testing::await_writers_waiting(pool(), 1);
    }
    // The next chunk queued behind the note: by the time it writes, the note has committed.
    if (chunks == 2) notes_in_second_chunk = count("SELECT COUNT(*) AS n FROM foreground_notes");
  };
  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  // Five pages changed, in chunks of 2, 2 and 1.
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(notes_in_second_chunk, 1);
  ASSERT_TRUE(foreground.has_value());
  EXPECT_EQ(expect_ok(foreground->get()), 2);  // it saw the first chunk and no more

  const std::string counts =
      "SELECT inlinks_count * 1000 + outlinks_count * 100 + internal_outlinks_count * 10 + "
      "external_outlinks_count AS n FROM urls WHERE id = ?";
  EXPECT_EQ(count(counts, home), 1 * 1000 + 5 * 100 + 4 * 10 + 1);
  EXPECT_EQ(count(counts, pages[0]), 1 * 1000 + 1 * 100 + 1 * 10);
  for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(count(counts, pages[i]), 1 * 1000) << i;

  // Nothing changed since: no chunk is written.
  chunks = 0;
  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  EXPECT_EQ(chunks, 0);

  // One new link changes one page's counts and its target's: one chunk of two rows.
  add_links(pages[1], {"/c"});
  expect_ok(recompute_link_counts(app_, pool(), context_.scan_id));
  EXPECT_EQ(chunks, 1);
  EXPECT_EQ(count(counts, pages[1]), 1 * 1000 + 1 * 100 + 1 * 10);
  EXPECT_EQ(count(counts, pages[2]), 2 * 1000);
}

}  // namespace
}  // namespace veldcrawl::crawler
