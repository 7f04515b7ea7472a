// The selected-URL recrawl: the checks of a request, the scan and task rows it creates, and the
// active scan that answers in its place.
#include "commands/crawl/recrawl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "crawl_commands_test_support.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using testing::CrawlCommandsTest;
using testing::expect_ok;
using testing::RecordingLauncher;

// Runs create_selected_recrawl against a test database and checks its reply, the rows it writes,
// its log lines and what it hands to the launcher. SetUp makes a project with one completed scan
// of two pages, so no scan of it is active when a test begins. Requests go through recrawl(), with
// a launcher that records the contexts it is given, and the tests then read the database back. A
// request is answered by an active scan before its ids are checked; rows are created and a crawl
// launched once the checks have passed.
class RecrawlTest : public CrawlCommandsTest {
 protected:
  void SetUp() override {
    CrawlCommandsTest::SetUp();
    project_id_ = project();
    source_ = scan(project_id_, "2026-01-01T00:00:01Z", "completed");
    expect_ok(
        pool().execute("UPDATE projects SET last_scan_id = ?, last_scan_status = 'completed' WHERE id = ?",
                       {source_, project_id_}));
    a_ = page_row(source_, "https://example.com/a");
    b_ = page_row(source_, "https://example.com/b");
  }

  // Hands back the Result unopened, so that a test can inspect a refusal as well as a success.
  Result<ScanControlResult> recrawl(const std::vector<std::string>& ids, const std::string& source) {
    return create_selected_recrawl(pool(), project_id_, source, ids, recorder_.launcher());
  }
  // Counts this project's scans alone: the source scan makes it 1, and scans of other projects do
  // not change it.
  std::int64_t scans() { return number("SELECT COUNT(*) AS v FROM scans WHERE project_id = ?", project_id_); }

  std::string project_id_;
  std::string source_;
  std::string a_;
  std::string b_;
  RecordingLauncher recorder_;
};

TEST_F(RecrawlTest, RefusedRequestsCreateNothing) {
  const std::string other_project = project();
  const std::string foreign = scan(other_project, "2026-01-01T00:00:02Z", "completed");
  const std::string foreign_page = page_row(foreign, "https://example.com/x");
  const std::vector<std::string> too_many(1001, "id");
  // Filled with b_ and a_ in turn, 1001 ids name just two pages: the limit applies to the ids as
  // sent, before duplicates are dropped.
  std::vector<std::string> limit_with_duplicates(1001, "");
  for (std::size_t i = 0; i < limit_with_duplicates.size(); ++i) limit_with_duplicates[i] = i % 2 ? a_ : b_;
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string source;
    const char* error;
  };
  const Case cases[] = {
      {"no ids", {}, source_, "Select at least one URL to recrawl."},
      {"1001 ids", too_many, source_, "Selected URL recrawl is limited to 1000 URLs from the current page."},
      {"1001 ids of two distinct", limit_with_duplicates, source_,
       "Selected URL recrawl is limited to 1000 URLs from the current page."},
      {"no such scan", {a_}, "nope", "Scan does not belong to the selected project."},
      {"a scan of another project", {foreign_page}, foreign, "Scan does not belong to the selected project."},
      {"a page of another scan", {a_, foreign_page}, source_, "Selected URL does not belong to this scan."},
      {"no such page", {"nope"}, source_, "Selected URL does not belong to this scan."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = recrawl(c.ids, c.source);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(scans(), 1);
    EXPECT_EQ(
        number("SELECT COUNT(*) AS v FROM selected_url_recrawl_tasks WHERE project_id = ?", project_id_), 0);
    // The request line is the only one.
    EXPECT_EQ(log_messages().back().rfind("recrawl_selected_urls requested project_id=" + project_id_, 0),
              0u);
  }
  // The recorder is shared by the cases above, so one look at the end covers them together.
  EXPECT_TRUE(recorder_.launched().empty());
}

