// The per-project connection records of the four search and performance services, as stored in
// their connection tables: loading one by project, reading a row, the JSON reply form, the project
// check of the save commands and the removals.
//
// A record names the data source and carries status columns; it holds no credential, and nothing
// here contacts a service. Every failure is the database error's text, passed on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::integrations {

// google_search_console_connections.
struct GoogleSearchConsoleConnection {
  std::string project_id{};
  std::string site_url{};
  std::string auth_status{};
  std::string verification_status{};
  std::optional<std::string> last_sync_at{};
  std::optional<std::string> last_error{};
  std::string created_at{};
  std::string updated_at{};
  bool operator==(const GoogleSearchConsoleConnection&) const = default;
};

// google_analytics_connections.
struct GoogleAnalyticsConnection {
  std::string project_id{};
  std::string property_id{};  // 1 to 32 ASCII digits
  std::optional<std::string> property_name{};
  std::string auth_status{};
  std::optional<std::string> last_sync_at{};
  std::optional<std::string> last_error{};
  std::string created_at{};
  std::string updated_at{};
  bool operator==(const GoogleAnalyticsConnection&) const = default;
};

// pagespeed_lighthouse_connections.
struct PageSpeedLighthouseConnection {
  std::string project_id{};
  std::string target_url{};
  std::string strategy{};
  std::optional<std::string> locale{};
  std::string api_status{};
  std::optional<std::string> last_sync_at{};
  std::optional<std::string> last_error{};
  std::string created_at{};
  std::string updated_at{};
  bool operator==(const PageSpeedLighthouseConnection&) const = default;
};

// crux_core_web_vitals_connections.
struct CruxCoreWebVitalsConnection {
  std::string project_id{};
  std::string target{};
  std::string target_kind{};
  std::string form_factor{};
  std::int64_t collection_period_days = 0;
  std::string api_status{};
  std::optional<std::string> last_sync_at{};
  std::optional<std::string> last_error{};
  std::string created_at{};
  std::string updated_at{};
  bool operator==(const CruxCoreWebVitalsConnection&) const = default;
};

// The project's connection of one service, or nothing.
[[nodiscard]] Result<std::optional<GoogleSearchConsoleConnection>> load_google_search_console_connection(
    storage::Executor& db, std::string_view project_id);
[[nodiscard]] Result<std::optional<GoogleAnalyticsConnection>> load_google_analytics_connection(
    storage::Executor& db, std::string_view project_id);
[[nodiscard]] Result<std::optional<PageSpeedLighthouseConnection>> load_pagespeed_lighthouse_connection(
    storage::Executor& db, std::string_view project_id);
[[nodiscard]] Result<std::optional<CruxCoreWebVitalsConnection>> load_crux_core_web_vitals_connection(
    storage::Executor& db, std::string_view project_id);

// One row of the service's connection table, read by column name. A value of another type than
// the schema's (possible only through edits made outside the program) is an error naming the column.
[[nodiscard]] Result<GoogleSearchConsoleConnection> read_google_search_console_connection_row(const storage::Row& row);
[[nodiscard]] Result<GoogleAnalyticsConnection> read_google_analytics_connection_row(const storage::Row& row);
[[nodiscard]] Result<PageSpeedLighthouseConnection> read_pagespeed_lighthouse_connection_row(const storage::Row& row);
[[nodiscard]] Result<CruxCoreWebVitalsConnection> read_crux_core_web_vitals_connection_row(const storage::Row& row);

// The compact JSON reply forms, members in column order, a NULL column as null:
// {"projectId","siteUrl","authStatus","verificationStatus","lastSyncAt","lastError","createdAt","updatedAt"}
[[nodiscard]] std::string serialize_google_search_console_connection(const GoogleSearchConsoleConnection& c);
// {"projectId","propertyId","propertyName","authStatus","lastSyncAt","lastError","createdAt","updatedAt"}
[[nodiscard]] std::string serialize_google_analytics_connection(const GoogleAnalyticsConnection& c);
// {"projectId","targetUrl","strategy","locale","apiStatus","lastSyncAt","lastError","createdAt","updatedAt"}
[[nodiscard]] std::string serialize_pagespeed_lighthouse_connection(const PageSpeedLighthouseConnection& c);
// {"projectId","target","targetKind","formFactor","collectionPeriodDays" (an integer),"apiStatus",
//  "lastSyncAt","lastError","createdAt","updatedAt"}
[[nodiscard]] std::string serialize_crux_core_web_vitals_connection(const CruxCoreWebVitalsConnection& c);

// The answer of a save for a project that does not exist.
inline constexpr std::string_view kProjectNotFound = "Project not found";

// Succeeds when a project has the ID, fails with kProjectNotFound otherwise.
[[nodiscard]] Result<void> ensure_project_exists(storage::Executor& db, std::string_view project_id);

// Removes the service's metric rows of the project and its connection, in one transaction; true
// when a connection was removed. The metric rows go in either case; other services' rows stay.
[[nodiscard]] Result<bool> disconnect_google_search_console(storage::DatabasePool& pool, std::string_view project_id);
[[nodiscard]] Result<bool> disconnect_google_analytics(storage::DatabasePool& pool, std::string_view project_id);
[[nodiscard]] Result<bool> disconnect_pagespeed_lighthouse(storage::DatabasePool& pool, std::string_view project_id);
[[nodiscard]] Result<bool> disconnect_crux_core_web_vitals(storage::DatabasePool& pool, std::string_view project_id);

}  // namespace veldcrawl::commands::integrations
