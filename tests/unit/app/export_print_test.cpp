// A client report printed to PDF through create_export holds no worker of the command pool while the
// engine runs: every worker is free for the interface's other commands until the print ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "base/app_root.hpp"
#include "base/runtime.hpp"
#include "base/uuid.hpp"
#include "codecs/json_reader.hpp"
#include "commands/reports/chrome_pdf.hpp"
#include "storage/database.hpp"

namespace veldcrawl::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets up what create_export needs: a database with one project and one completed scan, and a
// shell script in place of the PDF engine. Two marker files connect the script with the test: the
// script creates engine-started when it runs, and the test creates gate to let it finish.
class ExportPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldcrawl-export-print-" + base::new_uuid_v4());
    fs::create_directories(root_);
    base::set_app_root_override(root_);
    auto pool = storage::open_database(root_ / "db");
    ASSERT_TRUE(pool.ok()) << pool.error();
    state_.pool.emplace(std::move(*pool));
    for (const char* sql : {
             "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) VALUES "
             "('p1', 'Site', 'https://site.localhost/', 'https://site.localhost/', '2026-01-01T00:00:00+00:00', "
             "'2026-01-01T00:00:00+00:00')",
             "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, "
             "concurrency, user_agent, respect_robots_txt, use_sitemap, created_at, updated_at) VALUES ('s1', "
             "'p1', 'completed', 100, 3, 0, 2, 'VeldcrawlBot', 1, 0, '2026-01-01T00:00:00+00:00', "
             "'2026-01-01T00:00:00+00:00')",
         }) {
      auto done = state_.pool->execute(sql);
      ASSERT_TRUE(done.ok()) << done.error();
    }
    // The stand-in engine says it has started, then holds the print until the gate file exists.
    const fs::path engine = root_ / "engine.sh";
    // The script takes its output path from the --print-to-pdf= argument. It polls for the gate
    // 1200 times at 0.05 s, so it ends after about a minute even if nobody opens the gate. printf
    // halves each doubled percent sign, so the file holds %PDF-1.4 and %%EOF.
    std::ofstream(engine) << "#!/bin/sh\n"
                             "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; "
                             "esac; done\n"
                             "touch '"
                          << started().string()
                          << "'\n"
                             "n=0; while [ ! -e '"
                          << gate().string()
                          << "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                             "printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n";
    fs::permissions(engine, fs::perms::owner_all);
    commands::reports::set_pdf_engine_override(engine);
  }
  void TearDown() override {
    // Opens the gate first, so that a test which stopped at a failed assertion does not leave the
    // engine waiting.
    std::ofstream(gate()) << "";
    commands::reports::set_pdf_engine_override(std::nullopt);
    base::set_app_root_override(std::nullopt);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] fs::path started() const { return root_ / "engine-started"; }
  [[nodiscard]] fs::path gate() const { return root_ / "gate"; }

  fs::path root_;
  // A member and not a local, because the export goes on using the state after dispatch_command
  // has returned.
  ManagedState state_;
};

// Whether all `count` tasks posted to the worker pool run at the same time: each waits up to
// `patience` for the others to arrive.
bool workers_all_free(std::size_t count, std::chrono::milliseconds patience) {
  // met counts the tasks that saw all the others arrive, and left counts those that are done,
  // whichever way their wait ended.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::size_t met = 0;
    std::size_t left = 0;
  };
  // Shared with the tasks, because the wait at the end can time out and return while some are
  // still queued or running.
  auto meeting = std::make_shared<Meeting>();
  for (std::size_t k = 0; k < count; ++k) {
    base::runtime().workers().post([meeting, count, patience] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->changed.notify_all();
      // The wait gives up the mutex, which lets the others arrive. With four tasks and one worker
      // held, three arrive and run out of patience; the fourth starts only when one of them
      // leaves, so met stays below 4.
      if (meeting->changed.wait_for(lock, patience, [&] { return meeting->arrived >= count; })) ++meeting->met;
      ++meeting->left;
      meeting->changed.notify_all();
    });
  }
  std::unique_lock lock(meeting->mutex);
  // Three times the patience leaves room for tasks that get a worker only after the first ones
  // have timed out.
  meeting->changed.wait_for(lock, patience * 3, [&] { return meeting->left == count; });
  return meeting->met == count;
}

TEST_F(ExportPrintTest, APrintHoldsNoCommandWorkerWhileTheEngineRuns) {
  auto promise = std::make_shared<std::promise<InvokeAnswer>>();
  std::future<InvokeAnswer> answer = promise->get_future();
  InvokeCall call;
  call.command = "create_export";
  call.window_label = "main";
  call.args = codecs::read_json(
                  R"({"request":{"projectId":"p1","format":"html","outputs":["pdf"],"resources":[],)"
                  R"("sections":["cover"]}})")
                  .value();
  call.resolver = Resolver([promise](InvokeAnswer a) { promise->set_value(std::move(a)); });
  ASSERT_TRUE(dispatch_command(std::move(call), state_));

  // Waits for the engine to run before the workers are tested; earlier than that, free workers
  // would say nothing about the print.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(started()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(started())) << "the engine never started";

  // The engine is held: every worker still takes a task at once.
  EXPECT_TRUE(workers_all_free(base::runtime().workers().thread_count(), 60s));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the print ended before the gate opened";

  // Creating the file ends the script's loop; the script then writes the PDF and the export can
  // answer.
  std::ofstream(gate()) << "";
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  const InvokeAnswer reply = answer.get();
  ASSERT_TRUE(reply.ok) << reply.body;
  // The body of a successful answer is JSON text and has to be parsed. The request asked for
  // format html with the output pdf, and the result names pdf as its format.
  const codecs::Json result = codecs::read_json(reply.body).value();
  EXPECT_EQ(result["format"], "pdf");
  EXPECT_TRUE(fs::exists(result["filePath"].get<std::string>()));
}

}  // namespace
}  // namespace veldcrawl::app
