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
[[nodiscard]] Result<void> persist_paused_scan(storage::DatabasePool& pool, const CrawlRunContext& context,
                                               const ScanCounters& counters);
[[nodiscard]] Result<void> set_scan_phase(storage::Executor& db, std::string_view scan_id,
                                          std::string_view phase);

// One statement with its values.
struct BoundStatement {
  std::string_view sql;
  std::vector<storage::Value> values;
};
// Stores how a run ended in one transaction: the scan's statements in order, then, unless the scan
// is a selected-URL recrawl (which never becomes the project's last scan), the project's.
// `also`, when given, runs last on the same transaction.
[[nodiscard]] Result<void> write_scan_end(storage::DatabasePool& pool, const CrawlRunContext& context,
                                          std::initializer_list<BoundStatement> scan_statements,
                                          const BoundStatement& project_statement,
                                          const std::function<Result<void>(storage::Executor&)>& also = {});

// The error of a selected-URL recrawl whose scan ended cancelled.
inline constexpr std::string_view kSelectedRecrawlCancelled = "Selected URL recrawl was cancelled.";
// Marks a selected-URL recrawl task and its unfinished URLs failed with `error`.
[[nodiscard]] Result<void> fail_selected_recrawl_task(storage::Executor& db, std::string_view task_id,
                                                      std::string_view error);

// Carries out a pause or cancel found in the scan row: true when the scan is now stored paused or
// cancelled (and its event sent) and the run must end; false to go on. Commits any open group
// first.
[[nodiscard]] Result<bool> apply_scan_control(const CrawlApp& app, CrawlStore& store,
                                              const CrawlRunContext& context, const SkipReasonTally& tally,
                                              AnalysisCheckpoint& checkpoint);

}  // namespace veldcrawl::crawler
