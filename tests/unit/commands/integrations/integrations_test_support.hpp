// Shared set-up of the integration tests: a scratch database with the full schema and two projects,
// calls through the dispatcher as a host makes them, and metric rows inserted by hand (nothing in
// the program writes them).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "../../storage/storage_test_support.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "base/uuid.hpp"
#include "codecs/json_reader.hpp"
#include "storage/database.hpp"

namespace veldcrawl::commands::integrations::testing {

using storage::Value;
using storage::testing::count_rows;
using storage::testing::expect_ok;

inline constexpr const char* kProject = "project-1";
inline constexpr const char* kOtherProject = "project-2";

class IntegrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    storage::testing::insert_project(*pool_, kProject);
    storage::testing::insert_project(*pool_, kOtherProject);
    state_.pool = *pool_;
  }
  void TearDown() override {
    state_.pool.reset();
    pool_.reset();
  }

  storage::DatabasePool& pool() { return *pool_; }

  // One call through the dispatcher, as the hosts make it from the main window.
  app::InvokeAnswer invoke(const std::string& command, const codecs::Json& args) {
    auto [resolver, answered] = app::waiting_resolver();
    app::InvokeCall call;
    call.command = command;
    call.window_label = "main";
    call.args = args;
    call.resolver = resolver;
    EXPECT_TRUE(app::dispatch_command(std::move(call), state_)) << command;
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answered.get();
  }
  // The reply of a call that must succeed.
  codecs::Json reply(const std::string& command, const codecs::Json& args) {
    const app::InvokeAnswer answer = invoke(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? expect_ok(codecs::read_json(answer.body)) : codecs::Json();
  }
  // The error text of a call that must fail.
  std::string refusal(const std::string& command, const codecs::Json& args) {
    const app::InvokeAnswer answer = invoke(command, args);
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.body;
    return answer.ok ? std::string() : answer.body;
  }

  std::int64_t rows(const std::string& table, const std::string& project_id) {
    return count_rows(pool(), "SELECT COUNT(*) AS n FROM " + table + " WHERE project_id = ?", {Value(project_id)});
  }

  // Metric rows with the measures given and every other column at its default.
  void search_console_metric(const std::string& project_id, const std::string& url, std::optional<std::string> query,
                             std::int64_t clicks, std::int64_t impressions, double ctr, double position,
                             const std::string& date = "2026-01-01") {
    expect_ok(pool().execute(
        "INSERT INTO google_search_console_url_metrics (id, project_id, url, query, date, clicks, impressions, ctr, "
        "position, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'old', 'old')",
        {Value(base::new_uuid_v4()), Value(project_id), Value(url), Value(query), Value(date), Value(clicks),
         Value(impressions), Value(ctr), Value(position)}));
  }
  void analytics_metric(const std::string& project_id, const std::string& url, const std::string& date,
                        std::int64_t sessions, double conversions, std::int64_t events) {
    expect_ok(pool().execute(
        "INSERT INTO google_analytics_url_metrics (id, project_id, url, date, sessions, engaged_sessions, "
        "total_users, conversions, event_count, average_engagement_time_seconds, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 1, 2, ?, ?, 10.5, 'old', 'old')",
        {Value(base::new_uuid_v4()), Value(project_id), Value(url), Value(date), Value(sessions), Value(conversions),
         Value(events)}));
  }
  void pagespeed_metric(const std::string& project_id, const std::string& url, const std::string& strategy,
                        double performance, double lcp_ms) {
    expect_ok(pool().execute(
        "INSERT INTO pagespeed_lighthouse_url_metrics (id, project_id, url, date, strategy, performance_score, "
        "lcp_ms, created_at, updated_at) VALUES (?, ?, ?, '2026-01-01', ?, ?, ?, 'old', 'old')",
        {Value(base::new_uuid_v4()), Value(project_id), Value(url), Value(strategy), Value(performance),
         Value(lcp_ms)}));
  }
  void crux_metric(const std::string& project_id, const std::string& target, const std::string& form_factor,
                   double lcp_p75_ms, double lcp_good_share, const std::string& period_end = "2026-01-28") {
    expect_ok(pool().execute(
        "INSERT INTO crux_core_web_vitals_metrics (id, project_id, target, target_kind, form_factor, "
        "collection_period_start, collection_period_end, lcp_p75_ms, lcp_good_share, created_at, updated_at) "
        "VALUES (?, ?, ?, 'origin', ?, '2026-01-01', ?, ?, ?, 'old', 'old')",
        {Value(base::new_uuid_v4()), Value(project_id), Value(target), Value(form_factor), Value(period_end),
         Value(lcp_p75_ms), Value(lcp_good_share)}));
  }
  // One metric row of every service for the project.
  void one_metric_row_each(const std::string& project_id) {
    search_console_metric(project_id, "https://site.localhost/", "shoes", 3, 30, 0.1, 4.0);
    analytics_metric(project_id, "https://site.localhost/", "2026-01-01", 5, 1.5, 7);
    pagespeed_metric(project_id, "https://site.localhost/", "mobile", 0.9, 1200.0);
    crux_metric(project_id, "https://site.localhost", "phone", 2100.0, 0.8);
  }

  storage::testing::ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
  app::ManagedState state_;
};

}  // namespace veldcrawl::commands::integrations::testing
