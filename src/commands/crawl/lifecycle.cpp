#include "commands/crawl/lifecycle.hpp"

#include <array>
#include <utility>

#include "analyzer/analysis.hpp"
#include "base/crawl_log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/stored_settings.hpp"
#include "commands/crawl/recrawl.hpp"
#include "crawler/crawl_tasks.hpp"
#include "storage/row_reader.hpp"
#include "storage/stopped_scan.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using storage::RowReader;
using storage::Value;

// The settings columns as both `crawl_settings` and the snapshot in `scans` name them.
constexpr std::string_view kSettingsSelect =
    "s.max_url_limit, s.crawl_depth, s.request_delay_ms, s.per_host_delay_ms, s.retry_attempts, "
    "s.retry_delay_ms, "
    "s.crawl_budget_url_limit, s.crawl_budget_time_seconds, s.concurrency, s.user_agent, "
    "s.respect_robots_txt, "
    "s.use_sitemap, s.crawl_from_sitemap_only, s.crawl_scope, s.include_patterns, s.exclude_patterns, "
    "s.crawl_url_list, s.custom_headers, s.cookie_header, s.auth_profile, s.url_parameter_policy, "
    "s.url_parameter_names, s.canonicalized_url_policy, s.collect_seo, s.collect_technical, s.collect_links, "
    "s.collect_content, s.collect_resources, s.collect_structured_data, s.collect_images, "
    "s.collect_accessibility, "
    "s.collect_security, s.collect_international, s.collect_social, s.render_mode";

constexpr std::string_view kInsertScan =
    "INSERT INTO scans ( id, project_id, status, phase, started_at, total_discovered, total_crawled, "
    "error_count, "
    "start_url, max_url_limit, crawl_depth, request_delay_ms, concurrency, per_host_delay_ms, "
    "retry_attempts, "
    "retry_delay_ms, crawl_budget_url_limit, crawl_budget_time_seconds, user_agent, respect_robots_txt, "
    "use_sitemap, "
    "crawl_from_sitemap_only, crawl_scope, include_patterns, exclude_patterns, crawl_url_list, "
    "custom_headers, "
    "cookie_header, auth_profile, url_parameter_policy, url_parameter_names, canonicalized_url_policy, "
    "collect_seo, "
    "collect_technical, collect_links, collect_content, collect_resources, collect_structured_data, "
    "collect_images, "
    "collect_accessibility, collect_security, collect_international, collect_social, render_mode, scan_kind, "
    "source_scan_id, created_at, updated_at ) VALUES (?, ?, 'running', 'crawling', ?, 0, 0, 0, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::array<std::string_view, 11> kCollectColumns = {
    "collect_seo",       "collect_technical",       "collect_links",  "collect_content",
    "collect_resources", "collect_structured_data", "collect_images", "collect_accessibility",
    "collect_security",  "collect_international",   "collect_social"};

std::string flag_text(bool flag) {
  return flag ? "true" : "false";
}

// The stored integers of the flag columns (a scan row keeps them as they are) and the stored URL
// list text, besides what goes straight into the context.
struct StoredSettings {
  std::int64_t respect_robots_txt = 0;
  std::int64_t use_sitemap = 0;
  std::int64_t crawl_from_sitemap_only = 0;
  std::array<std::int64_t, 11> collect{};
  std::string crawl_url_list{};
};

