#include "crawler/render_step.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "app/runtime.hpp"
#include "base/crawl_log.hpp"
#include "base/optional_text.hpp"
#include "base/time.hpp"
#include "crawler/parser/parse_page.hpp"
#include "crawler/resources.hpp"

namespace veldcrawl::crawler {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string ids_text(const CrawlRunContext& context) {
  return "project_id=" + context.project_id + " scan_id=" + context.scan_id;
}

// What the step keeps of a page until its render has run: the raw values the comparison needs
// and what the rendered document is parsed with.
struct QueuedRender {
  std::string url_id;
  std::string normalized_url;
  std::string render_url;
  std::optional<std::string> redirect_final_url;
  base::Url requested_url;
  parser::ParsedPage raw;
};

void run_queued_render(const PageRunState& run, QueuedRender& queued) {
  const CrawlRunContext& context = run.context;
  const Clock::time_point start = Clock::now();
  auto outcome = render_on_blocking_pool(render::RenderRequest{queued.render_url, context.user_agent});
  if (!outcome) {
    // The row stays "queued": the render itself never ran to an answer.
    base::crawl_log("render task failed " + ids_text(context) + " url=" + queued.normalized_url +
                    " error=" + outcome.error());
    return;
  }
  storage::DatabasePool& pool = run.store.pool();
  Result<render::RenderResult>& rendered = *outcome;
  if (!rendered) {
    const std::int64_t time_ms = elapsed_ms(start);
    if (auto written = write_render_failure(pool, queued.url_id, rendered.error(), time_ms); !written) {
      base::crawl_log("render result not stored " + ids_text(context) + " url=" + queued.normalized_url +
                      " error=" + written.error());
      return;
    }
    base::crawl_log("render failed " + ids_text(context) + " url=" + queued.normalized_url +
                    " error=" + rendered.error());
    return;
  }
  std::optional<base::Url> base_url;
  if (queued.redirect_final_url) {
    if (auto parsed = base::Url::parse(*queued.redirect_final_url, nullptr)) base_url = std::move(*parsed);
  }
  const parser::ParsedPage page =
      parser::parse_page(base_url ? *base_url : queued.requested_url, run.start_host, run.scope,
                         context.data_layers, rendered->html);
  const std::int64_t time_ms = elapsed_ms(start);
  const render::RenderedPageUpdate update =
      render::summarize_js_errors(queued.raw, page, time_ms, std::move(rendered->js_errors));
  if (auto written = write_render_success(pool, queued.url_id, update); !written) {
    base::crawl_log("render result not stored " + ids_text(context) + " url=" + queued.normalized_url +
                    " error=" + written.error());
    return;
  }
  base::crawl_log("render completed " + ids_text(context) + " url=" + queued.normalized_url +
                  " changed=" + (update.rendered_dom_changed ? "true" : "false") +
                  " render_time_ms=" + std::to_string(update.render_time_ms) +
                  " js_errors=" + std::to_string(update.js_error_count));
}

}  // namespace

bool render_is_queued(const CrawlRunContext& context, const FetchResult& fetch,
                      const parser::ParsedPage& page) {
  return context.render_mode == "rendered_dom" &&
         initial_render_status(context.render_mode, &page, fetch).render_status == "queued" &&
         is_html_content_type(base::optional_view(fetch.content_type));
}

std::string render_url(const FetchResult& fetch) {
  if (auto final_url = fetch.redirect_final_url()) return *final_url;
  return fetch.url;
}

Result<void> write_render_failure(storage::Executor& db, std::string_view url_id, std::string_view error,
                                  std::int64_t render_time_ms) {
  const std::string stamp = base::now_rfc3339();
  auto updated = db.execute(
      "UPDATE urls SET render_status = 'failed', render_error = ?, render_time_ms = ?, rendered_at = ?, "
      "updated_at = ? WHERE id = ?",
      {error, render_time_ms, stamp, stamp, url_id});
  if (!updated) return updated.take_error();
  return base::ok();
}

Result<void> write_render_success(storage::Executor& db, std::string_view url_id,
                                  const render::RenderedPageUpdate& update) {
  const std::string stamp = base::now_rfc3339();
  auto updated = db.execute(
      "UPDATE urls SET render_status = 'rendered', render_error = NULL, render_time_ms = ?, rendered_at = ?, "
      "rendered_title = ?, rendered_meta_description = ?, rendered_h1 = ?, rendered_canonical = ?, "
      "rendered_word_count = ?, rendered_link_count = ?, rendered_dom_changed = ?, js_error_count = ?, "
      "js_error_summary = ?, updated_at = ? WHERE id = ?",
      {update.render_time_ms, stamp, update.rendered_title, update.rendered_meta_description,
       update.rendered_h1, update.rendered_canonical, update.rendered_word_count, update.rendered_link_count,
       update.rendered_dom_changed, update.js_error_count, update.js_error_summary, stamp, url_id});
  if (!updated) return updated.take_error();
  return base::ok();
}

Result<Result<render::RenderResult>> render_on_blocking_pool(render::RenderRequest request) {
  try {
    auto future = app::runtime().blocking().submit(
        [request = std::move(request)] { return render::render_page(request); });
    return future.get();
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("render task ended abnormally");
  }
}

Result<void> render_page_if_queued(PageRunState& run, std::string_view url_id, const FetchResult& fetch,
                                   const parser::ParsedPage& page) {
  if (!render_is_queued(run.context, fetch, page)) return base::ok();
  auto queued = std::make_shared<QueuedRender>(QueuedRender{
      std::string(url_id), fetch.url, render_url(fetch), fetch.redirect_final_url(), fetch.entry.url, page});
  base::crawl_log("render queued " + ids_text(run.context) + " url=" + queued->render_url);
  // The page state lives for the batch; the action runs before the batch ends (at the latest when
  // the batch's last group commits).
  run.store.after_commit([run, queued] { run_queued_render(run, *queued); });
  return base::ok();
}

}  // namespace veldcrawl::crawler