TEST_F(RecrawlTest, DistinctPagesInRequestOrderBecomeTheScanAndItsTask) {
  // The repeated b_ is dropped and the first keeps its place, so three ids become the two pages b,
  // a. Sorting by URL or by age of the row would give a, b.
  auto reply = expect_ok(recrawl({b_, a_, b_}, source_));
  EXPECT_EQ(reply.status, "running");
  const std::string& id = reply.scan_id;

  EXPECT_EQ(scan_column(id, "status"), "running");
  EXPECT_EQ(scan_column(id, "scan_kind"), "selected_recrawl");
  EXPECT_EQ(scan_column(id, "source_scan_id"), source_);
  EXPECT_EQ(scan_column(id, "crawl_url_list"), R"(["https://example.com/b","https://example.com/a"])");
  // One query checks three columns: with none of them negative, a sum of 0 means that each is 0.
  EXPECT_EQ(
      number("SELECT crawl_depth + use_sitemap + crawl_from_sitemap_only AS v FROM scans WHERE id = ?", id),
      0);
  // The project's last scan stays the source.
  EXPECT_EQ(project_column(project_id_, "last_scan_id"), source_);
  EXPECT_EQ(project_column(project_id_, "last_scan_status"), "completed");

  const auto task =
      expect_ok(pool().fetch_one("SELECT * FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", {id}));
  EXPECT_EQ(expect_ok(task.text("status")), "running");
  EXPECT_EQ(expect_ok(task.text("project_id")), project_id_);
  EXPECT_EQ(expect_ok(task.text("source_scan_id")), source_);
  EXPECT_EQ(expect_ok(task.i64("selected_count")), 2);
  EXPECT_EQ(expect_ok(task.opt_text("error")), std::nullopt);
  EXPECT_EQ(expect_ok(task.opt_text("finished_at")), std::nullopt);
  const std::string task_id = expect_ok(task.text("id"));
  // Each row is folded into one string. A NULL in a joined column would make the whole string
  // NULL, the final 1 says that the row carries the task's own created_at, and ordering by rowid
  // shows the order of insertion.
  auto rows = expect_ok(pool().fetch_all(
      "SELECT source_url_id || ' ' || normalized_url || ' ' || status || ' ' || project_id || ' ' || "
      "source_scan_id || ' ' || (created_at = ?) AS v FROM selected_url_recrawl_task_urls WHERE task_id = ? "
      "ORDER BY rowid",
      {expect_ok(task.text("created_at")), task_id}));
  EXPECT_EQ(expect_ok(storage::column_texts(rows, "v")),
            (std::vector<std::string>{
                b_ + " https://example.com/b running " + project_id_ + " " + source_ + " 1",
                a_ + " https://example.com/a running " + project_id_ + " " + source_ + " 1"}));

  ASSERT_EQ(recorder_.launched().size(), 1u);
  const crawler::CrawlRunContext context = recorder_.launched()[0];
  EXPECT_EQ(context.scan_id, id);
  EXPECT_EQ(context.selected_recrawl_task_id, task_id);
  EXPECT_TRUE(context.is_selected_recrawl());
  EXPECT_EQ(context.crawl_url_list,
            (std::vector<std::string>{"https://example.com/b", "https://example.com/a"}));

  const auto logged = log_messages();
  // With fewer than two entries, size() - 2 would wrap round to a huge unsigned index.
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[logged.size() - 2], "recrawl_selected_urls requested project_id=" + project_id_ +
                                           " source_scan_id=" + source_ + " url_count=3");
  EXPECT_EQ(logged.back(), "recrawl_selected_urls created scan project_id=" + project_id_ + " scan_id=" + id +
                               " selected_url_count=2");
}

TEST_F(RecrawlTest, AThousandIdsAreAccepted) {
  // 1000 is the highest count accepted; copies of one id leave a single selected page.
  std::vector<std::string> ids(1000, a_);
  auto reply = expect_ok(recrawl(ids, source_));
  EXPECT_EQ(number("SELECT selected_count AS v FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?",
                   reply.scan_id),
            1);
}

TEST_F(RecrawlTest, AnActiveScanAnswersWhateverTheIds) {
  struct Case {
    const char* status;
    std::vector<std::string> ids;
  };
  // Without an active scan both lists would be refused, one as empty and one for an unknown page.
  // A successful reply shows that the active scan is looked up first.
  const Case cases[] = {{"running", {}}, {"paused", {"nope"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string active = scan(project_id_, "2026-01-01T00:00:05Z", c.status);
    auto reply = expect_ok(recrawl(c.ids, source_));
    EXPECT_EQ(reply.scan_id, active);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(log_messages().back(), "recrawl_selected_urls found active scan project_id=" + project_id_ +
                                         " scan_id=" + active + " status=" + c.status);
    // Ends this scan, so that the next round can find no active scan but its own.
    expect_ok(pool().execute("UPDATE scans SET status = 'completed' WHERE id = ?", {active}));
  }
  EXPECT_TRUE(recorder_.launched().empty());
}

TEST_F(RecrawlTest, RacingRequestsCreateOneScan) {
  constexpr int kCallers = 6;
  // Holds the threads back until the sixth arrives, so that their requests start as close together
  // as possible.
  std::barrier ready(kCallers);
  // Sized before the threads start, with one slot for each, so the slots need no lock; they are
  // read after the joins.
  std::vector<std::string> replies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      ready.arrive_and_wait();
      auto reply = recrawl({a_}, source_);
      if (reply) replies[static_cast<std::size_t>(i)] = reply->scan_id;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(scans(), 2);
  EXPECT_EQ(recorder_.launched().size(), 1u);
  // A failed call leaves its slot empty, which would differ from the id that the other callers
  // got.
  for (const auto& reply : replies) EXPECT_EQ(reply, replies.front());
}

}  // namespace
}  // namespace veldcrawl::commands::crawl