// Reads the settings columns (named alike in `crawl_settings` and `scans`) into the context; the
// JSON columns that do not decode read as their empty values.
StoredSettings read_settings_columns(RowReader& r, crawler::CrawlRunContext& context) {
  StoredSettings stored;
  context.max_url_limit = r.integer("max_url_limit");
  context.crawl_depth = r.integer("crawl_depth");
  context.request_delay_ms = r.integer("request_delay_ms");
  context.per_host_delay_ms = r.integer("per_host_delay_ms");
  context.retry_attempts = r.integer("retry_attempts");
  context.retry_delay_ms = r.integer("retry_delay_ms");
  context.crawl_budget_url_limit = r.integer("crawl_budget_url_limit");
  context.crawl_budget_time_seconds = r.integer("crawl_budget_time_seconds");
  context.concurrency = r.integer("concurrency");
  context.user_agent = r.text("user_agent");
  stored.respect_robots_txt = r.integer("respect_robots_txt");
  stored.use_sitemap = r.integer("use_sitemap");
  stored.crawl_from_sitemap_only = r.integer("crawl_from_sitemap_only");
  context.crawl_scope = r.text("crawl_scope");
  context.include_patterns = codecs::read_stored_string_list("include_patterns", r.text("include_patterns"));
  context.exclude_patterns = codecs::read_stored_string_list("exclude_patterns", r.text("exclude_patterns"));
  stored.crawl_url_list = r.text("crawl_url_list");
  context.custom_headers = codecs::read_stored_custom_headers(r.text("custom_headers"));
  context.cookie_header = codecs::read_stored_cookie_header(r.text("cookie_header"));
  context.auth_profile = codecs::parse_auth_profile_json(r.text("auth_profile"));
  context.url_parameter_policy = r.text("url_parameter_policy");
  context.url_parameter_names =
      codecs::read_stored_string_list("url_parameter_names", r.text("url_parameter_names"));
  context.canonicalized_url_policy = r.text("canonicalized_url_policy");
  for (std::size_t i = 0; i < kCollectColumns.size(); ++i) stored.collect[i] = r.integer(kCollectColumns[i]);
  context.render_mode = r.text("render_mode");
  return stored;
}

// A flag is on only when its stored integer is exactly 1.
void apply_stored_flags(const StoredSettings& stored, crawler::CrawlRunContext& context) {
  context.respect_robots_txt = stored.respect_robots_txt == 1;
  context.use_sitemap = stored.use_sitemap == 1;
  context.crawl_from_sitemap_only = stored.crawl_from_sitemap_only == 1;
  auto& layers = context.data_layers;
  bool* const flags[] = {&layers.seo,       &layers.technical,       &layers.links,  &layers.content,
                         &layers.resources, &layers.structured_data, &layers.images, &layers.accessibility,
                         &layers.security,  &layers.international,   &layers.social};
  for (std::size_t i = 0; i < stored.collect.size(); ++i) *flags[i] = stored.collect[i] == 1;
}

}  // namespace

Result<std::optional<ActiveScan>> find_active_scan(storage::Executor& db, std::string_view project_id) {
  auto row = db.fetch_optional(
      "SELECT id, status FROM scans WHERE project_id = ? AND status IN ('running', 'paused') "
      "ORDER BY created_at DESC LIMIT 1",
      {project_id});
  if (!row) return row.take_error();
  if (!*row) return std::optional<ActiveScan>{};
  auto id = (*row)->text("id");
  if (!id) return id.take_error();
  auto status = (*row)->text("status");
  if (!status) return status.take_error();
  return std::optional<ActiveScan>{ActiveScan{std::move(*id), std::move(*status)}};
}

namespace {

Result<std::optional<std::string>> first_id(Result<std::optional<storage::Row>> row) {
  if (!row) return row.take_error();
  if (!*row) return std::optional<std::string>{};
  auto id = (*row)->text("id");
  if (!id) return id.take_error();
  return std::optional<std::string>{std::move(*id)};
}

}  // namespace

Result<std::optional<std::string>> find_running_scan(storage::Executor& db, std::string_view project_id) {
  return first_id(
      db.fetch_optional("SELECT id FROM scans WHERE project_id = ? AND status IN ('running', 'pending') "
                        "ORDER BY created_at DESC LIMIT 1",
                        {project_id}));
}

