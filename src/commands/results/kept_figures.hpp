// What the result views compute from a whole finished scan, kept in the database once its data
// stop changing (the crawl's end, a merged recrawl), so that a new process answers from the kept
// text instead of reading every page and issue again. The table's triggers drop a scan's texts as
// soon as one of its pages or issues (or those of the scan it was compared with) is written, so a
// text found is the figures of the rows as they are; a view that finds none computes afresh.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

struct KeptFigure {
  std::optional<std::string> other_scan_id{};
  std::string body{};
};

inline constexpr std::string_view kSegmentsFigure = "url_segments";
inline constexpr std::string_view kInsightsFigure = "url_overview_insights";

[[nodiscard]] Result<std::optional<KeptFigure>> read_kept_figure(storage::Executor& db, std::string_view scan_id,
                                                                 std::string_view figure);

// A reply another view keeps beside these under `figure`: its text as computed from the scan's own
// pages and issues (none of a previous scan).
struct ScanFigureSource {
  std::string_view figure{};
  Result<std::string> (*compute)(storage::Executor& db, std::string_view scan_id) = nullptr;
};

// Computes the scan's figures (the summary's parts, the URL segments and the explorer's insights,
// and those of `more`) and keeps them, unless a page or issue of the scan, or of its previous
// scan, was written while they were computed: a marker row stored first is dropped by the same
// triggers, and the figures are stored only where it is still there.
[[nodiscard]] Result<void> keep_scan_figures(storage::DatabasePool& pool, std::string_view scan_id,
                                             std::span<const ScanFigureSource> more = {});

// The replies of `list_url_segments` and `get_url_overview_insights` (none for JSON null): the
// kept text of the project's newest full scan when there is one, else computed afresh.
[[nodiscard]] Result<std::string> url_segments_reply(storage::Executor& db, std::string_view project_id);
[[nodiscard]] Result<std::optional<std::string>> url_overview_insights_reply(storage::Executor& db,
                                                                             std::string_view project_id);

}  // namespace veldcrawl::commands::results
