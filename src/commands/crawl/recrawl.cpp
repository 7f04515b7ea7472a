/*
 * Turns a list of page ids from one scan into a new scan over just those pages, and finds such
 * scans whose merge is still pending. A request passes through the active-scan check, the checks
 * of its ids, the scan insert and the task insert on a single transaction, and the crawl is
 * launched after the commit. The task's status "running" ties the two halves together: it is
 * written with the new scan, and the later search looks for it beside a completed scan.
 */
#include "commands/crawl/recrawl.hpp"

#include <unordered_set>
#include <utility>

#include "base/crawl_log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace veldcrawl::commands::crawl {
namespace {

// One accepted page: the `urls` row id as sent and its normalized URL in the source scan.
struct SelectedUrl {
  std::string id;
  std::string normalized_url;
};

// The distinct ids in request order with their URLs; the first id that is not a page of the
// source scan fails the request.
Result<std::vector<SelectedUrl>> read_selected_urls(storage::Executor& db, std::string_view source_scan_id,
                                                    const std::vector<std::string>& url_ids) {
  std::vector<SelectedUrl> selected;
  // Holds views into the strings of `url_ids`, which the caller keeps alive and unchanged for the
  // whole call, so no id is copied for the check.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : url_ids) {
    // A repeated id is skipped before its query: the ids a, b, a give two entries, a then b.
    if (!seen.insert(id).second) continue;
    // Matching on the scan as well as the id makes a row of another scan look the same as an id
    // that does not exist.
    auto row = db.fetch_optional("SELECT normalized_url FROM urls WHERE scan_id = ? AND id = ?",
                                 {source_scan_id, id});
    if (!row) return row.take_error();
    if (!*row) return fail("Selected URL does not belong to this scan.");
    auto url = (*row)->text("normalized_url");
    if (!url) return url.take_error();
    selected.push_back({id, std::move(*url)});
  }
  return selected;
}

// Writes the task row first and then one row per page, all with the same timestamp. It relies on
// the caller's transaction: a failure halfway returns with some rows already inserted, and they
// must not be committed. Since `selected` holds distinct ids, `selected_count` equals the number
// of page rows.
Result<void> insert_task(storage::Executor& db, std::string_view task_id, std::string_view project_id,
                         std::string_view source_scan_id, std::string_view scan_id,
                         const std::vector<SelectedUrl>& selected) {
  const std::string now = base::now_rfc3339();
  auto task = db.execute(
      "INSERT INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, temp_scan_id, status, "
      "selected_count, created_at, updated_at) VALUES (?, ?, ?, ?, 'running', ?, ?, ?)",
      {task_id, project_id, source_scan_id, scan_id, static_cast<std::int64_t>(selected.size()), now, now});
  if (!task) return task.take_error();
  for (const SelectedUrl& url : selected) {
    auto row = db.execute(
        "INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, source_url_id, "
        "normalized_url, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'running', ?, ?)",
        {base::new_uuid_v4(), task_id, project_id, source_scan_id, url.id, url.normalized_url, now, now});
    if (!row) return row.take_error();
  }
  return base::ok();
}

}  // namespace

Result<ScanControlResult> create_selected_recrawl(storage::DatabasePool& pool, std::string_view project_id,
                                                  std::string_view source_scan_id,
                                                  const std::vector<std::string>& url_ids,
                                                  const CrawlLauncher& launch) {
  const std::string id(project_id);
  base::crawl_log("recrawl_selected_urls requested project_id=" + id + " source_scan_id=" +
                  std::string(source_scan_id) + " url_count=" + std::to_string(url_ids.size()));

  // Waits before the transaction begins, so that the wait, which can last up to kStoppingTaskWait,
  // does not hold one open.
  if (auto waited = require_no_stopping_task(pool, project_id); !waited) return waited.take_error();
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  auto active = find_active_scan(*transaction, project_id);
  if (!active) return active.take_error();
  // An active scan is answered before the request's own ids are looked at, so even an empty or
  // oversized list gets that scan as its reply and not an error. Nothing has been written by this
  // point.
  if (*active) {
    base::crawl_log("recrawl_selected_urls found active scan project_id=" + id + " scan_id=" + (*active)->id +
                    " status=" + (*active)->status);
    return ScanControlResult{(*active)->id, (*active)->status};
  }
  if (url_ids.empty()) return fail("Select at least one URL to recrawl.");
  // Counts the ids as sent, before duplicates are dropped: 1001 copies of one id are refused,
  // though they name a single page.
  if (url_ids.size() > kMaxSelectedRecrawlUrls) {
    return fail("Selected URL recrawl is limited to 1000 URLs from the current page.");
  }
  auto source = transaction->fetch_optional("SELECT project_id FROM scans WHERE id = ?", {source_scan_id});
  if (!source) return source.take_error();
  // An unknown scan and a scan of another project give the same message.
  if (!*source) return fail("Scan does not belong to the selected project.");
  auto owner = (*source)->text("project_id");
  if (!owner) return owner.take_error();
  if (*owner != project_id) return fail("Scan does not belong to the selected project.");
  auto selected = read_selected_urls(*transaction, source_scan_id, url_ids);
  if (!selected) return selected.take_error();

  PrepareScanOptions options;
  options.scan_kind = crawler::kScanKindSelectedRecrawl;
  options.source_scan_id = std::string(source_scan_id);
  // The optional must hold a vector before the loop pushes into it, as dereferencing an empty one
  // is undefined.
  options.url_list.emplace();
  for (const SelectedUrl& url : *selected) options.url_list->push_back(url.normalized_url);
  options.update_project = false;
  auto context = prepare_crawl_scan(*transaction, project_id, options);
  if (!context) return context.take_error();
  const std::string task_id = base::new_uuid_v4();
  if (auto inserted =
          insert_task(*transaction, task_id, project_id, source_scan_id, context->scan_id, *selected);
      !inserted) {
    return inserted.take_error();
  }
  if (auto committed = transaction->commit(); !committed) return committed.take_error();

  // The task id is made after the context was prepared, so it has to be added here, before the
  // context is moved into `launch`.
  context->selected_recrawl_task_id = task_id;
  base::crawl_log("recrawl_selected_urls created scan project_id=" + id + " scan_id=" + context->scan_id +
                  " selected_url_count=" + std::to_string(selected->size()));
  // Copies the scan id out first, because the next line moves the context away.
  ScanControlResult reply{context->scan_id, "running"};
  if (auto launched = launch(std::move(*context)); !launched) return launched.take_error();
  return reply;
}

// The scan is matched to its task through `temp_scan_id`, the new scan's id, not the source
// scan's. EXISTS lists a scan once however many running tasks point to it.
Result<std::vector<std::string>> find_unmerged_recrawls(storage::Executor& db) {
  auto rows = db.fetch_all(
      "SELECT s.id FROM scans s WHERE s.scan_kind = 'selected_recrawl' AND s.status = 'completed' AND EXISTS "
      "(SELECT 1 FROM selected_url_recrawl_tasks t WHERE t.temp_scan_id = s.id AND t.status = 'running') "
      "ORDER BY s.created_at");
  if (!rows) return rows.take_error();
  return storage::column_texts(*rows, "id");
}

}  // namespace veldcrawl::commands::crawl
