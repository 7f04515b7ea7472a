/*
 * Moves the connection records of four Google services between database rows, structs and JSON
 * text, and deletes them by project. Each load function hands its SELECT and its row reader to
 * load_one, which binds the project ID and separates a missing row from a failure. The row readers
 * pull columns by name through a ColumnReader, which holds back the first error until finish. The
 * serializers build one JSON object with camelCase keys, and the disconnect functions share one
 * transaction that clears metrics and connection together. A new column therefore has to be added
 * to the SELECT, the row reader and the serializer alike.
 */
#include "commands/integrations/connections.hpp"

#include <utility>

#include "codecs/json_writer.hpp"

namespace veldcrawl::commands::integrations {
namespace {

using storage::Row;
using storage::Value;

// Reads the columns of one row, keeping the first failure for status(); a column that fails reads
// as its empty value.
class ColumnReader {
 public:
  // Holds only a reference, so the row must outlive the reader.
  explicit ColumnReader(const Row& row) : row_(row) {}

  // These accessors do not report failure themselves. A caller can fill a whole record without
  // checks, but must pass it through finish before using any of it.
  std::string text(std::string_view column) { return take(row_.text(column)); }
  std::optional<std::string> opt_text(std::string_view column) { return take(row_.opt_text(column)); }
  std::int64_t integer(std::string_view column) { return take(row_.i64(column)); }

  // The record, or the first column's failure.
  template <typename T>
  Result<T> finish(T record) {
    // Called once, after the last column is read: the stored error is moved out here, and a record
    // partly filled with empty values is dropped instead of returned.
    if (error_) return fail(std::move(*error_));
    return record;
  }

 private:
  template <typename T>
  T take(Result<T> value) {
    if (value.ok()) return std::move(value).value();
    // Later failures are discarded. If site_url and created_at both fail, the caller sees the text
    // for site_url, because it was read first.
    if (!error_) error_ = value.error();
    return T{};
  }

