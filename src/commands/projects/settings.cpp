/*
 * Creates projects, updates their crawl settings and reads both back as one reply. Input is
 * validated first, then its lists, headers, cookie and auth profile are encoded as texts, and
 * after that the rows are written. kWrittenColumns and written_values are two parallel lists that
 * the INSERT and the UPDATE share, so their order must stay the same. An update also reads the
 * stored auth profile for validation and passes the new pacing on to the project's newest paused
 * scan. Creating and both updates end by loading the project again, so the reply shows what the
 * database holds.
 */
#include "commands/projects/settings.hpp"

#include <array>
#include <cassert>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "codecs/stored_settings.hpp"
#include "commands/projects/project_record.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::commands::projects {
namespace {

using storage::Value;

// The 35 settings columns in the order of the interface record.
constexpr std::string_view kSettingsColumns =
    "max_url_limit, respect_robots_txt, use_sitemap, crawl_from_sitemap_only, crawl_scope, include_patterns, "
    "exclude_patterns, crawl_url_list, custom_headers, cookie_header, auth_profile, url_parameter_policy, "
    "url_parameter_names, canonicalized_url_policy, collect_seo, collect_technical, collect_links, "
    "collect_content, collect_resources, collect_structured_data, collect_images, collect_accessibility, "
    "collect_security, collect_international, collect_social, render_mode, crawl_depth, request_delay_ms, "
    "per_host_delay_ms, retry_attempts, retry_delay_ms, crawl_budget_url_limit, crawl_budget_time_seconds, "
    "concurrency, user_agent";

// The settings columns every writer writes, in the order of written_values below.
constexpr std::array<std::string_view, 35> kWrittenColumns = {"max_url_limit",
                                                              "respect_robots_txt",
                                                              "use_sitemap",
                                                              "crawl_from_sitemap_only",
                                                              "crawl_scope",
                                                              "crawl_depth",
                                                              "include_patterns",
                                                              "exclude_patterns",
                                                              "crawl_url_list",
                                                              "custom_headers",
                                                              "cookie_header",
                                                              "auth_profile",
                                                              "url_parameter_policy",
                                                              "url_parameter_names",
                                                              "canonicalized_url_policy",
                                                              "request_delay_ms",
                                                              "per_host_delay_ms",
                                                              "retry_attempts",
                                                              "retry_delay_ms",
                                                              "crawl_budget_url_limit",
                                                              "crawl_budget_time_seconds",
                                                              "concurrency",
                                                              "user_agent",
                                                              "collect_seo",
                                                              "collect_technical",
                                                              "collect_links",
                                                              "collect_content",
                                                              "collect_resources",
                                                              "collect_structured_data",
                                                              "collect_images",
                                                              "collect_accessibility",
                                                              "collect_security",
                                                              "collect_international",
                                                              "collect_social",
                                                              "render_mode"};

// "INSERT INTO crawl_settings (project_id, <written columns>, created_at, updated_at) VALUES (?, ...)".
const std::string& insert_settings_sql() {
  // Built on the first call and kept for the life of the process; C++ makes the initialisation of
  // a local static safe across threads, so the returned reference stays valid.
  static const std::string sql = [] {
    std::string text = "INSERT INTO crawl_settings (project_id";
    for (std::string_view column : kWrittenColumns) text.append(", ").append(column);
    text.append(", created_at, updated_at) VALUES (?");
    // The first placeholder, for project_id, is already in the text. The loop adds one for each of
    // the 35 columns and two for the time stamps: 37 here, 38 in all, matching the 38 column
    // names.
    for (std::size_t i = 0; i < kWrittenColumns.size() + 2; ++i) text.append(", ?");
    return text + ")";
  }();
  return sql;
}

// "UPDATE crawl_settings SET <written column> = ?, ..., updated_at = ? WHERE project_id = ?".
const std::string& update_settings_sql() {
  static const std::string sql = [] {
    std::string text = "UPDATE crawl_settings SET ";
    // Each column leaves a trailing comma, which is why updated_at can follow directly. The
    // statement has 37 placeholders: 1 to 35 for the columns, 36 for the stamp and 37 for the
    // project id.
    for (std::string_view column : kWrittenColumns) text.append(column).append(" = ?, ");
    return text + "updated_at = ? WHERE project_id = ?";
  }();
  return sql;
}

// The values of kWrittenColumns, in that order.
std::vector<Value> written_values(const CrawlSettings& s, const StoredSettingsTexts& texts) {
  // Values are paired with columns by position alone. Two swapped entries would still bind and
  // store each value under the other's column, so a new setting has to go to the same place here
  // and in kWrittenColumns. That order differs from kSettingsColumns, where crawl_depth comes much
  // later; reading goes by column name and does not depend on it.
  std::vector<Value> values{Value(s.max_url_limit),
                            Value(s.respect_robots_txt),
                            Value(s.use_sitemap),
                            Value(s.crawl_from_sitemap_only),
                            Value(s.crawl_scope),
                            Value(s.crawl_depth),
                            Value(texts.include_patterns),
                            Value(texts.exclude_patterns),
                            Value(texts.crawl_url_list),
                            Value(texts.custom_headers),
                            Value(texts.cookie_header),
                            Value(texts.auth_profile),
                            Value(s.url_parameter_policy),
                            Value(texts.url_parameter_names),
                            Value(s.canonicalized_url_policy),
                            Value(s.request_delay_ms),
                            Value(s.per_host_delay_ms),
                            Value(s.retry_attempts),
                            Value(s.retry_delay_ms),
                            Value(s.crawl_budget_url_limit),
                            Value(s.crawl_budget_time_seconds),
                            Value(s.concurrency),
                            Value(s.user_agent),
                            Value(s.collect_seo),
                            Value(s.collect_technical),
                            Value(s.collect_links),
                            Value(s.collect_content),
                            Value(s.collect_resources),
                            Value(s.collect_structured_data),
                            Value(s.collect_images),
                            Value(s.collect_accessibility),
                            Value(s.collect_security),
                            Value(s.collect_international),
                            Value(s.collect_social),
                            Value(s.render_mode)};
  // Catches a value or column added on one side only, in builds with assertions on. It compares
  // the counts, not the order.
  assert(values.size() == kWrittenColumns.size());
  return values;
}

}  // namespace

