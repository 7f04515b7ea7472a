#include "crawler/render_step.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "base/crawl_log.hpp"
#include "base/optional_text.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "crawler/resources.hpp"
#include "parse_pool/helper_pool.hpp"

namespace veldcrawl::crawler {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string ids_text(const CrawlRunContext& context) {
  return "project_id=" + context.project_id + " scan_id=" + context.scan_id;
}

// Runs `task` (given a stop token) on the runtime's blocking pool and waits for it, asking
// `stop_requested` (when given) every `tick`: none when the controls ask the run to stop, the
// task's token then asked to stop and the task left to end on its own. A task that ended
// abnormally (refused by a stopped pool, or thrown) fails with its text.
template <class F>
Result<std::optional<std::invoke_result_t<F&, std::stop_token>>> wait_on_blocking_pool(
    F task, const StopCheck& stop_requested, std::chrono::milliseconds tick, std::string_view what) {
  using Wait = std::optional<std::invoke_result_t<F&, std::stop_token>>;
  std::stop_source stop;
  try {
    auto future = base::runtime().blocking().submit(
        [task = std::move(task), token = stop.get_token()]() mutable { return task(token); });
    while (stop_requested && future.wait_for(tick) != std::future_status::ready) {
      auto asked = stop_requested();
      if (!asked || *asked) stop.request_stop();
      if (!asked) return asked.take_error();
      if (*asked) return Wait{};
    }
    return Wait{future.get()};
  } catch (const std::exception& error) {
    stop.request_stop();
    return fail(error.what());
  } catch (...) {
    stop.request_stop();
    return fail(std::string(what) + " ended abnormally");
  }
}

}  // namespace

Result<render::ScopedHeaders> render_headers(const CrawlRunContext& context, const FetchSettings* settings) {
  render::ScopedHeaders scoped;
  if (settings == nullptr) return scoped;
  auto headers = build_secret_headers(context);
  if (!headers) return headers.take_error();
  scoped.headers = std::move(*headers);
  // The rule is the fetch's own, on a copy of its settings: a render given up for a pause goes on
  // in its browser after the run that asked for it has ended.
  scoped.applies = [settings = *settings](std::string_view url) {
    const auto parsed = base::Url::parse(url, nullptr);
    return parsed && sends_credentials(settings, *parsed);
  };
  return scoped;
}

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

Result<RenderWait> render_on_blocking_pool(render::RenderRequest request, const StopCheck& stop_requested,
                                           std::chrono::milliseconds tick) {
  return wait_on_blocking_pool(
      [request = std::move(request)](std::stop_token) { return render::render_page(request); },
      stop_requested, tick, "render task");
}

Result<std::optional<RenderOutcome>> render_page_if_queued(const PageRunState& run, const FetchResult& fetch,
                                                           const parser::ParsedPage& page,
                                                           const StopCheck& stop_requested) {
  if (!render_is_queued(run.context, fetch, page)) return std::optional<RenderOutcome>{};
  const CrawlRunContext& context = run.context;
  RenderOutcome result;
  result.normalized_url = fetch.url;
  const std::string url = render_url(fetch);
  base::crawl_log("render queued " + ids_text(context) + " url=" + url);
  auto headers = render_headers(context, run.fetch_settings);
  if (!headers) return headers.take_error();
  const Clock::time_point start = Clock::now();
  auto outcome = render_on_blocking_pool(render::RenderRequest{url, context.user_agent, std::move(*headers)},
                                         stop_requested, run.app.control_tick);
  // The wait given up for a pause or cancel: nothing of the render is stored.
  const auto abandoned = [&] {
    base::crawl_log("render abandoned " + ids_text(context) + " url=" + url);
    result.stopped = true;
    return std::optional<RenderOutcome>{std::move(result)};
  };
  // The render task itself never ran to an answer (a stopped pool): the crawl cannot go on.
  if (!outcome) return fail("render task failed for url " + url + ": " + outcome.error());
  if (!*outcome) return abandoned();
  Result<render::RenderResult>& rendered = **outcome;
  if (!rendered) {
    result.time_ms = elapsed_ms(start);
    result.error = rendered.error();
    return std::optional<RenderOutcome>{std::move(result)};
  }
  // The rendered document is read against the same base as the fetched one, in a helper under the
  // same limits as the fetched one.
  parse_pool::ParseRequest request;
  request.page_url = fetched_page_url(fetch).href();
  request.start_host = std::string(run.start_host);
  request.scope = run.scope;
  request.layers = context.data_layers;
  auto parsed = wait_on_blocking_pool(
      [&helpers = run.app.helpers(), request = std::move(request),
       html = std::move(rendered->html)](std::stop_token stop) mutable {
        request.html = html;
        return helpers.parse(std::move(request), std::move(stop));
      },
      stop_requested, run.app.control_tick, "parse task");
  if (!parsed) return fail("render task failed for url " + url + ": " + parsed.error());
  if (!*parsed) return abandoned();
  if (!**parsed) {
    // Stored as a failed render, with why the rendered page gave no record.
    result.time_ms = elapsed_ms(start);
    result.error = "the rendered page could not be parsed (" +
                   std::string(parse_failure_reason((**parsed).error().kind)) +
                   "): " + (**parsed).error().text;
    return std::optional<RenderOutcome>{std::move(result)};
  }
  // The rendered document came with the fetched response's headers.
  adopt_header_canonical((**parsed).value(), fetch, context.data_layers);
  result.update = render::summarize_js_errors(page, (**parsed).value(), elapsed_ms(start),
                                              std::move(rendered->js_errors));
  result.time_ms = result.update->render_time_ms;
  return std::optional<RenderOutcome>{std::move(result)};
}

Result<void> store_render_outcome(PageRunState& run, std::string_view url_id, const RenderOutcome& outcome) {
  const std::string ids = ids_text(run.context);
  if (!outcome.update) {
    if (auto written = write_render_failure(run.store, url_id, outcome.error, outcome.time_ms); !written)
      return written;
    run.store.after_commit([line = "render failed " + ids + " url=" + outcome.normalized_url +
                                   " error=" + outcome.error] { base::crawl_log(line); });
    return base::ok();
  }
  const render::RenderedPageUpdate& update = *outcome.update;
  if (auto written = write_render_success(run.store, url_id, update); !written) return written;
  run.store.after_commit([line = "render completed " + ids + " url=" + outcome.normalized_url +
                                 " changed=" + (update.rendered_dom_changed ? "true" : "false") +
                                 " render_time_ms=" + std::to_string(update.render_time_ms) + " js_errors=" +
                                 std::to_string(update.js_error_count)] { base::crawl_log(line); });
  return base::ok();
}

}  // namespace veldcrawl::crawler