  const Row& row_;
  std::optional<std::string> error_{};
};

// Fetches at most one row with the project ID bound and reads it with `read`.
template <typename T>
Result<std::optional<T>> load_one(storage::Executor& db, std::string_view sql, std::string_view project_id,
                                  Result<T> (*read)(const Row&)) {
  auto row = db.fetch_optional(sql, {Value(project_id)});
  if (!row) return row.take_error();
  // No row is a success holding nullopt, so callers have three outcomes to tell apart: an error,
  // no connection, and a record.
  if (!*row) return std::optional<T>{};
  // The first star unwraps the Result and the second the optional, both checked above.
  auto record = read(**row);
  if (!record) return record.take_error();
  return std::optional<T>(std::move(record).value());
}

// The metric rows first, then the connection, in one transaction; whether a connection went.
Result<bool> disconnect(storage::DatabasePool& pool, std::string_view project_id, std::string_view delete_metrics,
                        std::string_view delete_connection) {
  // Every failure below returns before commit, so the two deletes are only committed as a pair.
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  auto metrics = transaction->execute(delete_metrics, {Value(project_id)});
  if (!metrics) return metrics.take_error();
  auto connections = transaction->execute(delete_connection, {Value(project_id)});
  if (!connections) return connections.take_error();
  auto committed = transaction->commit();
  if (!committed) return committed.take_error();
  // Only the connection delete decides the answer. With 40 metric rows and no connection row, the
  // metrics are still deleted and committed, but the result is false.
  return *connections > 0;
}

// The four columns every connection table ends with, read and written alike for each record.
template <typename Connection>
void read_sync_columns(ColumnReader& r, Connection& c) {
  // The two sync outcomes are read as optional, while the two timestamps are required and make
  // finish fail when they cannot be read as text.
  c.last_sync_at = r.opt_text("last_sync_at");
  c.last_error = r.opt_text("last_error");
  c.created_at = r.text("created_at");
  c.updated_at = r.text("updated_at");
}

// Works for any record with these four members. The serializers call it last, so these keys follow
// the record's own fields.
template <typename Connection>
void write_sync_columns(codecs::JsonObject& object, const Connection& c) {
  codecs::write_json_opt_string_field(object, "lastSyncAt", c.last_sync_at);
  codecs::write_json_opt_string_field(object, "lastError", c.last_error);
  codecs::write_json_str_field(object, "createdAt", c.created_at);
  codecs::write_json_str_field(object, "updatedAt", c.updated_at);
}

}  // namespace

// Needs all eight columns under these names, in any order, since each is looked up by name. Its
// signature matches the function pointer load_one takes, as do those of the three readers below.
Result<GoogleSearchConsoleConnection> read_google_search_console_connection_row(const Row& row) {
  ColumnReader r(row);
  GoogleSearchConsoleConnection c;
  c.project_id = r.text("project_id");
  c.site_url = r.text("site_url");
  c.auth_status = r.text("auth_status");
  c.verification_status = r.text("verification_status");
  read_sync_columns(r, c);
  return r.finish(std::move(c));
}

Result<GoogleAnalyticsConnection> read_google_analytics_connection_row(const Row& row) {
  ColumnReader r(row);
  GoogleAnalyticsConnection c;
  c.project_id = r.text("project_id");
  c.property_id = r.text("property_id");
  // The name is optional although the ID is not, so a connection whose property has no stored name
  // still loads.
  c.property_name = r.opt_text("property_name");
  c.auth_status = r.text("auth_status");
  read_sync_columns(r, c);
  return r.finish(std::move(c));
}

Result<PageSpeedLighthouseConnection> read_pagespeed_lighthouse_connection_row(const Row& row) {
  ColumnReader r(row);
  PageSpeedLighthouseConnection c;
  c.project_id = r.text("project_id");
  c.target_url = r.text("target_url");
  c.strategy = r.text("strategy");
  // The only optional column of this record apart from the shared sync columns.
  c.locale = r.opt_text("locale");
  c.api_status = r.text("api_status");
  read_sync_columns(r, c);
  return r.finish(std::move(c));
}

Result<CruxCoreWebVitalsConnection> read_crux_core_web_vitals_connection_row(const Row& row) {
  ColumnReader r(row);
  CruxCoreWebVitalsConnection c;
  c.project_id = r.text("project_id");
  c.target = r.text("target");
  c.target_kind = r.text("target_kind");
  c.form_factor = r.text("form_factor");
  // Read as a 64-bit integer, unlike the other columns here. If that fails the field holds 0 for
  // the moment, and finish then rejects the record.
  c.collection_period_days = r.integer("collection_period_days");
  c.api_status = r.text("api_status");
  read_sync_columns(r, c);
  return r.finish(std::move(c));
}

// The SELECT names the columns the row reader asks for; leaving one out would turn every stored
// connection into an error instead of a record.
Result<std::optional<GoogleSearchConsoleConnection>> load_google_search_console_connection(
    storage::Executor& db, std::string_view project_id) {
  return load_one(db,
                  "SELECT project_id, site_url, auth_status, verification_status, last_sync_at, last_error, "
                  "created_at, updated_at FROM google_search_console_connections WHERE project_id = ?",
                  project_id, &read_google_search_console_connection_row);
}

// Returns nullopt for a project without a connection. It does not check that the project itself
// exists; ensure_project_exists does that.
Result<std::optional<GoogleAnalyticsConnection>> load_google_analytics_connection(storage::Executor& db,
                                                                                 std::string_view project_id) {
  return load_one(db,
                  "SELECT project_id, property_id, property_name, auth_status, last_sync_at, last_error, "
                  "created_at, updated_at FROM google_analytics_connections WHERE project_id = ?",
                  project_id, &read_google_analytics_connection_row);
}

// Takes an Executor instead of a pool, so the caller decides where the query runs.
Result<std::optional<PageSpeedLighthouseConnection>> load_pagespeed_lighthouse_connection(
    storage::Executor& db, std::string_view project_id) {
  return load_one(db,
                  "SELECT project_id, target_url, strategy, locale, api_status, last_sync_at, last_error, "
                  "created_at, updated_at FROM pagespeed_lighthouse_connections WHERE project_id = ?",
                  project_id, &read_pagespeed_lighthouse_connection_row);
}

// Selects ten columns, the six of this record and the four that read_sync_columns expects.
Result<std::optional<CruxCoreWebVitalsConnection>> load_crux_core_web_vitals_connection(
    storage::Executor& db, std::string_view project_id) {
  return load_one(db,
                  "SELECT project_id, target, target_kind, form_factor, collection_period_days, api_status, "
                  "last_sync_at, last_error, created_at, updated_at FROM crux_core_web_vitals_connections "
                  "WHERE project_id = ?",
                  project_id, &read_crux_core_web_vitals_connection_row);
}

// The object writes into out, so out is declared first and outlives it. close() has to run before
// the return, because the caller gets whatever out holds at that point.
std::string serialize_google_search_console_connection(const GoogleSearchConsoleConnection& c) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "projectId", c.project_id);
  codecs::write_json_str_field(object, "siteUrl", c.site_url);
  codecs::write_json_str_field(object, "authStatus", c.auth_status);
  codecs::write_json_str_field(object, "verificationStatus", c.verification_status);
  write_sync_columns(object, c);
  object.close();
  return out;
}

