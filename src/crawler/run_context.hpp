// What one crawl run works with: the scan's frozen settings snapshot and its identity. The crawl
// reads nothing of the project's current settings; everything comes from the scan row through
// this record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/crawl_settings.hpp"
#include "codecs/json_writer.hpp"
#include "parser/parsed_page.hpp"
#include "crawler/url_policy.hpp"
#include "parse_pool/helper_pool.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

inline constexpr std::string_view kScanKindFull = "full";
inline constexpr std::string_view kScanKindSelectedRecrawl = "selected_recrawl";

// The input of one crawl run. Secrets (cookie, header values, passwords, tokens) are held in plain
// form here and only here: the scan row stores them protected.
struct CrawlRunContext {
  std::string scan_id{};
  std::string project_id{};
  std::string start_url{};
  std::int64_t max_url_limit = 0;
  std::int64_t crawl_depth = 0;
  std::int64_t request_delay_ms = 0;
  std::int64_t per_host_delay_ms = 0;
  std::int64_t retry_attempts = 0;
  std::int64_t retry_delay_ms = 0;
  std::int64_t crawl_budget_url_limit = 0;
  std::int64_t crawl_budget_time_seconds = 0;
  std::int64_t concurrency = 0;
  std::string user_agent{};
  bool respect_robots_txt = false;
  bool use_sitemap = false;
  bool crawl_from_sitemap_only = false;
  std::string crawl_scope{};
  std::vector<std::string> include_patterns{};
  std::vector<std::string> exclude_patterns{};
  std::vector<std::string> crawl_url_list{};
  std::vector<codecs::CustomHeaderInput> custom_headers{};
  std::string cookie_header{};
  codecs::AuthProfileInput auth_profile{};
  std::string url_parameter_policy{};
  std::vector<std::string> url_parameter_names{};
  std::string canonicalized_url_policy{};
  parser::DataLayers data_layers{};
  std::string render_mode{};
  std::string scan_kind{kScanKindFull};
  std::optional<std::string> source_scan_id{};
  std::optional<std::string> selected_recrawl_task_id{};

  [[nodiscard]] bool is_selected_recrawl() const { return scan_kind == kScanKindSelectedRecrawl; }
  [[nodiscard]] UrlParameterSettings parameter_settings() const {
    return {url_parameter_policy, url_parameter_names};
  }
};

// The enabled layer names in their fixed order (seo, technical, links, content, resources,
// structured_data, images, accessibility, security, international, social) joined by ",".
[[nodiscard]] std::string format_data_layers(const parser::DataLayers& layers);

// Asked by a long step of a run (a sleep, a render, the documents of the robots.txt and sitemap
// steps) at its control points: true when the scan's controls ask the run to stop.
using StopCheck = std::function<Result<bool>()>;

// Where a run's events go. The hosts deliver them to every window; tests record them.
using CrawlEventSink = std::function<void(std::string_view name, const codecs::Json& payload)>;

// Where a run's time went, in nanoseconds, for the crawl benchmark: the crawl thread's time in
// fetch batches, waiting for page parses, storing pages and waiting at the write gate for its
// groups, and the parse time summed over the worker threads; and how many groups with pages
// were committed.
struct CrawlPhaseTimes {
  std::atomic<std::int64_t> fetch{0};
  std::atomic<std::int64_t> parse_wait{0};
  std::atomic<std::int64_t> store{0};
  std::atomic<std::int64_t> gate_wait{0};
  std::atomic<std::int64_t> parse_work{0};
  std::atomic<std::int64_t> groups{0};
  // The resource audit after the last batch: probing the resources the pages named.
  std::atomic<std::int64_t> resource_audit{0};
  // The live analysis checkpoints the crawl loop started, their time (on their own thread, beside
  // the crawl) and the crawl thread's time waiting for one to end (at a stop or the crawl's end).
  std::atomic<std::int64_t> live_checkpoints{0};
  std::atomic<std::int64_t> live_analysis{0};
  std::atomic<std::int64_t> live_wait{0};
};

// The run's handle on the application: its event delivery and the knobs tests turn.
struct CrawlApp {
  CrawlEventSink events{};
  // How long a fetch batch waits between control reads.
  std::chrono::milliseconds control_tick{250};
  // How old an open write group may grow, and how many pages it may hold, before it is committed
  // (at the next page boundary; sooner when another writer waits at the write gate).
  std::chrono::milliseconds group_commit_age{1000};
  std::int64_t group_commit_pages = 1000;
  // The HTTP client's limits; tests shorten them.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // Filled when set (the benchmark); never read by the run.
  CrawlPhaseTimes* phase_times = nullptr;
  // Called when set (tests) on the crawl thread after each stored page's savepoint is released,
  // with the group still open: the page boundary where the group may give way.
  std::function<void()> after_page_stored{};
  // The least time between two live analysis checkpoints of the crawl loop; tests shorten it.
  std::chrono::seconds live_checkpoint_interval{10};
  // How many rows the resource audit's roll-ups and the link recount write in one transaction, and
  // a hook called when set (tests) after each such chunk is written, with its transaction still open.
  std::size_t rollup_chunk_rows = 500;
  std::function<void()> during_rollup_chunk{};
  // How many bytes of HTML the run's page parses take at once on the crawl pool (a larger page
  // is parsed alone); see ParseGate.
  std::size_t parse_bytes_at_once = std::size_t{4} << 20;
  // Called when set (tests) on the parse thread before each page parse, with the page's URL as its
  // fetch has it (the frontier's normalized URL, first requested) and the parse's stop token: a
  // parse held back by which page it is, or made to last until the run no longer wants it. Each
  // parse task keeps its own copy, as it may outlive the run.
  std::function<void(std::string_view url, std::stop_token)> before_page_parse{};
  // The helper processes that parse the run's pages (the fetched ones and the rendered ones);
  // none: the process's pool (parse_pool::HelperPool::shared()). Tests hand in a pool of their own
  // (a helper that misbehaves, lower limits); it must outlive the run and its parses.
  parse_pool::HelperPool* parse_helpers = nullptr;
  // How many bytes of fetched page bodies wait in memory for their parse; the rest wait in files
  // below the application's Cache folder (see WaitingBodies).
  std::size_t waiting_body_bytes = std::size_t{64} << 20;

  // The pool the run's parses go to.
  [[nodiscard]] parse_pool::HelperPool& helpers() const {
    return parse_helpers != nullptr ? *parse_helpers : parse_pool::HelperPool::shared();
  }
  // The scan's audit analysis, run at live checkpoints and at the end. The analyzer is built on
  // the crawler, so the application hands it in; without it a run stores no issues. A stop
  // requested through its token (a live checkpoint that a newer analysis replaces) may end it
  // early with an error.
  std::function<Result<void>(storage::DatabasePool& pool, std::string_view scan_id, std::stop_token stop)>
      analyze_scan{};
  // What the result views keep of a finished scan, computed once its data stop changing (after
  // the final analysis, the structure tree and the link graph, and after a recrawl's merge); the
  // views are built on the crawler too, so the application hands this in as well.
  std::function<Result<void>(storage::DatabasePool& pool, std::string_view scan_id)> keep_scan_figures{};
};

}  // namespace veldcrawl::crawler
