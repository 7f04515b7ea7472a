// The connection store: records read back with their JSON forms in column order, the reads through
// the dispatcher, the disconnects in one transaction, and the rows going with their project.
#include "commands/integrations/connections.hpp"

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

class ConnectionsTest : public IntegrationsTest {
 protected:
  // A row of every connection table for the project, with the nullable columns as given.
  void connection_rows(const std::string& project_id, bool with_nullables) {
    const Value maybe = with_nullables ? Value("filled") : Value();
    expect_ok(pool().execute(
        "INSERT INTO google_search_console_connections (project_id, site_url, last_sync_at, last_error, created_at, "
        "updated_at) VALUES (?, 'https://site.localhost/', ?, ?, 'c', 'u')",
        {Value(project_id), maybe, maybe}));
    expect_ok(pool().execute(
        "INSERT INTO google_analytics_connections (project_id, property_id, property_name, created_at, updated_at) "
        "VALUES (?, '0042', ?, 'c', 'u')",
        {Value(project_id), maybe}));
    expect_ok(pool().execute(
        "INSERT INTO pagespeed_lighthouse_connections (project_id, target_url, locale, created_at, updated_at) "
        "VALUES (?, 'https://site.localhost/p', ?, 'c', 'u')",
        {Value(project_id), maybe}));
    expect_ok(pool().execute(
        "INSERT INTO crux_core_web_vitals_connections (project_id, target, collection_period_days, created_at, "
        "updated_at) VALUES (?, 'https://site.localhost', 30, 'c', 'u')",
        {Value(project_id)}));
  }
};

TEST_F(ConnectionsTest, ReadsAnswerNullWithoutARowAndForAnUnknownProject) {
  for (const char* command : {"get_google_search_console_connection", "get_google_analytics_connection",
                              "get_pagespeed_lighthouse_connection", "get_crux_core_web_vitals_connection"}) {
    EXPECT_EQ(reply(command, {{"projectId", kProject}}), Json(nullptr)) << command;
    EXPECT_EQ(reply(command, {{"projectId", "no-such-project"}}), Json(nullptr)) << command;
  }
  EXPECT_EQ(expect_ok(load_google_analytics_connection(pool(), kProject)), std::nullopt);
}

TEST_F(ConnectionsTest, RecordsAreWrittenWithTheirMembersInColumnOrder) {
  connection_rows(kProject, /*with_nullables=*/false);
  struct Case {
    const char* command;
    const char* json;
  };
  const Case cases[] = {
      {"get_google_search_console_connection",
       R"({"projectId":"project-1","siteUrl":"https://site.localhost/","authStatus":"not_connected",)"
       R"("verificationStatus":"pending","lastSyncAt":null,"lastError":null,"createdAt":"c","updatedAt":"u"})"},
      {"get_google_analytics_connection",
       R"({"projectId":"project-1","propertyId":"0042","propertyName":null,"authStatus":"not_connected",)"
       R"("lastSyncAt":null,"lastError":null,"createdAt":"c","updatedAt":"u"})"},
      {"get_pagespeed_lighthouse_connection",
       R"({"projectId":"project-1","targetUrl":"https://site.localhost/p","strategy":"mobile","locale":null,)"
       R"("apiStatus":"not_configured","lastSyncAt":null,"lastError":null,"createdAt":"c","updatedAt":"u"})"},
      {"get_crux_core_web_vitals_connection",
       R"({"projectId":"project-1","target":"https://site.localhost","targetKind":"origin","formFactor":"all",)"
       R"("collectionPeriodDays":30,"apiStatus":"not_configured","lastSyncAt":null,"lastError":null,)"
       R"("createdAt":"c","updatedAt":"u"})"},
  };
  for (const Case& c : cases) {
    const app::InvokeAnswer answer = invoke(c.command, {{"projectId", kProject}});
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, c.json) << c.command;
  }
}

TEST_F(ConnectionsTest, NullableColumnsReadBackAsText) {
  connection_rows(kProject, /*with_nullables=*/true);
  const auto search = expect_ok(load_google_search_console_connection(pool(), kProject));
  ASSERT_TRUE(search);
  EXPECT_EQ(search->last_sync_at, "filled");
  EXPECT_EQ(search->last_error, "filled");
  EXPECT_EQ(expect_ok(load_google_analytics_connection(pool(), kProject))->property_name, "filled");
  EXPECT_EQ(expect_ok(load_pagespeed_lighthouse_connection(pool(), kProject))->locale, "filled");
  EXPECT_EQ(expect_ok(load_crux_core_web_vitals_connection(pool(), kProject))->collection_period_days, 30);
}

TEST_F(ConnectionsTest, AStoredValueOfTheWrongTypeIsAnErrorNamingTheColumn) {
  expect_ok(pool().execute(
      "INSERT INTO crux_core_web_vitals_connections (project_id, target, collection_period_days, created_at, "
      "updated_at) VALUES (?, 'https://site.localhost', 'thirty', 'c', 'u')",
      {Value(kProject)}));
  auto loaded = load_crux_core_web_vitals_connection(pool(), kProject);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("collection_period_days"), std::string::npos) << loaded.error();
}

TEST_F(ConnectionsTest, ProjectCheckFailsOnlyForAnUnknownId) {
  EXPECT_TRUE(ensure_project_exists(pool(), kProject));
  auto missing = ensure_project_exists(pool(), " project-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Project not found");
}