std::string serialize_google_analytics_connection(const GoogleAnalyticsConnection& c) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "projectId", c.project_id);
  codecs::write_json_str_field(object, "propertyId", c.property_id);
  codecs::write_json_opt_string_field(object, "propertyName", c.property_name);
  codecs::write_json_str_field(object, "authStatus", c.auth_status);
  write_sync_columns(object, c);
  object.close();
  return out;
}

std::string serialize_pagespeed_lighthouse_connection(const PageSpeedLighthouseConnection& c) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "projectId", c.project_id);
  codecs::write_json_str_field(object, "targetUrl", c.target_url);
  codecs::write_json_str_field(object, "strategy", c.strategy);
  // Passed on as an optional, so the writer can tell an absent locale from an empty one.
  codecs::write_json_opt_string_field(object, "locale", c.locale);
  codecs::write_json_str_field(object, "apiStatus", c.api_status);
  write_sync_columns(object, c);
  object.close();
  return out;
}

std::string serialize_crux_core_web_vitals_connection(const CruxCoreWebVitalsConnection& c) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "projectId", c.project_id);
  codecs::write_json_str_field(object, "target", c.target);
  codecs::write_json_str_field(object, "targetKind", c.target_kind);
  codecs::write_json_str_field(object, "formFactor", c.form_factor);
  // Written through the integer writer, so the period is a JSON number and not a string.
  codecs::write_json_i64_field(object, "collectionPeriodDays", c.collection_period_days);
  codecs::write_json_str_field(object, "apiStatus", c.api_status);
  write_sync_columns(object, c);
  object.close();
  return out;
}

Result<void> ensure_project_exists(storage::Executor& db, std::string_view project_id) {
  // An aggregate without GROUP BY yields one row even when nothing matches, so an unknown project
  // arrives as a count of 0 and not as a missing row.
  auto row = db.fetch_one("SELECT COUNT(*) FROM projects WHERE id = ?", {Value(project_id)});
  if (!row) return row.take_error();
  // The column of an aggregate without AS is named by its text.
  auto count = row->i64("COUNT(*)");
  if (!count) return count.take_error();
  // An unknown project is an error like a database failure; the kProjectNotFound text is what sets
  // it apart.
  if (*count == 0) return fail(std::string(kProjectNotFound));
  return base::ok();
}

// True when a connection row was deleted. A project that had none gives a successful false, so
// repeating the call is not an error.
Result<bool> disconnect_google_search_console(storage::DatabasePool& pool, std::string_view project_id) {
  return disconnect(pool, project_id, "DELETE FROM google_search_console_url_metrics WHERE project_id = ?",
                    "DELETE FROM google_search_console_connections WHERE project_id = ?");
}

// The metrics statement comes first and the connection statement second. Both are string views, so
// swapping them would compile and make the result depend on the metric rows.
Result<bool> disconnect_google_analytics(storage::DatabasePool& pool, std::string_view project_id) {
  return disconnect(pool, project_id, "DELETE FROM google_analytics_url_metrics WHERE project_id = ?",
                    "DELETE FROM google_analytics_connections WHERE project_id = ?");
}

// Each statement has a single placeholder, which disconnect binds to the project ID.
Result<bool> disconnect_pagespeed_lighthouse(storage::DatabasePool& pool, std::string_view project_id) {
  return disconnect(pool, project_id, "DELETE FROM pagespeed_lighthouse_url_metrics WHERE project_id = ?",
                    "DELETE FROM pagespeed_lighthouse_connections WHERE project_id = ?");
}

// The metrics table here has no "url" in its name, unlike those of the other three services.
Result<bool> disconnect_crux_core_web_vitals(storage::DatabasePool& pool, std::string_view project_id) {
  return disconnect(pool, project_id, "DELETE FROM crux_core_web_vitals_metrics WHERE project_id = ?",
                    "DELETE FROM crux_core_web_vitals_connections WHERE project_id = ?");
}

}  // namespace veldcrawl::commands::integrations