Result<void> require_no_stopping_task(storage::DatabasePool& pool, std::string_view project_id) {
  if (crawler::crawl_tasks_alive(project_id) == 0) return base::ok();
  auto active = find_active_scan(pool, project_id);
  if (!active) return active.take_error();
  // The active scan's own task: the caller answers with that scan.
  if (*active) return base::ok();
  if (crawler::wait_for_crawl_tasks(project_id, kStoppingTaskWait)) return base::ok();
  return fail(std::string(kPreviousCrawlStopping));
}

Result<std::optional<std::string>> resolve_latest_full_scan(storage::Executor& db,
                                                            std::string_view project_id) {
  return first_id(db.fetch_optional(
      "SELECT id FROM scans WHERE project_id = ? AND COALESCE(scan_kind, 'full') != 'selected_recrawl' "
      "ORDER BY created_at DESC LIMIT 1",
      {project_id}));
}

Result<crawler::CrawlRunContext> prepare_crawl_scan(storage::Executor& db, std::string_view project_id,
                                                    const PrepareScanOptions& options) {
  auto found = db.fetch_optional(
      "SELECT p.normalized_start_url, " + std::string(kSettingsSelect) +
          " FROM projects p INNER JOIN crawl_settings s ON s.project_id = p.id WHERE p.id = ?",
      {project_id});
  if (!found) return found.take_error();
  if (!*found) return fail("Project not found");
  const storage::Row& row = **found;
  const std::string now = base::now_rfc3339();

  RowReader r(row);
  crawler::CrawlRunContext context;
  context.scan_id = base::new_uuid_v4();
  context.project_id = std::string(project_id);
  context.start_url = r.text("normalized_start_url");
  StoredSettings stored = read_settings_columns(r, context);
  if (auto status = r.status(); !status) return status.take_error();

  if (options.url_list) {
    context.crawl_url_list = *options.url_list;
    context.crawl_depth = 0;
    stored.use_sitemap = 0;
    stored.crawl_from_sitemap_only = 0;
  } else {
    context.crawl_url_list = codecs::read_stored_string_list("crawl_url_list", stored.crawl_url_list);
  }
  apply_stored_flags(stored, context);
  context.scan_kind = std::string(options.scan_kind);
  context.source_scan_id = options.source_scan_id;

  // The snapshot's secrets are stored protected, like the project's own settings.
  auto headers = codecs::custom_headers_to_json(context.custom_headers);
  if (!headers) return headers.take_error();
  auto cookie = codecs::cookie_header_to_stored(context.cookie_header);
  if (!cookie) return cookie.take_error();
  auto profile = codecs::auth_profile_to_json(context.auth_profile);
  if (!profile) return profile.take_error();

  std::vector<Value> values = {
      context.scan_id,
      context.project_id,
      now,
      context.start_url,
      context.max_url_limit,
      context.crawl_depth,
      context.request_delay_ms,
      context.concurrency,
      context.per_host_delay_ms,
      context.retry_attempts,
      context.retry_delay_ms,
      context.crawl_budget_url_limit,
      context.crawl_budget_time_seconds,
      context.user_agent,
      stored.respect_robots_txt,
      stored.use_sitemap,
      stored.crawl_from_sitemap_only,
      context.crawl_scope,
      codecs::string_list_to_json(context.include_patterns),
      codecs::string_list_to_json(context.exclude_patterns),
      codecs::string_list_to_json(context.crawl_url_list),
      std::move(*headers),
      std::move(*cookie),
      std::move(*profile),
      context.url_parameter_policy,
      codecs::string_list_to_json(context.url_parameter_names),
      context.canonicalized_url_policy,
  };
  for (const std::int64_t flag : stored.collect) values.emplace_back(flag);
  values.emplace_back(context.render_mode);
  values.emplace_back(context.scan_kind);
  values.emplace_back(context.source_scan_id);
  values.emplace_back(now);
  values.emplace_back(now);
  if (auto inserted = db.execute(kInsertScan, values); !inserted) return inserted.take_error();
  if (options.update_project) {
    auto updated = db.execute(
        "UPDATE projects SET last_scan_id = ?, last_scan_status = 'running', updated_at = ? WHERE id = ?",
        {context.scan_id, now, project_id});
    if (!updated) return updated.take_error();
  }
  return context;
}

