// The crawl's rendering step: which pages are rendered, the render on the blocking pool, and the
// render result columns of the page row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crawler/fetch.hpp"
#include "crawler/page_row.hpp"
#include "crawler/parser/parsed_page.hpp"
#include "crawler/render/js_errors.hpp"
#include "crawler/render/render_page.hpp"

namespace veldcrawl::crawler {

// True when the page's row was written with render status "queued": a "rendered_dom" scan, a page
// flagged as needing JavaScript, a 2xx HTML response without error.
[[nodiscard]] bool render_is_queued(const CrawlRunContext& context, const FetchResult& fetch,
                                    const parser::ParsedPage& page);
// The URL the browser renders: the end of the redirect chain, else the requested URL.
[[nodiscard]] std::string render_url(const FetchResult& fetch);

// "render_status = 'failed'" with the error, the time and one time stamp.
[[nodiscard]] Result<void> write_render_failure(storage::Executor& db, std::string_view url_id,
                                                std::string_view error, std::int64_t render_time_ms);
// "render_status = 'rendered'" with every rendered value.
[[nodiscard]] Result<void> write_render_success(storage::Executor& db, std::string_view url_id,
                                                const render::RenderedPageUpdate& update);

// Runs render_page on the runtime's blocking pool and waits for it; a task that ended abnormally
// (refused by a stopped pool, or thrown) fails with its text.
[[nodiscard]] Result<Result<render::RenderResult>> render_on_blocking_pool(render::RenderRequest request);

// The whole step for a queued page. The browser may take seconds, so it never runs while the
// crawl holds the write lock: the render is queued behind the page's group and runs on the crawl
// thread as soon as that group has committed (before the page's event and log line are released),
// and its result is written with one statement of its own. Pages that are not queued do nothing.
[[nodiscard]] Result<void> render_page_if_queued(PageRunState& run, std::string_view url_id,
                                                 const FetchResult& fetch, const parser::ParsedPage& page);

}  // namespace veldcrawl::crawler
