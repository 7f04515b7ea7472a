// The summaries of the four services: the project's connection, aggregates over all of its stored
// metric rows (one SELECT per service, no filter by date, strategy, form factor or settings) and a
// sync status derived from the connection's status column. They only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "commands/integrations/connections.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::integrations {

enum class IntegrationSyncStatus { not_configured, needs_auth, needs_setup, ready };

// "not_configured", "needs_auth", "needs_setup" or "ready".
[[nodiscard]] std::string_view sync_status_name(IntegrationSyncStatus status);

// "not_configured" without a connection; `ready` when its status column holds exactly
// `ready_value`; `otherwise` for anything else.
[[nodiscard]] IntegrationSyncStatus sync_status(bool has_connection, std::string_view status_column,
                                                std::string_view ready_value, IntegrationSyncStatus otherwise);

// One aggregate of a metrics record: its JSON member and its value, an integer or a number.
struct SummaryMetric {
  std::string_view member;
  std::variant<std::int64_t, double> value;
  bool operator==(const SummaryMetric&) const = default;
};

// The reply of a summary command: {"connection" (record or null), "metrics", "syncStatus"}.
template <typename Connection>
struct IntegrationSummary {
  std::optional<Connection> connection{};
  std::vector<SummaryMetric> metrics{};  // in the members' order
  IntegrationSyncStatus sync_status = IntegrationSyncStatus::not_configured;
};

using GoogleSearchConsoleSummary = IntegrationSummary<GoogleSearchConsoleConnection>;
using GoogleAnalyticsSummary = IntegrationSummary<GoogleAnalyticsConnection>;
using PageSpeedLighthouseSummary = IntegrationSummary<PageSpeedLighthouseConnection>;
using CruxCoreWebVitalsSummary = IntegrationSummary<CruxCoreWebVitalsConnection>;

// Search Console: urlCount, queryCount (a NULL query counts as one query), totalClicks,
// totalImpressions, averageCtr, averagePosition; "ready" when auth_status is "connected".
[[nodiscard]] Result<GoogleSearchConsoleSummary> load_google_search_console_summary(storage::Executor& db,
                                                                                   std::string_view project_id);
// Analytics: urlCount, totalSessions, totalEngagedSessions, totalUsers, totalConversions,
// totalEvents, averageEngagementTimeSeconds; "ready" when auth_status is "connected".
[[nodiscard]] Result<GoogleAnalyticsSummary> load_google_analytics_summary(storage::Executor& db,
                                                                         std::string_view project_id);
// PageSpeed: urlCount and the averages of the four scores, LCP, CLS and INP; "ready" when
// api_status is "configured".
[[nodiscard]] Result<PageSpeedLighthouseSummary> load_pagespeed_lighthouse_summary(storage::Executor& db,
                                                                                 std::string_view project_id);
// CrUX: targetCount, the averages of the five p75 values and of the three good shares; "ready"
// when api_status is "configured".
[[nodiscard]] Result<CruxCoreWebVitalsSummary> load_crux_core_web_vitals_summary(storage::Executor& db,
                                                                               std::string_view project_id);

[[nodiscard]] std::string serialize_google_search_console_summary(const GoogleSearchConsoleSummary& summary);
[[nodiscard]] std::string serialize_google_analytics_summary(const GoogleAnalyticsSummary& summary);
[[nodiscard]] std::string serialize_pagespeed_lighthouse_summary(const PageSpeedLighthouseSummary& summary);
[[nodiscard]] std::string serialize_crux_core_web_vitals_summary(const CruxCoreWebVitalsSummary& summary);

}  // namespace veldcrawl::commands::integrations