Result<crawler::CrawlRunContext> load_scan_run_context(storage::Executor& db, std::string_view scan_id) {
  std::string select(kSettingsSelect);
  auto found = db.fetch_optional(
      "SELECT s.id, s.project_id, COALESCE(s.start_url, p.normalized_start_url) AS start_url, "
      "COALESCE(s.scan_kind, 'full') AS scan_kind, s.source_scan_id, " +
          select + " FROM scans s INNER JOIN projects p ON p.id = s.project_id WHERE s.id = ?",
      {scan_id});
  if (!found) return found.take_error();
  if (!*found) return fail("Scan not found");
  RowReader r(**found);
  crawler::CrawlRunContext context;
  context.scan_id = r.text("id");
  context.project_id = r.text("project_id");
  context.start_url = r.text("start_url");
  context.scan_kind = r.text("scan_kind");
  StoredSettings stored = read_settings_columns(r, context);
  context.crawl_url_list = codecs::read_stored_string_list("crawl_url_list", stored.crawl_url_list);
  apply_stored_flags(stored, context);
  if (auto status = r.status(); !status) return status.take_error();
  auto source = (*found)->opt_text("source_scan_id");
  if (!source) return source.take_error();
  context.source_scan_id = std::move(*source);
  if (context.is_selected_recrawl()) {
    // A selected-URL recrawl continues with its task, which is still running.
    auto task = first_id(db.fetch_optional(
        "SELECT id FROM selected_url_recrawl_tasks WHERE temp_scan_id = ? AND status = 'running' "
        "ORDER BY created_at DESC LIMIT 1",
        {scan_id}));
    if (!task) return task.take_error();
    context.selected_recrawl_task_id = std::move(*task);
  }
  return context;
}

std::string serialize_scan_control_result(const ScanControlResult& result) {
  codecs::Json json = codecs::Json::object();
  json["scanId"] = result.scan_id;
  json["status"] = result.status;
  return codecs::write_json(json);
}

Result<ScanControlResult> start_crawl(storage::DatabasePool& pool, std::string_view project_id,
                                      const CrawlLauncher& launch) {
  const std::string id(project_id);
  auto log_path = base::crawl_log_path();
  base::crawl_log("start_crawl requested project_id=" + id +
                  " log_path=" + (log_path ? log_path->string() : "unresolved: " + log_path.error()));
  const auto failed = [&id](Error error) -> Result<ScanControlResult> {
    base::crawl_log("start_crawl failed while preparing scan project_id=" + id + " error=" + error.message);
    return error;
  };

  if (auto waited = require_no_stopping_task(pool, project_id); !waited) return failed(waited.take_error());
  auto transaction = pool.begin();
  if (!transaction) return failed(transaction.take_error());
  auto active = find_active_scan(*transaction, project_id);
  if (!active) return failed(active.take_error());
  if (*active) {
    base::crawl_log("start_crawl found active scan project_id=" + id + " scan_id=" + (*active)->id +
                    " status=" + (*active)->status);
    return ScanControlResult{(*active)->id, (*active)->status};
  }
  auto context = prepare_crawl_scan(*transaction, project_id, PrepareScanOptions{});
  if (!context) return failed(context.take_error());
  if (auto committed = transaction->commit(); !committed) return failed(committed.take_error());

  const crawler::CrawlRunContext& c = *context;
  base::crawl_log(
      "start_crawl created scan project_id=" + id + " scan_id=" + c.scan_id + " start_url=" + c.start_url +
      " max_url_limit=" + std::to_string(c.max_url_limit) + " crawl_depth=" + std::to_string(c.crawl_depth) +
      " request_delay_ms=" + std::to_string(c.request_delay_ms) + " per_host_delay_ms=" +
      std::to_string(c.per_host_delay_ms) + " retry_attempts=" + std::to_string(c.retry_attempts) +
      " retry_delay_ms=" + std::to_string(c.retry_delay_ms) +
      " crawl_budget_url_limit=" + std::to_string(c.crawl_budget_url_limit) + " crawl_budget_time_seconds=" +
      std::to_string(c.crawl_budget_time_seconds) + " concurrency=" + std::to_string(c.concurrency) +
      " respect_robots_txt=" + flag_text(c.respect_robots_txt) + " use_sitemap=" + flag_text(c.use_sitemap) +
      " crawl_from_sitemap_only=" + flag_text(c.crawl_from_sitemap_only) + " crawl_scope=" + c.crawl_scope +
      " render_mode=" + c.render_mode);
  ScanControlResult reply{c.scan_id, "running"};
  if (auto launched = launch(std::move(*context)); !launched) return launched.take_error();
  return reply;
}

}  // namespace veldcrawl::commands::crawl

