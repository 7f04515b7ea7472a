// The merge of a finished selected-URL recrawl into its source scan: each refreshed page of the
// temporary scan replaces the old page in the source scan with its child rows and the inventory
// entries of its resources. The old row is rewritten in place: it keeps its id, its depths and
// sitemap facts (what the source scan's crawl learnt by reaching the page) and its issues, which
// the analysis of the source scan afterwards brings up to date, keeping those that persist with
// their ids, times and triage. Then everything else derived from the source scan's pages is
// recomputed and the task is completed.
#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "crawler/run_context.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// The columns of a `urls` row in table order but `id` and `scan_id`; a refreshed row takes all of
// them from the temporary scan except its depths and sitemap facts.
[[nodiscard]] std::span<const std::string_view> merged_url_columns();

// One page's child table: "INSERT INTO <table> (id, scan_id, source_url_id, <columns>) SELECT
// <prefix> || ':' || id, <source scan>, <source url id>, <columns> FROM <table> WHERE scan_id =
// <temporary scan> AND source_url_id = <temporary url id>". `table` and `columns` come from the
// merge's own fixed list only.
[[nodiscard]] Result<void> copy_child_rows_for_url(
    storage::Executor& transaction, std::string_view table, std::span<const std::string_view> columns,
    std::string_view id_prefix, std::string_view source_scan_id, std::string_view source_url_id,
    std::string_view temp_scan_id, std::string_view temp_url_id);

// The error of a task URL that the finished recrawl did not refresh.
inline constexpr std::string_view kSelectedUrlNotRefreshed = "Selected URL was not refreshed by the recrawl.";

// Merges the context's temporary scan into its source scan; task URLs it has no refreshed row
// for end failed with kSelectedUrlNotRefreshed.
// `app` gives the analysis that runs on the source scan afterwards.
[[nodiscard]] Result<void> merge_selected_recrawl_scan(const CrawlApp& app, storage::DatabasePool& pool,
                                                       const CrawlRunContext& context);

}  // namespace veldcrawl::crawler
