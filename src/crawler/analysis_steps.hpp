// The derived results a crawl asks for when it checkpoints and when it ends: the audit analysis
// (the one the application handed in), the site-structure tree and the internal link graph of the
// scan, and at the end what the result views keep of it (also handed in).
#pragma once

#include <stop_token>
#include <string_view>

#include "base/result.hpp"
#include "crawler/run_context.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// `stop` asks the analysis to end early (a live checkpoint a newer analysis replaces).
[[nodiscard]] Result<void> analyze_scan_step(const CrawlApp& app, storage::DatabasePool& pool,
                                           const CrawlRunContext& context, std::stop_token stop = {});
[[nodiscard]] Result<void> rebuild_site_structure_step(storage::DatabasePool& pool, std::string_view scan_id);
[[nodiscard]] Result<void> rebuild_link_graph_step(storage::DatabasePool& pool, std::string_view scan_id);
[[nodiscard]] Result<void> keep_scan_figures_step(const CrawlApp& app, storage::DatabasePool& pool,
                                                  std::string_view scan_id);

}  // namespace veldcrawl::crawler