// Encodes the settings that are stored as text rather than as plain column values. The four string
// lists are encoded without a failure path; headers, cookie and auth profile can each fail, and
// the first failure is returned before anything is written.
Result<StoredSettingsTexts> stored_settings_texts(const CrawlSettings& settings) {
  StoredSettingsTexts texts;
  texts.include_patterns = codecs::string_list_to_json(settings.include_patterns);
  texts.exclude_patterns = codecs::string_list_to_json(settings.exclude_patterns);
  texts.crawl_url_list = codecs::string_list_to_json(settings.crawl_url_list);
  texts.url_parameter_names = codecs::string_list_to_json(settings.url_parameter_names);
  auto headers = codecs::custom_headers_to_json(settings.custom_headers);
  if (!headers) return headers.take_error();
  texts.custom_headers = std::move(headers).value();
  auto cookie = codecs::cookie_header_to_stored(settings.cookie_header);
  if (!cookie) return cookie.take_error();
  texts.cookie_header = std::move(cookie).value();
  auto profile = codecs::auth_profile_to_json(settings.auth_profile);
  if (!profile) return profile.take_error();
  texts.auth_profile = std::move(profile).value();
  return texts;
}

// Turns a crawl_settings row into the input form of the settings, the one that the update
// functions also accept. Columns are looked up by name, so the order of the select does not
// matter.
Result<codecs::CrawlSettingsInput> read_settings_row(const storage::Row& row) {
  // The reader hands out plain values and keeps its failure for status(), which is why the
  // assignments below need no check of their own.
  storage::RowReader r(row);
  codecs::CrawlSettingsInput s;
  s.max_url_limit = r.integer("max_url_limit");
  s.respect_robots_txt = r.flag("respect_robots_txt");
  s.use_sitemap = r.flag("use_sitemap");
  s.crawl_from_sitemap_only = r.flag("crawl_from_sitemap_only");
  // The four choice columns (scope, parameter policy, canonicalized URL policy and render mode)
  // pass through an interface_value function each, so the reply carries its result and not the raw
  // column text.
  s.crawl_scope = crawl_scope_interface_value(r.text("crawl_scope"));
  s.include_patterns = codecs::read_stored_string_list("include_patterns", r.text("include_patterns"));
  s.exclude_patterns = codecs::read_stored_string_list("exclude_patterns", r.text("exclude_patterns"));
  s.crawl_url_list = codecs::read_stored_string_list("crawl_url_list", r.text("crawl_url_list"));
  s.custom_headers = codecs::read_stored_custom_headers(r.text("custom_headers"));
  s.cookie_header = codecs::read_stored_cookie_header(r.text("cookie_header"));
  // The parsed profile goes through auth_profile_for_reply before it enters the record.
  // load_auth_profile leaves that step out, because validation works with the stored profile
  // itself.
  s.auth_profile = codecs::auth_profile_for_reply(codecs::parse_auth_profile_json(r.text("auth_profile")));
  s.url_parameter_policy = url_parameter_policy_interface_value(r.text("url_parameter_policy"));
  s.url_parameter_names =
      codecs::read_stored_string_list("url_parameter_names", r.text("url_parameter_names"));
  s.canonicalized_url_policy = canonicalized_url_policy_interface_value(r.text("canonicalized_url_policy"));
  s.collect_seo = r.flag("collect_seo");
  s.collect_technical = r.flag("collect_technical");
  s.collect_links = r.flag("collect_links");
  s.collect_content = r.flag("collect_content");
  s.collect_resources = r.flag("collect_resources");
  s.collect_structured_data = r.flag("collect_structured_data");
  s.collect_images = r.flag("collect_images");
  s.collect_accessibility = r.flag("collect_accessibility");
  s.collect_security = r.flag("collect_security");
  s.collect_international = r.flag("collect_international");
  s.collect_social = r.flag("collect_social");
  s.render_mode = render_mode_interface_value(r.text("render_mode"));
  s.crawl_depth = r.integer("crawl_depth");
  s.request_delay_ms = r.integer("request_delay_ms");
  s.per_host_delay_ms = r.integer("per_host_delay_ms");
  s.retry_attempts = r.integer("retry_attempts");
  s.retry_delay_ms = r.integer("retry_delay_ms");
  s.crawl_budget_url_limit = r.integer("crawl_budget_url_limit");
  s.crawl_budget_time_seconds = r.integer("crawl_budget_time_seconds");
  s.concurrency = r.integer("concurrency");
  s.user_agent = r.text("user_agent");
  if (auto status = r.status(); !status.ok()) return status.take_error();
  return s;
}

