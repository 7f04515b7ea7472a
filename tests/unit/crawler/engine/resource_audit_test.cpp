// The resource audit against fixture resources: probe rules, roll-ups into the pages and their
// chunks, batches and their log lines, and a pause while probing.
#include "crawler/resource_audit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_test_support.hpp"
#include "raw_server.hpp"
#include "site_server.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using fixtures::RawServer;
using fixtures::SiteServer;
using testing::EngineDatabaseTest;
using testing::expect_ok;
using namespace std::chrono_literals;

std::shared_ptr<platform::HttpClient> test_client(std::chrono::milliseconds request_timeout = 5s) {
  platform::HttpClientOptions options;
  options.user_agent = "veldcrawl test";
  options.connect_timeout = 2s;
  options.request_timeout = request_timeout;
  return platform::HttpClient::create(options).value();
}

ParsedResource resource(const std::string& url) {
  return ParsedResource{url, "js", url, 0};
}

TEST(ResourceProbeHeaders, ContentRangeAndLength) {
  using Headers = std::vector<platform::HttpHeader>;
  EXPECT_EQ(parse_content_range_total(Headers{{"Content-Range", "bytes 0-1048575/5000000"}}), 5000000);
  EXPECT_EQ(parse_content_range_total(Headers{{"Content-Range", "bytes */8000"}}), 8000);
  EXPECT_EQ(parse_content_range_total(Headers{{"Content-Range", "bytes 0-99/*"}}), std::nullopt);
  EXPECT_EQ(parse_content_range_total(Headers{{"Content-Range", "bytes 0-99/ 77 "}}), 77);
  EXPECT_EQ(parse_content_length_header(Headers{{"Content-Length", "12a"}}), std::nullopt);
  EXPECT_EQ(parse_content_length_header(Headers{{"Content-Length", "5120"}}), 5120);
  EXPECT_EQ(parse_content_length_header(Headers{{"Content-Length", " 5120"}}), std::nullopt);
}

TEST(ResourceProbe, HeadThenRangedGet) {
  SiteServer server;
  server.route("site.localhost", "/sized.js", Page::text(std::string(5120, 'x'), "text/javascript"));
  ASSERT_TRUE(server.start());
  auto client = test_client();

  // A HEAD with a positive length settles the resource.
  auto sized = check_resource(*client, resource(server.url("site.localhost", "/sized.js")));
  EXPECT_EQ(sized.status_code, 200);
  EXPECT_EQ(sized.content_length, 5120);
  EXPECT_EQ(sized.error, std::nullopt);
  EXPECT_EQ(server.count("site.localhost", "/sized.js"), 1u);
  EXPECT_EQ(server.requests().front().method, "HEAD");

  // No length: the ranged GET, counted by its body.
  RawServer unsized("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n12345");
  ASSERT_TRUE(unsized.start());
  auto counted = check_resource(*client, resource(unsized.url("127.0.0.1", "/i.png")));
  const auto heads = unsized.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("HEAD /i.png ")) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("GET /i.png ")) << heads[1];
  EXPECT_NE(heads[1].find("\r\nRange: bytes=0-1048575"), std::string::npos) << heads[1];
  EXPECT_EQ(counted.content_length, 5);
  EXPECT_EQ(counted.content_type, "image/png");

  // A server without HEAD: 405 or 501 with a length still goes on to the GET.
  for (const auto& [status, reason] :
       std::vector<std::pair<int, std::string>>{{405, "Method Not Allowed"}, {501, "Not Implemented"}}) {
    RawServer no_head("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
                      std::to_string(reason.size()) + "\r\nConnection: close\r\n\r\n" + reason);
    ASSERT_TRUE(no_head.start());
    auto refused = check_resource(*client, resource(no_head.url("127.0.0.1", "/s.css")));
    const auto requests = no_head.request_heads();
    ASSERT_EQ(requests.size(), 2u) << status;
    EXPECT_TRUE(requests[1].starts_with("GET /s.css ")) << requests[1];
    EXPECT_EQ(refused.status_code, status);
  }

  // Both requests fail: only the error is kept.
  auto unreachable = check_resource(*client, resource("http://127.0.0.1:1/x.png"));
  EXPECT_EQ(unreachable.status_code, std::nullopt);
  EXPECT_EQ(unreachable.content_length, std::nullopt);
  ASSERT_TRUE(unreachable.error);
  EXPECT_TRUE(unreachable.error->starts_with("error sending request for url (http://127.0.0.1:1/x.png)"));

  auto not_http = check_resource(*client, ParsedResource{"mailto:a@b", "other", std::nullopt, 0});
  EXPECT_EQ(not_http.error, "Resource URL is not HTTP(S)");
}

class ResourceAuditTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    server_.route("site.localhost", "/a.js", Page::text(std::string(1000, 'a'), "text/javascript"));
    server_.route("site.localhost", "/b.js", Page::text(std::string(2000, 'b'), "text/javascript"));
    ASSERT_TRUE(server_.start());
    context_ = make_scan(make_project(server_.url("site.localhost", "/")));
    client_ = test_client();
  }
  void TearDown() override {
    server_.stop();
    EngineDatabaseTest::TearDown();
  }

  std::string add_page(const std::string& url) {
    storage::UrlRecord record;
    record.scan_id = context_.scan_id;
    record.url = url;
    record.normalized_url = url;
    return expect_ok(storage::upsert_url_record(pool(), record));
  }
  void add_resources(const std::string& url_id,
                     const std::vector<std::pair<std::string, std::string>>& resources) {
    std::vector<storage::ResourceRow> rows;
    for (const auto& [url, type] : resources) {
      rows.push_back({url, url, type, 0});
      storage::InventoryRow inventory;
      inventory.scan_id = context_.scan_id;
      inventory.resource_url = url;
      inventory.normalized_resource_url = url;
      inventory.resource_type = type == "js" ? "javascript" : type;
      inventory.first_seen_source_url_id = url_id;
      expect_ok(storage::upsert_inventory_row(pool(), inventory));
    }
    expect_ok(storage::replace_resources(pool(), {context_.scan_id, url_id}, rows));
  }
  Result<bool> audit() { return run_resource_audit(app_, pool(), context_, *client_, ScanCounters{}, {}); }
  std::int64_t unchecked() {
    auto row = expect_ok(pool().fetch_one(
        "SELECT COUNT(*) AS n FROM resource_inventory WHERE scan_id = ? AND status_code IS NULL AND "
        "content_type IS NULL AND content_length IS NULL AND error IS NULL",
        {context_.scan_id}));
    return expect_ok(row.i64("n"));
  }
  std::int64_t count(const std::string& sql, std::optional<std::string> id = std::nullopt) {
    std::vector<storage::Value> params;
    if (id) params.emplace_back(*id);
    return expect_ok(expect_ok(pool().fetch_one(sql, params)).i64("n"));
  }
  std::string scan_phase() {
    auto row = expect_ok(pool().fetch_one("SELECT phase FROM scans WHERE id = ?", {context_.scan_id}));
    return expect_ok(row.text("phase"));
  }
  std::vector<std::string> batch_lines() {
    std::ifstream in(crawl_log_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("resource audit batch ");
      if (at != std::string::npos) lines.push_back(line.substr(line.find(" requested=")));
    }
    return lines;
  }

  SiteServer server_;
  CrawlApp app_;
  CrawlRunContext context_;
  std::shared_ptr<platform::HttpClient> client_;
};

TEST_F(ResourceAuditTest, RollsSizesIntoThePages) {
  const std::string page = add_page(server_.url("site.localhost", "/"));
  add_resources(page, {{server_.url("site.localhost", "/a.js"), "js"},
                       {server_.url("site.localhost", "/b.js"), "js"},
                       {"http://127.0.0.1:1/missing.png", "image"}});
  ASSERT_EQ(expect_ok(audit()), true);
  auto row = expect_ok(pool().fetch_one("SELECT * FROM urls WHERE id = ?", {page}));
  EXPECT_EQ(expect_ok(row.i64("js_resource_count")), 2);
  EXPECT_EQ(expect_ok(row.i64("js_total_size")), 3000);
  EXPECT_EQ(expect_ok(row.i64("image_resource_count")), 1);
  EXPECT_EQ(expect_ok(row.i64("image_total_size")), 0);
  EXPECT_EQ(expect_ok(row.i64("resource_total_size")), 3000);
  auto image =
      expect_ok(pool().fetch_one("SELECT status_code, content_length, error FROM resources WHERE "
                                 "source_url_id = ? AND resource_type = 'image'",
                                 {page}));
  EXPECT_EQ(expect_ok(image.opt_i64("status_code")), std::nullopt);
  EXPECT_TRUE(expect_ok(image.opt_text("error")).has_value());
  EXPECT_EQ(unchecked(), 0);
  EXPECT_EQ(scan_phase(), "resource_audit");
}

