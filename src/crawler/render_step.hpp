// The crawl's rendering step: which pages are rendered, the render on the blocking pool, and the
// render result columns of the page row.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crawler/fetch.hpp"
#include "crawler/page_row.hpp"
#include "parser/parsed_page.hpp"
#include "crawler/render/js_errors.hpp"
#include "crawler/render/render_page.hpp"

namespace veldcrawl::crawler {

// True when the page's row was written with render status "queued": a "rendered_dom" scan, a page
// flagged as needing JavaScript, a 2xx HTML response without error.
[[nodiscard]] bool render_is_queued(const CrawlRunContext& context, const FetchResult& fetch,
                                    const parser::ParsedPage& page);
// The URL the browser renders: the end of the redirect chain, else the requested URL.
[[nodiscard]] std::string render_url(const FetchResult& fetch);

// The fetch's secret headers (build_secret_headers) for a render, each request of the rendered
// page getting them only where sends_credentials under `settings` sends them with a fetch; none
// without fetch settings. Fails with build_request_headers's message.
[[nodiscard]] Result<render::ScopedHeaders> render_headers(const CrawlRunContext& context,
                                                           const FetchSettings* settings);

// "render_status = 'failed'" with the error, the time and one time stamp.
[[nodiscard]] Result<void> write_render_failure(storage::Executor& db, std::string_view url_id,
                                                std::string_view error, std::int64_t render_time_ms);
// "render_status = 'rendered'" with every rendered value.
[[nodiscard]] Result<void> write_render_success(storage::Executor& db, std::string_view url_id,
                                                const render::RenderedPageUpdate& update);

// What waiting for a render gave: the render's own result, or none when the wait was given up
// because the scan's controls asked the run to stop (the browser then finishes alone and its
// result is dropped).
using RenderWait = std::optional<Result<render::RenderResult>>;

// Runs render_page on the runtime's blocking pool and waits for it, asking `stop_requested` (when
// given) every `tick`; a task that ended abnormally (refused by a stopped pool, or thrown) fails
// with its text.
[[nodiscard]] Result<RenderWait> render_on_blocking_pool(render::RenderRequest request,
                                                         const StopCheck& stop_requested = {},
                                                         std::chrono::milliseconds tick =
                                                             std::chrono::milliseconds(250));

// A queued page's render, kept from the browser until the page's row is written.
struct RenderOutcome {
  std::string normalized_url;
  std::int64_t time_ms = 0;
  // The rendered values; unset when the render failed with `error`.
  std::optional<render::RenderedPageUpdate> update;
  std::string error;
  // The wait was given up for a pause or cancel: nothing of the render is stored.
  bool stopped = false;
};

// Renders the page when it is queued (nothing otherwise) on the runtime's blocking pool. The
// browser may take seconds, so the caller runs this with no transaction open: the crawl's group
// is committed before it and the page's savepoint opens after it. A failed render is an outcome;
// only a render task that could not run is an error. The controls are read while the browser
// works, every control tick of the run; a stop gives an outcome marked `stopped`.
[[nodiscard]] Result<std::optional<RenderOutcome>> render_page_if_queued(const PageRunState& run,
                                                                         const FetchResult& fetch,
                                                                         const parser::ParsedPage& page,
                                                                         const StopCheck& stop_requested = {});
// Writes the outcome into the page's row (inside the page's savepoint) and logs it once committed.
[[nodiscard]] Result<void> store_render_outcome(PageRunState& run, std::string_view url_id,
                                                const RenderOutcome& outcome);

}  // namespace veldcrawl::crawler