// Builds the reply from three reads: the project row with its last scan, the tags and the settings
// row. An error in any of them fails the whole reply, so a project never comes back without its
// settings.
Result<codecs::ProjectWithSettings> load_project_with_settings(storage::DatabasePool& pool,
                                                               std::string_view project_id) {
  auto row = pool.fetch_optional(std::string(kProjectRowSelect) + " WHERE p.id = ?", {Value(project_id)});
  if (!row) return row.take_error();
  // A missing row is not a database error, so it gets a message of its own. The check also has to
  // come before the row is dereferenced below.
  if (!row->has_value()) return fail("Project not found");
  auto tags = load_project_tags(pool, project_id);
  if (!tags) return tags.take_error();
  auto project = read_project_row(**row, std::move(tags).value());
  if (!project) return project.take_error();

  auto settings_row =
      pool.fetch_one("SELECT " + std::string(kSettingsColumns) + " FROM crawl_settings WHERE project_id = ?",
                     {Value(project_id)});
  if (!settings_row) return settings_row.take_error();
  auto settings = read_settings_row(*settings_row);
  if (!settings) return settings.take_error();
  return codecs::ProjectWithSettings{std::move(project).value(), std::move(settings).value()};
}

// Validates and encodes all input before it takes an id or opens a transaction, so refused input
// writes nothing. The first check that fails decides the message, in the order name, start URL,
// tags, settings.
Result<codecs::ProjectWithSettings> create_project(storage::DatabasePool& pool,
                                                   const codecs::CreateProjectInput& input) {
  auto name = validate_project_name(input.name);
  if (!name) return name.take_error();
  auto normalized_start_url = validate_start_url(input.start_url);
  if (!normalized_start_url) return normalized_start_url.take_error();
  auto tags = validate_project_tags(input.tags);
  if (!tags) return tags.take_error();
  // A new project has no stored auth profile to validate against, hence the nullopt; the updates
  // pass the stored one instead.
  auto settings = validate_crawl_settings(input.settings, std::nullopt);
  if (!settings) return settings.take_error();
  auto texts = stored_settings_texts(*settings);
  if (!texts) return texts.take_error();

  // One stamp serves the project, its tags and its settings, so created_at and updated_at start
  // out equal in all the rows.
  const std::string now = base::now_rfc3339();
  const std::string id = base::new_uuid_v4();

  // Project, tags and settings are committed together: load_project_with_settings needs the
  // settings row, so a project must not be stored without it.
  auto tx = pool.begin();
  if (!tx) return tx.take_error();
  // The project row goes in first because the tag and settings rows refer to its id. The start URL
  // is kept as the user wrote it apart from surrounding white space, with the normalized form in a
  // column beside it.
  auto inserted = tx->execute(
      "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at, "
      "issues_count) "
      "VALUES (?, ?, ?, ?, ?, ?, 0)",
      {Value(id), Value(*name), Value(base::trim_white_space(input.start_url)), Value(*normalized_start_url),
       Value(now), Value(now)});
  if (!inserted) return inserted.take_error();
  for (const std::string& tag : *tags) {
    auto tagged = tx->execute("INSERT INTO project_tags (project_id, tag, created_at) VALUES (?, ?, ?)",
                              {Value(id), Value(tag), Value(now)});
    if (!tagged) return tagged.take_error();
  }
  // Follows the column order of the INSERT: the id is value 1, the written columns are 2 to 36,
  // and the stamp is added twice, as 37 for created_at and 38 for updated_at.
  std::vector<Value> values{Value(id)};
  for (Value& value : written_values(*settings, *texts)) values.push_back(std::move(value));
  values.emplace_back(now);
  values.emplace_back(now);
  auto stored = tx->execute(insert_settings_sql(), values);
  if (!stored) return stored.take_error();
  if (auto committed = tx->commit(); !committed.ok()) return committed.take_error();
  // Reads through the pool, so it has to come after the commit. An error at this point concerns
  // the reply alone: the project is already stored.
  return load_project_with_settings(pool, id);
}