TEST_F(ResourceAuditTest, TheRollUpGivesWayToAForegroundWriteBetweenChunks) {
  const std::string a = server_.url("site.localhost", "/a.js");
  const std::string b = server_.url("site.localhost", "/b.js");
  const std::string first = add_page(server_.url("site.localhost", "/one"));
  const std::string second = add_page(server_.url("site.localhost", "/two"));
  const std::string third = add_page(server_.url("site.localhost", "/three"));
  add_resources(first, {{a, "js"}, {b, "js"}});
  add_resources(second, {{a, "js"}, {b, "js"}});
  add_resources(third, {{a, "js"}});
  // The note counts the resource rows it finds rolled up.
  testing::ChunkWatch watch(pool(), context_.scan_id,
                            "SELECT COUNT(*) AS n FROM resources WHERE scan_id = ? AND status_code IS NOT NULL");
  watch.watch(app_);
  ASSERT_EQ(expect_ok(audit()), true);
  // Five resource rows in chunks of 2, 2 and 1, then three pages in chunks of 2 and 1.
  EXPECT_EQ(watch.chunks, 5);
  EXPECT_EQ(watch.notes_in_second_chunk, 1);
  EXPECT_EQ(watch.seen(), 2);  // it saw the first chunk and no more
  for (const auto& [page, size] :
       std::vector<std::pair<std::string, std::int64_t>>{{first, 3000}, {second, 3000}, {third, 1000}}) {
    EXPECT_EQ(count("SELECT js_total_size AS n FROM urls WHERE id = ?", page), size) << page;
  }

  // A second roll-up finds nothing changed and writes no chunk.
  watch.chunks = 0;
  expect_ok(roll_up_probe_results(app_, pool(), context_.scan_id));
  EXPECT_EQ(watch.chunks, 0);
}

TEST_F(ResourceAuditTest, BatchesOfFiveHundred) {
  const std::string page = add_page(server_.url("site.localhost", "/"));
  std::vector<std::pair<std::string, std::string>> resources;
  for (int i = 0; i < 1200; ++i)
    resources.emplace_back(server_.url("site.localhost", "/r/" + std::to_string(i)), "other");
  add_resources(page, resources);
  ASSERT_EQ(expect_ok(audit()), true);
  EXPECT_EQ(batch_lines(),
            (std::vector<std::string>{" requested=500 checked_total=500", " requested=500 checked_total=1000",
                                      " requested=200 checked_total=1200"}));
  EXPECT_EQ(unchecked(), 0);
  // A second audit finds nothing left to probe.
  server_.clear_log();
  ASSERT_EQ(expect_ok(audit()), true);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ResourceAuditTest, APauseWhileProbingStoresNothingOfTheBatch) {
  // The slow probe would take ten minutes; the pause comes once it has been asked for.
  client_ = test_client(600s);
  Page slow = Page::text("slow", "text/css");
  slow.delay = 600s;
  server_.route("site.localhost", "/slow.css", slow);
  const std::string page = add_page(server_.url("site.localhost", "/"));
  add_resources(page, {{server_.url("site.localhost", "/a.js"), "js"},
                       {server_.url("site.localhost", "/slow.css"), "css"}});
  std::thread pauser([this] {
    while (server_.count("site.localhost", "/slow.css") == 0) std::this_thread::sleep_for(5ms);
    expect_ok(pool().execute("UPDATE scans SET control_action = 'pause' WHERE id = ?", {context_.scan_id}));
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = audit();
  pauser.join();
  ASSERT_EQ(expect_ok(std::move(result)), false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  // The fast resource was probed but its batch was abandoned: both rows stay unchecked.
  EXPECT_EQ(unchecked(), 2);
  EXPECT_TRUE(batch_lines().empty());
}

TEST_F(ResourceAuditTest, ACancelBeforeTheFirstBatchProbesNothing) {
  const std::string page = add_page(server_.url("site.localhost", "/"));
  add_resources(page, {{server_.url("site.localhost", "/a.js"), "js"}});
  expect_ok(pool().execute("UPDATE scans SET control_action = 'cancel' WHERE id = ?", {context_.scan_id}));
  ASSERT_EQ(expect_ok(audit()), false);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(scan_phase(), "resource_audit");
}

}  // namespace
}  // namespace veldcrawl::crawler
