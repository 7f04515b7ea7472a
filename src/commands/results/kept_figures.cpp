#include "commands/results/kept_figures.hpp"

#include <utility>
#include <vector>

#include "base/time.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/results/comparison.hpp"
#include "commands/results/scan_summary.hpp"
#include "commands/results/url_overview.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;

// Stored before the figures are computed; any write to the scan's rows drops it with the rest.
constexpr std::string_view kPendingFigure = "pending";

Value optional_value(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

}  // namespace

Result<std::optional<KeptFigure>> read_kept_figure(storage::Executor& db, std::string_view scan_id,
                                                   std::string_view figure) {
  auto row = db.fetch_optional("SELECT other_scan_id, body FROM scan_figures WHERE scan_id = ? AND figure = ?",
                               {Value(scan_id), Value(figure)});
  if (!row) return row.take_error();
  if (!*row) return std::optional<KeptFigure>();
  KeptFigure kept;
  auto other = (*row)->opt_text("other_scan_id");
  if (!other) return other.take_error();
  auto body = (*row)->text("body");
  if (!body) return body.take_error();
  kept.other_scan_id = std::move(other).value();
  kept.body = std::move(body).value();
  return std::optional<KeptFigure>(std::move(kept));
}

Result<void> keep_scan_figures(storage::DatabasePool& pool, std::string_view scan_id,
                               std::span<const ScanFigureSource> more) {
  auto project = pool.fetch_optional("SELECT project_id FROM scans WHERE id = ?", {Value(scan_id)});
  if (!project) return project.take_error();
  if (!*project) return base::ok();
  auto project_id = (*project)->text("project_id");
  if (!project_id) return project_id.take_error();
  auto previous = find_previous_comparable_scan(pool, *project_id, scan_id);
  if (!previous) return previous.take_error();
  const std::optional<std::string> previous_id =
      *previous ? std::optional<std::string>((*previous)->id) : std::nullopt;
  const std::string now = base::now_rfc3339();
  {
    auto tx = pool.begin();
    if (!tx) return tx.take_error();
    if (auto cleared = tx->execute("DELETE FROM scan_figures WHERE scan_id = ?", {Value(scan_id)}); !cleared)
      return cleared.take_error();
    if (auto marked = tx->execute("INSERT INTO scan_figures (scan_id, figure, other_scan_id, body, created_at) "
                                  "VALUES (?, ?, ?, '', ?)",
                                  {Value(scan_id), Value(kPendingFigure), optional_value(previous_id), Value(now)});
        !marked)
      return marked.take_error();
    if (auto committed = tx->commit(); !committed) return committed;
  }

  auto summary = compute_summary_figure(pool, *project_id, scan_id);
  if (!summary) return summary.take_error();
  if (summary->previous_scan_id != previous_id) return base::ok();
  auto segments = collect_url_segments(pool, scan_id);
  if (!segments) return segments.take_error();
  auto insights = count_url_overview_insights(pool, scan_id);
  if (!insights) return insights.take_error();
  std::vector<std::string> more_bodies;
  more_bodies.reserve(more.size());
  for (const ScanFigureSource& source : more) {
    auto body = source.compute(pool, scan_id);
    if (!body) return body.take_error();
    more_bodies.push_back(std::move(body).value());
  }

  auto tx = pool.begin();
  if (!tx) return tx.take_error();
  auto marker = tx->fetch_optional("SELECT 1 AS here FROM scan_figures WHERE scan_id = ? AND figure = ?",
                                   {Value(scan_id), Value(kPendingFigure)});
  if (!marker) return marker.take_error();
  // Written meanwhile: what was computed may be older than the rows; the views compute afresh.
  if (!*marker) return tx->rollback();
  if (auto cleared = tx->execute("DELETE FROM scan_figures WHERE scan_id = ?", {Value(scan_id)}); !cleared)
    return cleared.take_error();
  const std::pair<std::string_view, std::string> figures[] = {
      {kSummaryFigure, std::move(summary->body)},
      {kSegmentsFigure, serialize_url_segments(*segments)},
      {kInsightsFigure, serialize_url_overview_insights(*insights)},
  };
  for (const auto& [name, body] : figures) {
    const bool compared = name == kSummaryFigure;
    auto stored = tx->execute(
        "INSERT INTO scan_figures (scan_id, figure, other_scan_id, body, created_at) VALUES (?, ?, ?, ?, ?)",
        {Value(scan_id), Value(name), compared ? optional_value(previous_id) : Value(), Value(body), Value(now)});
    if (!stored) return stored.take_error();
  }
  for (std::size_t k = 0; k < more.size(); ++k) {
    auto stored = tx->execute(
        "INSERT INTO scan_figures (scan_id, figure, other_scan_id, body, created_at) VALUES (?, ?, NULL, ?, ?)",
        {Value(scan_id), Value(more[k].figure), Value(more_bodies[k]), Value(now)});
    if (!stored) return stored.take_error();
  }
  return tx->commit();
}

Result<std::string> url_segments_reply(storage::Executor& db, std::string_view project_id) {
  auto scan = crawl::resolve_latest_full_scan(db, project_id);
  if (!scan) return scan.take_error();
  if (!*scan) return std::string("[]");
  auto kept = read_kept_figure(db, **scan, kSegmentsFigure);
  if (!kept) return kept.take_error();
  if (*kept) return std::move((*kept)->body);
  auto segments = collect_url_segments(db, **scan);
  if (!segments) return segments.take_error();
  return serialize_url_segments(*segments);
}

Result<std::optional<std::string>> url_overview_insights_reply(storage::Executor& db, std::string_view project_id) {
  auto scan = crawl::resolve_latest_full_scan(db, project_id);
  if (!scan) return scan.take_error();
  if (!*scan) return std::optional<std::string>();
  auto kept = read_kept_figure(db, **scan, kInsightsFigure);
  if (!kept) return kept.take_error();
  if (*kept) return std::optional<std::string>(std::move((*kept)->body));
  auto insights = count_url_overview_insights(db, **scan);
  if (!insights) return insights.take_error();
  return std::optional<std::string>(serialize_url_overview_insights(*insights));
}

}  // namespace veldcrawl::commands::results