// Gives an empty optional when the project has no settings row; a query or column that fails is an
// error instead. The profile is returned as parsed, not in the form made for replies.
Result<std::optional<AuthProfile>> load_auth_profile(storage::DatabasePool& pool,
                                                     std::string_view project_id) {
  auto row = pool.fetch_optional("SELECT auth_profile FROM crawl_settings WHERE project_id = ?",
                                 {Value(project_id)});
  if (!row) return row.take_error();
  if (!row->has_value()) return std::optional<AuthProfile>{};
  auto text = (*row)->text("auth_profile");
  if (!text) return text.take_error();
  return std::optional<AuthProfile>{codecs::parse_auth_profile_json(*text)};
}

Result<void> update_paused_scan_pacing(storage::Executor& db, std::string_view project_id,
                                       const CrawlSettings& settings, std::string_view stamp) {
  // Picks the paused scan with the latest created_at, so an older paused scan keeps its pacing.
  // With no paused scan the subquery is null, "id = NULL" matches no row, and the call still
  // succeeds. The five pacing values are copied, while the scan's other settings stay as they were
  // when it was paused.
  auto updated = db.execute(
      "UPDATE scans SET request_delay_ms = ?, per_host_delay_ms = ?, retry_attempts = ?, "
      "retry_delay_ms = ?, concurrency = ?, updated_at = ? WHERE id = (SELECT id FROM scans "
      "WHERE project_id = ? AND status = 'paused' ORDER BY created_at DESC LIMIT 1)",
      {Value(settings.request_delay_ms), Value(settings.per_host_delay_ms), Value(settings.retry_attempts),
       Value(settings.retry_delay_ms), Value(settings.concurrency), Value(stamp), Value(project_id)});
  if (!updated) return updated.take_error();
  return base::ok();
}

namespace {

// Validates the settings against the project's stored profile.
Result<std::pair<CrawlSettings, StoredSettingsTexts>> validated_update(storage::DatabasePool& pool,
                                                                       std::string_view project_id,
                                                                       codecs::CrawlSettingsInput input) {
  // Read before validation, which takes the stored profile as its second argument. Without a
  // settings row the optional is empty and validation goes on; write_settings_row is then what
  // reports the missing row.
  auto stored_profile = load_auth_profile(pool, project_id);
  if (!stored_profile) return stored_profile.take_error();
  auto settings = validate_crawl_settings(std::move(input), *stored_profile);
  if (!settings) return settings.take_error();
  auto texts = stored_settings_texts(*settings);
  if (!texts) return texts.take_error();
  // Settings and texts travel as a pair because written_values needs both, and the texts must come
  // from these same settings.
  return std::pair{std::move(settings).value(), std::move(texts).value()};
}

// Writes the settings row; "Project settings not found" when the project has none.
Result<void> write_settings_row(storage::Executor& db, std::string_view project_id,
                                const CrawlSettings& settings, const StoredSettingsTexts& texts,
                                std::string_view stamp) {
  // Adds the stamp as value 36 and the project id as value 37, the order in which the UPDATE ends.
  std::vector<Value> values = written_values(settings, texts);
  values.emplace_back(stamp);
  values.emplace_back(project_id);
  auto changed = db.execute(update_settings_sql(), values);
  if (!changed) return changed.take_error();
  // SQLite counts the rows an UPDATE matches, even when the new values equal the old ones, so 0
  // means that the row is missing and not that nothing changed.
  if (*changed == 0) return fail("Project settings not found");
  return base::ok();
}

}  // namespace

