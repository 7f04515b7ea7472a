// How the crawl keeps its scan row current and obeys the controls the commands write into it
// (`status` and `control_action` of `scans`): nothing else connects a command to a running crawl.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crawler/crawl_store.hpp"
#include "crawler/diagnostics.hpp"
#include "crawler/events.hpp"
#include "crawler/run_context.hpp"
#include "crawler/url_policy.hpp"
#include "storage/stopped_scan.hpp"

namespace veldcrawl::crawler {

enum class ScanControlDecision { proceed, pause, cancel };

// The decision of the scan row: no row cancels; an action "pause" or "cancel" wins; otherwise
// "paused" pauses, "running" proceeds and any other status cancels.
[[nodiscard]] Result<ScanControlDecision> read_scan_control(storage::Executor& db, std::string_view scan_id);
// The decision for one row's values, compared exactly.
[[nodiscard]] ScanControlDecision decide_scan_control(std::optional<std::string_view> status,
                                                      std::optional<std::string_view> control_action);

// The stored counters, total discovered raised to the frontier's row count.
[[nodiscard]] Result<ScanCounters> read_scan_counters(storage::Executor& db, std::string_view scan_id);
// The three counters exactly as the scans row holds them (no frontier count).
[[nodiscard]] Result<ScanCounters> read_stored_scan_counters(storage::Executor& db, std::string_view scan_id);
[[nodiscard]] Result<void> update_scan_progress(storage::Executor& db, std::string_view scan_id,
                                                const ScanCounters& counters,
                                                std::optional<std::string_view> current_url);
// Stores the scan paused with its counters and settles its rows (`storage::settle_stopped_scan`),
// unless it has left "running" and "paused" meanwhile (a cancel came first): true when it was
// stored.
[[nodiscard]] Result<bool> persist_paused_scan(storage::DatabasePool& pool, const CrawlRunContext& context,
                                               const ScanCounters& counters);
[[nodiscard]] Result<void> set_scan_phase(storage::Executor& db, std::string_view scan_id,
                                          std::string_view phase);

// One statement with its values.
struct BoundStatement {
  std::string_view sql;
  std::vector<storage::Value> values;
};
// Stores how a run ended in one transaction: the scan's statements in order, then the project's and
// `also`, when given. The last scan statement carries the guard: when it changes no row (the scan
// has ended otherwise meanwhile) neither the project nor `also` is written, and the result is
// false. The project statement must itself name the scan in its condition ("AND last_scan_id = ?"),
// so that a run never points its project back at itself once another scan has started, and a
// selected-URL recrawl touches the project only when a pause or cancel made it the last scan.
[[nodiscard]] Result<bool> write_scan_end(storage::DatabasePool& pool,
                                          std::initializer_list<BoundStatement> scan_statements,
                                          const BoundStatement& project_statement,
                                          const std::function<Result<void>(storage::Executor&)>& also = {});

// The error of a selected-URL recrawl whose scan ended cancelled.
using storage::kSelectedRecrawlCancelled;

// Carries out a pause or cancel found in the scan row: `pause` or `cancel` when the scan is now
// stored so, with its rows settled (every frontier row it had claimed back in the queue; a
// cancelled recrawl's task failed), and its event sent, and the run must end; `proceed` to go on.
// A pause that finds the scan cancelled meanwhile is stored as the cancel. Commits any open group
// first.
[[nodiscard]] Result<ScanControlDecision> apply_scan_control(const CrawlApp& app, CrawlStore& store,
                                              const CrawlRunContext& context, const SkipReasonTally& tally,
                                              AnalysisCheckpoint& checkpoint);

}  // namespace veldcrawl::crawler