namespace veldcrawl::commands::crawl {
namespace {

constexpr std::string_view kNothingToResume = "No paused or failed scan found for this project.";

}  // namespace

Result<ScanControlResult> pause_crawl(storage::DatabasePool& pool, std::string_view project_id) {
  const std::string id(project_id);
  base::crawl_log("pause_crawl requested project_id=" + id);
  auto running = find_running_scan(pool, project_id);
  if (!running) return running.take_error();
  if (!*running) {
    base::crawl_log("pause_crawl no running scan project_id=" + id);
    return ScanControlResult{"", "paused"};
  }
  const std::string& scan_id = **running;
  const std::string now = base::now_rfc3339();

  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  auto marked = transaction->execute(
      "UPDATE scans SET status = 'paused', phase = 'idle', control_action = 'pause', "
      "current_url = NULL, updated_at = ? "
      "WHERE id = ? AND project_id = ? AND status IN ('running', 'pending')",
      {now, scan_id, project_id});
  if (!marked) return marked.take_error();
  // A scan that left "running" since the lookup keeps its frontier and the project as they are.
  if (*marked > 0) {
    if (auto settled = storage::settle_stopped_scan(*transaction, scan_id, now); !settled)
      return settled.take_error();
    auto recorded = transaction->execute(
        "UPDATE projects SET last_scan_id = ?, last_scan_status = 'paused', updated_at = ? WHERE id = ?",
        {scan_id, now, project_id});
    if (!recorded) return recorded.take_error();
  }
  if (auto committed = transaction->commit(); !committed) return committed.take_error();
  base::crawl_log("pause_crawl marked scan paused project_id=" + id + " scan_id=" + scan_id);
  return ScanControlResult{scan_id, "paused"};
}

namespace {

// The newest scan of the project that a resume may continue: a full scan with an acknowledged
// pause or a failure, or a selected-URL recrawl with an acknowledged pause whose task still runs
// (without a resume it would hold the project's active scan for good).
Result<std::optional<std::string>> find_resume_candidate(storage::Executor& db, std::string_view project_id) {
  return first_id(db.fetch_optional(
      "SELECT s.id AS id FROM scans s INNER JOIN projects p ON p.id = s.project_id "
      "WHERE s.project_id = ? AND ((s.status = 'paused' AND s.control_action IS NULL) OR "
      "s.status = 'failed') "
      "AND (COALESCE(s.scan_kind, 'full') != 'selected_recrawl' OR (s.status = 'paused' AND EXISTS "
      "(SELECT 1 FROM selected_url_recrawl_tasks t WHERE t.temp_scan_id = s.id AND t.status = 'running'))) "
      "ORDER BY s.created_at DESC LIMIT 1",
      {project_id}));
}

// A pause that its crawl task has not carried out yet.
Result<std::optional<std::string>> find_unacknowledged_pause(storage::Executor& db,
                                                             std::string_view project_id) {
  return first_id(
      db.fetch_optional("SELECT id FROM scans WHERE project_id = ? AND status = 'paused' AND "
                        "control_action = 'pause' ORDER BY created_at DESC LIMIT 1",
                        {project_id}));
}

}  // namespace

Result<ResumeOutcome> resume_latest_scan(storage::DatabasePool& pool, std::string_view project_id) {
  // The lookups and the writes hold the write lock together: overlapping calls then see each
  // other's outcome whole, instead of one finding the scan neither running nor resumable yet.
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  auto running = find_running_scan(*transaction, project_id);
  if (!running) return running.take_error();
  if (*running) return ResumeOutcome{std::move(**running), "running"};

  auto candidate = find_resume_candidate(*transaction, project_id);
  if (!candidate || !*candidate) {
    auto pending = find_unacknowledged_pause(*transaction, project_id);
    if (!pending) return pending.take_error();
    if (*pending) return ResumeOutcome{std::move(**pending), "paused"};
    if (!candidate) return candidate.take_error();
    return fail(std::string(kNothingToResume));
  }
  const std::string scan_id = std::move(**candidate);
  auto context = load_scan_run_context(*transaction, scan_id);
  if (!context) return context.take_error();

  // The guarded scan update comes first: when it changes nothing the scan is no longer this
  // call's to resume, and neither its frontier (whose in-progress rows may be another task's) nor
  // the project is touched.
  const std::string now = base::now_rfc3339();
  auto resumed = transaction->execute(
      "UPDATE scans SET status = 'running', phase = 'crawling', control_action = NULL, "
      "error = NULL, current_url = NULL, finished_at = NULL, updated_at = ? "
      "WHERE id = ? AND project_id = ? "
      "AND ((status = 'paused' AND control_action IS NULL) OR status = 'failed')",
      {now, scan_id, project_id});
  if (!resumed) return resumed.take_error();
  if (*resumed == 0) {
    if (auto rolled_back = transaction->rollback(); !rolled_back) return rolled_back.take_error();
    auto now_running = find_running_scan(pool, project_id);
    if (!now_running) return now_running.take_error();
    return ResumeOutcome{now_running->value_or(scan_id), "running"};
  }
  auto requeued = transaction->execute(
      "UPDATE crawl_frontier SET state = 'queued', updated_at = ? WHERE scan_id = ? AND state = "
      "'in_progress'",
      {now, scan_id});
  if (!requeued) return requeued.take_error();
  auto recorded = transaction->execute(
      "UPDATE projects SET last_scan_id = ?, last_scan_status = 'running', updated_at = ? WHERE id = ?",
      {scan_id, now, project_id});
  if (!recorded) return recorded.take_error();
  if (auto committed = transaction->commit(); !committed) return committed.take_error();
  return ResumeOutcome{scan_id, "running", std::move(*context)};
}

Result<ScanControlResult> resume_crawl(storage::DatabasePool& pool, std::string_view project_id,
                                       const CrawlLauncher& launch) {
  base::crawl_log("resume_crawl requested project_id=" + std::string(project_id));
  // A crawl task still at work for the project (a pause being carried out, a cancelled scan
  // finishing) is given a moment to end; a resume never starts a second task beside it.
  if (crawler::crawl_tasks_alive(project_id) > 0) {
    auto running = find_running_scan(pool, project_id);
    if (!running) return running.take_error();
    if (!*running && !crawler::wait_for_crawl_tasks(project_id, kStoppingTaskWait)) {
      auto pending = find_unacknowledged_pause(pool, project_id);
      if (!pending) return pending.take_error();
      if (*pending) return ScanControlResult{std::move(**pending), "paused"};
      return fail(std::string(kPreviousCrawlStopping));
    }
  }
  auto outcome = resume_latest_scan(pool, project_id);
  if (!outcome) return outcome.take_error();
  if (outcome->context) {
    if (auto launched = launch(std::move(*outcome->context)); !launched) return launched.take_error();
  }
  return ScanControlResult{std::move(outcome->scan_id), std::move(outcome->status)};
}

namespace {

// A scan ended while no crawl task of its project is at work (a carried-out pause, or a crawl the
// program stopped with) has nobody to analyse the pages it stored since the last checkpoint: the
// cancel does, as the task's own cancel would, so that those pages show with their issues and
// health score. A task still at work analyses at its next control check.
Result<void> analyse_ended_scan(storage::DatabasePool& pool, std::string_view project_id,
                                const std::string& scan_id) {
  if (crawler::crawl_tasks_alive(project_id) > 0) return base::ok();
  auto stored = pool.fetch_optional(
      "SELECT 1 AS stored FROM scans s WHERE s.id = ? AND COALESCE(s.scan_kind, 'full') != "
      "'selected_recrawl' AND EXISTS (SELECT 1 FROM urls u WHERE u.scan_id = s.id)",
      {scan_id});
  if (!stored) return stored.take_error();
  if (!*stored) return base::ok();
  auto analysed = analyzer::analyze_scan(pool, scan_id);
  if (!analysed) return analysed.take_error();
  return base::ok();
}

}  // namespace

Result<ScanControlResult> cancel_active_scan(storage::DatabasePool& pool, std::string_view project_id) {
  auto active = find_active_scan(pool, project_id);
  if (!active) return active.take_error();
  if (!*active) return ScanControlResult{"", "cancelled"};
  const std::string& scan_id = (*active)->id;
  const std::string now = base::now_rfc3339();

  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  auto cancelled = transaction->execute(
      "UPDATE scans SET status = 'cancelled', phase = 'idle', control_action = NULL, "
      "current_url = NULL, finished_at = ?, updated_at = ? "
      "WHERE id = ? AND project_id = ? AND status IN ('running', 'paused')",
      {now, now, scan_id, project_id});
  if (!cancelled) return cancelled.take_error();
  if (*cancelled > 0) {
    auto recorded = transaction->execute(
        "UPDATE projects SET last_scan_id = ?, last_scan_status = 'cancelled', "
        "last_scanned_at = ?, updated_at = ? WHERE id = ?",
        {scan_id, now, now, project_id});
    if (!recorded) return recorded.take_error();
    // Its rows are settled here, whether a crawl task still works on the scan (which settles them
    // again when it stops) or none does (a carried-out pause, a scan paused at start-up): a cancel
    // that the program does not outlive leaves nothing in flight and no recrawl task running.
    if (auto settled = storage::settle_stopped_scan(*transaction, scan_id, now); !settled)
      return settled.take_error();
  }
  if (auto committed = transaction->commit(); !committed) return committed.take_error();
  if (*cancelled > 0) {
    // The scan is cancelled whatever the analysis says; its failure is logged, not answered.
    if (auto analysed = analyse_ended_scan(pool, project_id, scan_id); !analysed) {
      base::crawl_log("cancelled scan analysis failed project_id=" + std::string(project_id) +
                      " scan_id=" + scan_id + " error=" + analysed.error());
    }
  }
  return ScanControlResult{scan_id, "cancelled"};
}

Result<ScanControlResult> stop_crawl(storage::DatabasePool& pool, std::string_view project_id) {
  const std::string id(project_id);
  base::crawl_log("stop_crawl requested project_id=" + id);
  auto result = cancel_active_scan(pool, project_id);
  if (!result) return result.take_error();
  base::crawl_log("stop_crawl resolved project_id=" + id + " scan_id=" + result->scan_id +
                  " status=" + result->status);
  return result;
}

Result<ScanControlResult> cancel_crawl(storage::DatabasePool& pool, std::string_view project_id) {
  const std::string id(project_id);
  base::crawl_log("cancel_crawl requested project_id=" + id);
  auto result = cancel_active_scan(pool, project_id);
  if (!result) return result.take_error();
  if (result->scan_id.empty()) {
    base::crawl_log("cancel_crawl no active scan project_id=" + id);
  } else {
    base::crawl_log("cancel_crawl marked scan cancelled project_id=" + id + " scan_id=" + result->scan_id);
  }
  return result;
}

}  // namespace veldcrawl::commands::crawl
