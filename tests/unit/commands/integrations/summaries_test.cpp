// The summaries: the aggregates over every metric row of the project with their JSON types, and the
// sync status from the connection's status column.
#include "commands/integrations/summaries.hpp"

#include <gtest/gtest.h>

#include "integrations_test_support.hpp"

namespace veldcrawl::commands::integrations {
namespace {

using codecs::Json;
using testing::IntegrationsTest;
using testing::kOtherProject;
using testing::kProject;
using testing::Value;
using testing::expect_ok;

class SummariesTest : public IntegrationsTest {
 protected:
  std::string summary_text(const std::string& command, const std::string& project_id = kProject) {
    const app::InvokeAnswer answer = invoke(command, {{"projectId", project_id}});
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.body;
  }
};

TEST_F(SummariesTest, NothingStoredAnswersZerosAndNotConfigured) {
  const std::pair<const char*, const char*> cases[] = {
      {"get_google_search_console_summary",
       R"({"connection":null,"metrics":{"urlCount":0,"queryCount":0,"totalClicks":0,"totalImpressions":0,)"
       R"("averageCtr":0.0,"averagePosition":0.0},"syncStatus":"not_configured"})"},
      {"get_google_analytics_summary",
       R"({"connection":null,"metrics":{"urlCount":0,"totalSessions":0,"totalEngagedSessions":0,"totalUsers":0,)"
       R"("totalConversions":0.0,"totalEvents":0,"averageEngagementTimeSeconds":0.0},"syncStatus":"not_configured"})"},
      {"get_pagespeed_lighthouse_summary",
       R"({"connection":null,"metrics":{"urlCount":0,"averagePerformanceScore":0.0,)"
       R"("averageAccessibilityScore":0.0,"averageBestPracticesScore":0.0,"averageSeoScore":0.0,)"
       R"("averageLcpMs":0.0,"averageCls":0.0,"averageInpMs":0.0},"syncStatus":"not_configured"})"},
      {"get_crux_core_web_vitals_summary",
       R"({"connection":null,"metrics":{"targetCount":0,"averageLcpP75Ms":0.0,"averageClsP75":0.0,)"
       R"("averageInpP75Ms":0.0,"averageFcpP75Ms":0.0,"averageTtfbP75Ms":0.0,"goodLcpShare":0.0,)"
       R"("goodClsShare":0.0,"goodInpShare":0.0},"syncStatus":"not_configured"})"},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(summary_text(command), expected) << command;
    // An ID that names no project answers the same.
    EXPECT_EQ(summary_text(command, "no-such-project"), expected) << command;
  }
}

TEST_F(SummariesTest, ASavedConnectionNeedsSignInOrSetup) {
  reply("save_google_search_console_connection", {{"input", {{"projectId", kProject}, {"siteUrl", "https://a.test"}}}});
  reply("save_google_analytics_connection", {{"input", {{"projectId", kProject}, {"propertyId", "9"}}}});
  reply("save_pagespeed_lighthouse_connection", {{"input", {{"projectId", kProject}, {"targetUrl", "https://a.test"}}}});
  reply("save_crux_core_web_vitals_connection", {{"input", {{"projectId", kProject}, {"target", "https://a.test"}}}});
  const std::pair<const char*, const char*> cases[] = {
      {"google_search_console", "needs_auth"},
      {"google_analytics", "needs_auth"},
      {"pagespeed_lighthouse", "needs_setup"},
      {"crux_core_web_vitals", "needs_setup"},
  };
  for (const auto& [service, status] : cases) {
    const Json summary = reply(std::string("get_") + service + "_summary", {{"projectId", kProject}});
    EXPECT_EQ(summary["syncStatus"], status) << service;
    EXPECT_EQ(summary["connection"], reply(std::string("get_") + service + "_connection", {{"projectId", kProject}}))
        << service;
  }
}

TEST_F(SummariesTest, OnlyTheExactReadyWordMakesAConnectionReady) {
  reply("save_google_search_console_connection", {{"input", {{"projectId", kProject}, {"siteUrl", "https://a.test"}}}});
  reply("save_crux_core_web_vitals_connection", {{"input", {{"projectId", kProject}, {"target", "https://a.test"}}}});
  struct Case {
    const char* update;
    const char* command;
    const char* status;
  };
  const Case cases[] = {
      {"UPDATE google_search_console_connections SET auth_status = 'connected', verification_status = 'failed'",
       "get_google_search_console_summary", "ready"},
      {"UPDATE google_search_console_connections SET auth_status = 'Connected'", "get_google_search_console_summary",
       "needs_auth"},
      {"UPDATE crux_core_web_vitals_connections SET api_status = 'configured'", "get_crux_core_web_vitals_summary",
       "ready"},
      {"UPDATE crux_core_web_vitals_connections SET api_status = 'configured '", "get_crux_core_web_vitals_summary",
       "needs_setup"},
      {"UPDATE crux_core_web_vitals_connections SET api_status = 'connected'", "get_crux_core_web_vitals_summary",
       "needs_setup"},
  };
  for (const Case& c : cases) {
    expect_ok(pool().execute(c.update));
    EXPECT_EQ(reply(c.command, {{"projectId", kProject}})["syncStatus"], c.status) << c.update;
  }
}

TEST_F(SummariesTest, SearchConsoleCountsUrlsAndQueriesAndAveragesPlainly) {
  search_console_metric(kProject, "https://a.test/", "shoes", 10, 100, 0.1, 2.0, "2026-01-01");
  search_console_metric(kProject, "https://a.test/", std::nullopt, 5, 400, 0.3, 6.0, "2026-01-01");
  EXPECT_EQ(summary_text("get_google_search_console_summary"),
            R"({"connection":null,"metrics":{"urlCount":1,"queryCount":2,"totalClicks":15,"totalImpressions":500,)"
            R"("averageCtr":0.2,"averagePosition":4.0},"syncStatus":"not_configured"})");
  // Another URL sharing a query counts that query once; other projects never count.
  search_console_metric(kProject, "https://a.test/b", "shoes", 0, 0, 0.0, 1.0);
  search_console_metric(kOtherProject, "https://b.test/", "hats", 100, 100, 1.0, 1.0);
  const Json metrics = reply("get_google_search_console_summary", {{"projectId", kProject}})["metrics"];
  EXPECT_EQ(metrics["urlCount"], 2);
  EXPECT_EQ(metrics["queryCount"], 2);
  EXPECT_EQ(metrics["totalClicks"], 15);
}

TEST_F(SummariesTest, AnalyticsWritesConversionsAsANumberAndEventsAsAnInteger) {
  analytics_metric(kProject, "https://a.test/", "2026-01-01", 3, 2.0, 4);
  analytics_metric(kProject, "https://a.test/", "2026-01-02", 5, 0.5, 6);
  EXPECT_EQ(summary_text("get_google_analytics_summary"),
            R"({"connection":null,"metrics":{"urlCount":1,"totalSessions":8,"totalEngagedSessions":2,"totalUsers":4,)"
            R"("totalConversions":2.5,"totalEvents":10,"averageEngagementTimeSeconds":10.5},)"
            R"("syncStatus":"not_configured"})");
}

TEST_F(SummariesTest, PageSpeedAndCruxMixEveryStrategyFormFactorAndPeriod) {
  pagespeed_metric(kProject, "https://a.test/", "mobile", 0.5, 3000.0);
  pagespeed_metric(kProject, "https://a.test/", "desktop", 1.0, 1000.0);
  const Json pagespeed = reply("get_pagespeed_lighthouse_summary", {{"projectId", kProject}})["metrics"];
  EXPECT_EQ(pagespeed["urlCount"], 1);
  EXPECT_EQ(pagespeed["averagePerformanceScore"], 0.75);
  EXPECT_EQ(pagespeed["averageLcpMs"], 2000.0);

  crux_metric(kProject, "https://a.test", "phone", 2000.0, 0.5, "2026-01-28");
  crux_metric(kProject, "https://a.test", "desktop", 1000.0, 1.0, "2026-01-28");
  crux_metric(kProject, "https://b.test", "all", 3000.0, 0.0, "2026-02-28");
  const Json crux = reply("get_crux_core_web_vitals_summary", {{"projectId", kProject}});
  EXPECT_EQ(crux["metrics"]["targetCount"], 2);
  EXPECT_EQ(crux["metrics"]["averageLcpP75Ms"], 2000.0);
  EXPECT_EQ(crux["metrics"]["goodLcpShare"], 0.5);
  EXPECT_EQ(crux["syncStatus"], "not_configured");
}

TEST_F(SummariesTest, AFailingAggregateIsAnsweredWhole) {
  expect_ok(pool().execute_script("DROP TABLE google_analytics_url_metrics"));
  const std::string error = refusal("get_google_analytics_summary", {{"projectId", kProject}});
  EXPECT_TRUE(error.starts_with("error returned from database: ")) << error;
}

TEST(SyncStatus, FollowsTheConnectionAndItsStatusColumn) {
  using S = IntegrationSyncStatus;
  EXPECT_EQ(sync_status(false, "connected", "connected", S::needs_auth), S::not_configured);
  EXPECT_EQ(sync_status(true, "connected", "connected", S::needs_auth), S::ready);
  EXPECT_EQ(sync_status(true, "", "configured", S::needs_setup), S::needs_setup);
  EXPECT_EQ(sync_status_name(S::needs_setup), "needs_setup");
  EXPECT_EQ(sync_status_name(S::not_configured), "not_configured");
}

}  // namespace
}  // namespace veldcrawl::commands::integrations