// Replaces the settings of a project and leaves its name and start URL alone. The settings passed
// in are written as a whole, all 35 columns, not merged field by field here.
Result<codecs::ProjectWithSettings> update_project_settings(storage::DatabasePool& pool,
                                                            std::string_view project_id,
                                                            codecs::CrawlSettingsInput settings) {
  auto validated = validated_update(pool, project_id, std::move(settings));
  if (!validated) return validated.take_error();
  // These names refer into `validated`, which therefore has to live until the last use of them
  // below.
  const auto& [stored, texts] = *validated;
  const std::string now = base::now_rfc3339();
  // Goes first because it detects a project without settings: the call then ends before the
  // project's time stamp or a paused scan is touched.
  if (auto written = write_settings_row(pool, project_id, stored, texts, now); !written.ok()) {
    return written.take_error();
  }
  auto touched =
      pool.execute("UPDATE projects SET updated_at = ? WHERE id = ?", {Value(now), Value(project_id)});
  if (!touched) return touched.take_error();
  if (auto paced = update_paused_scan_pacing(pool, project_id, stored, now); !paced.ok())
    return paced.take_error();
  return load_project_with_settings(pool, project_id);
}

// Changes start URL, settings and, when given, the name in one transaction. As in create_project,
// every check of the input comes before the transaction is opened.
Result<codecs::ProjectWithSettings> update_project_scan_config(storage::DatabasePool& pool,
                                                               std::string_view project_id,
                                                               std::string_view start_url,
                                                               codecs::CrawlSettingsInput settings,
                                                               const std::optional<std::string>& name) {
  // Stays empty when no name is given. It is then bound as NULL, and COALESCE(?, name) in the
  // UPDATE keeps the current name.
  std::optional<std::string> new_name;
  if (name) {
    auto checked = validate_project_name(*name);
    if (!checked) return checked.take_error();
    new_name = std::move(checked).value();
  }
  // The same trimmed text is validated and stored, so the normalized URL belongs to exactly what
  // start_url holds.
  const std::string_view trimmed_start_url = base::trim_white_space(start_url);
  auto normalized_start_url = validate_start_url(trimmed_start_url);
  if (!normalized_start_url) return normalized_start_url.take_error();
  auto validated = validated_update(pool, project_id, std::move(settings));
  if (!validated) return validated.take_error();
  const auto& [stored, texts] = *validated;
  const std::string now = base::now_rfc3339();

  auto tx = pool.begin();
  if (!tx) return tx.take_error();
  auto changed = tx->execute(
      "UPDATE projects SET name = COALESCE(?, name), start_url = ?, normalized_start_url = ?, updated_at = ? "
      "WHERE id = ?",
      {Value(new_name), Value(trimmed_start_url), Value(*normalized_start_url), Value(now),
       Value(project_id)});
  if (!changed) return changed.take_error();
  // Returns before the commit and before the settings are written, so an unknown id is reported as
  // a missing project rather than as missing settings.
  if (*changed == 0) return fail("Project not found");
  // Given the transaction and not the pool, so that the settings are committed together with the
  // project row. If the settings row is missing, the return skips the commit of the new name and
  // URL as well.
  if (auto written = write_settings_row(*tx, project_id, stored, texts, now); !written.ok()) {
    return written.take_error();
  }
  if (auto committed = tx->commit(); !committed.ok()) return committed.take_error();
  // Runs after the commit, so a paused scan does not take over pacing from settings that were
  // never stored. Both use the same stamp.
  if (auto paced = update_paused_scan_pacing(pool, project_id, stored, now); !paced.ok())
    return paced.take_error();
  return load_project_with_settings(pool, project_id);
}

}  // namespace veldcrawl::commands::projects