TEST_F(ConnectionsTest, DisconnectAnswersTrueThenFalseAndKeepsOtherServicesAndProjects) {
  connection_rows(kProject, false);
  connection_rows(kOtherProject, false);
  one_metric_row_each(kProject);
  one_metric_row_each(kOtherProject);

  EXPECT_EQ(reply("disconnect_pagespeed_lighthouse", {{"projectId", kProject}}), Json(true));
  EXPECT_EQ(reply("disconnect_pagespeed_lighthouse", {{"projectId", kProject}}), Json(false));
  EXPECT_EQ(rows("pagespeed_lighthouse_connections", kProject), 0);
  EXPECT_EQ(rows("pagespeed_lighthouse_url_metrics", kProject), 0);
  for (const char* table : {"google_search_console_connections", "google_search_console_url_metrics",
                            "google_analytics_connections", "google_analytics_url_metrics",
                            "crux_core_web_vitals_connections", "crux_core_web_vitals_metrics"}) {
    EXPECT_EQ(rows(table, kProject), 1) << table;
  }
  for (const char* table : {"pagespeed_lighthouse_connections", "pagespeed_lighthouse_url_metrics"}) {
    EXPECT_EQ(rows(table, kOtherProject), 1) << table;
  }
}

TEST_F(ConnectionsTest, EveryDisconnectEmptiesItsOwnTwoTables) {
  struct Case {
    const char* command;
    const char* connections;
    const char* metrics;
  };
  const Case cases[] = {
      {"disconnect_google_search_console", "google_search_console_connections", "google_search_console_url_metrics"},
      {"disconnect_google_analytics", "google_analytics_connections", "google_analytics_url_metrics"},
      {"disconnect_pagespeed_lighthouse", "pagespeed_lighthouse_connections", "pagespeed_lighthouse_url_metrics"},
      {"disconnect_crux_core_web_vitals", "crux_core_web_vitals_connections", "crux_core_web_vitals_metrics"},
  };
  connection_rows(kProject, false);
  one_metric_row_each(kProject);
  std::int64_t remaining = 8;
  for (const Case& c : cases) {
    EXPECT_EQ(reply(c.command, {{"projectId", kProject}}), Json(true)) << c.command;
    EXPECT_EQ(rows(c.connections, kProject) + rows(c.metrics, kProject), 0) << c.command;
    remaining -= 2;
    std::int64_t left = 0;
    for (const Case& other : cases) left += rows(other.connections, kProject) + rows(other.metrics, kProject);
    EXPECT_EQ(left, remaining) << c.command;
  }
}

TEST_F(ConnectionsTest, MetricRowsWithoutAConnectionGoAndTheAnswerIsFalse) {
  crux_metric(kProject, "https://site.localhost", "phone", 2000.0, 0.5);
  crux_metric(kProject, "https://site.localhost", "desktop", 1500.0, 0.7);
  EXPECT_EQ(reply("disconnect_crux_core_web_vitals", {{"projectId", kProject}}), Json(false));
  EXPECT_EQ(rows("crux_core_web_vitals_metrics", kProject), 0);
}

TEST_F(ConnectionsTest, AFailureBeforeTheCommitChangesNothing) {
  connection_rows(kProject, false);
  one_metric_row_each(kProject);
  // The connection delete fails after the metric delete already ran inside the transaction.
  expect_ok(pool().execute_script(
      "CREATE TRIGGER refuse_connection_delete BEFORE DELETE ON google_analytics_connections "
      "BEGIN SELECT RAISE(ABORT, 'connection is held'); END;"));
  const std::string error = refusal("disconnect_google_analytics", {{"projectId", kProject}});
  EXPECT_NE(error.find("connection is held"), std::string::npos) << error;
  EXPECT_EQ(rows("google_analytics_url_metrics", kProject), 1);
  EXPECT_EQ(rows("google_analytics_connections", kProject), 1);
}

TEST_F(ConnectionsTest, DeletingTheProjectEmptiesAllEightTablesOfItsRows) {
  connection_rows(kProject, true);
  one_metric_row_each(kProject);
  connection_rows(kOtherProject, true);
  one_metric_row_each(kOtherProject);
  EXPECT_EQ(reply("delete_project", {{"projectId", kProject}}), Json(true));
  for (const char* table : {"google_search_console_connections", "google_search_console_url_metrics",
                            "google_analytics_connections", "google_analytics_url_metrics",
                            "pagespeed_lighthouse_connections", "pagespeed_lighthouse_url_metrics",
                            "crux_core_web_vitals_connections", "crux_core_web_vitals_metrics"}) {
    EXPECT_EQ(rows(table, kProject), 0) << table;
    EXPECT_EQ(rows(table, kOtherProject), 1) << table;
  }
}

TEST_F(ConnectionsTest, AMissingOrMistypedProjectIdIsRefusedBeforeTheBodyRuns) {
  EXPECT_EQ(refusal("get_google_search_console_connection", Json::object()),
            "invalid args `projectId` for command `get_google_search_console_connection`: command "
            "get_google_search_console_connection missing required key projectId");
  EXPECT_TRUE(refusal("disconnect_google_analytics", {{"projectId", 7}})
                  .starts_with("invalid args `projectId` for command `disconnect_google_analytics`: invalid type"));
}

}  // namespace
}  // namespace veldcrawl::commands::integrations
