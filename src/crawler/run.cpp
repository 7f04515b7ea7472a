#include "crawler/run.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/app_root.hpp"
#include "base/crawl_log.hpp"
#include "base/memory.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "crawler/analysis_steps.hpp"
#include "crawler/crawl_steps.hpp"
#include "crawler/crawl_store.hpp"
#include "crawler/diagnostics.hpp"
#include "crawler/events.hpp"
#include "crawler/fetch.hpp"
#include "crawler/frontier.hpp"
#include "crawler/headers.hpp"
#include "crawler/page_row.hpp"
#include "crawler/parse_gate.hpp"
#include "crawler/recompute_link_counts.hpp"
#include "crawler/render_step.hpp"
#include "crawler/robots_book.hpp"
#include "crawler/scan_control.hpp"
#include "crawler/sitemap_discovery.hpp"
#include "crawler/waiting_bodies.hpp"
#include "platform/http.hpp"
#include "storage/page_reading.hpp"
#include "storage/page_store.hpp"
#include "storage/stopped_scan.hpp"

namespace veldcrawl::crawler {
namespace {

using Clock = std::chrono::steady_clock;

// While a write group is open, how often the crawl thread looks at the write gate when it waits
// for a fetch or a parse: a writer that waits is served within about this time.
constexpr std::chrono::milliseconds kGiveWayTick{10};

// The child rows (links, DOM items, images, resources) from which a page is stored with its
// statement journals spilling to a file. An ordinary page has a few hundred; a documentation
// site's index pages have tens of thousands.
constexpr std::size_t kManyChildRows = 5000;

// From this many bytes of HTML a page's parse and its stored record take tens to hundreds of MB,
// freed into the arena of whichever thread held them. The next large page, parsed on another
// thread, would add its own on top: what such a page freed goes back to the system at once.
constexpr std::size_t kLargePageBytes = std::size_t{1} << 20;

// Where the bodies past the run's budget wait for their parse: the application's Cache folder
// (none when the root is unknown: the system's temporary folder then).
std::filesystem::path body_folder() {
  auto root = base::app_root_dir();
  return root ? *root / "Cache" / "Bodies" : std::filesystem::path();
}

std::size_t child_row_count(const parser::ParsedPage& page) {
  return page.links.size() + page.dom_items.size() + page.images.size() + page.resources.size();
}

// Adds the time since `from` to `slot` of the benchmark's phase times, when there are any.
void add_phase_time(const CrawlApp& app, std::atomic<std::int64_t> CrawlPhaseTimes::*slot,
                    Clock::time_point from) {
  if (app.phase_times == nullptr) return;
  (app.phase_times->*slot) +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count();
}

std::string counters_text(const ScanCounters& counters) {
  return " discovered=" + std::to_string(counters.total_discovered) +
         " crawled=" + std::to_string(counters.total_crawled) +
         " errors=" + std::to_string(counters.error_count);
}

std::string ids_text(const CrawlRunContext& context) {
  return "project_id=" + context.project_id + " scan_id=" + context.scan_id;
}

// A page parse's record, or why its helper gave none, and the parse thread's time spent on it.
struct ParseOutcome {
  std::optional<parser::ParsedPage> page{};
  std::optional<parse_pool::HelperError> failure{};
  Clock::duration work{};
};

// Asks the parse to stop when its page goes unstored (the run stopped, or failed, before it): the
// parse then ends early on its own thread, and its result, and with it its bytes in the gate, go
// when it ends. A stored page's parse has ended already.
class ParseStop {
 public:
  ParseStop() = default;
  ParseStop(ParseStop&&) noexcept = default;
  ParseStop& operator=(ParseStop&&) noexcept = default;
  ParseStop(const ParseStop&) = delete;
  ParseStop& operator=(const ParseStop&) = delete;
  ~ParseStop() { source_.request_stop(); }
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

// A fetched URL waiting to be stored, with its page parse running on the crawl pool. The page's
// body went to the parse (the fetch keeps none); its size stays here.
struct Fetched {
  std::shared_ptr<const FetchResult> fetch;
  std::size_t body_bytes = 0;
  std::optional<std::future<ParseGate::Gated<ParseOutcome>>> parse{};
  ParseStop parse_stop{};
};

// Everything one run owns.
class CrawlRun {
 public:
  CrawlRun(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context)
      : app_(app), store_(std::move(pool)), context_(context) {}

  Result<RunEnd> run();

 private:
  // False when the run stopped for a pause or cancel during its start.
  Result<bool> start();
  void fetch_robots_rules();
  void record_origin_robots(const base::Url& url, OriginRobots robots);
  // Takes out of the batch what the origins' robots.txt refuse, and the URLs of origins that gave
  // no HTTP answer for it into `unreached`, as the failed fetches they are.
  Result<bool> gate_robots(std::vector<FrontierEntry>& batch, std::vector<FetchResult>& unreached);
  Result<void> seed_frontier();
  // One pass of the batch loop: true to go on, false when the run ended (stopped or limit/end).
  enum class Pass { again, stopped, finished, interrupted };
  Result<Pass> run_pass();
  // Claims the next batch (of at most the URL limit less `reserved` entries), reads the robots.txt
  // of its new origins and hands its entries to the fetch thread; `ahead` while the batch before
  // it is still to be stored. `pass` says why no batch began: nothing to claim (`finished`), every
  // entry refused (`again`), or the controls stopped it (`stopped`; `interrupted` when the run goes
  // on though the batch before it went back to the queue).
  struct BatchStart {
    std::optional<Pass> pass{};
    // The URLs of origins that gave no answer, as fetched; then the pages as their fetches complete.
    std::vector<Fetched> fetched{};
    std::string first_url{};
    std::size_t size = 0;
  };
  Result<BatchStart> begin_batch(std::int64_t reserved, bool ahead);
  // The log line, progress and event of a batch, as it comes to be stored.
  Result<void> announce_batch(const BatchStart& batch);
  // A completed fetch to its page, whose parse starts.
  Fetched begin_page(FetchResult&& fetched);
  // Takes the fetches of the batch ahead that completed meanwhile, starting their parses.
  void take_fetched_ahead();
  Result<Pass> store_batch(std::vector<Fetched>& fetched);
  // What became of one page: stored, or not stored because the controls ask the run to stop.
  enum class PageStep { stored, stop };
  // Waits for the page's parse, committing the open group meanwhile when it is due, and reading
  // the controls while no group is open: true when a pause or cancel was carried out meanwhile
  // (the parse is then left to end on its own, its result unwanted).
  Result<bool> await_parse(Fetched& fetched);
  Result<PageStep> store_page(Fetched& fetched, bool& checkpoint_due);
  Result<void> commit_group();
  // Collects the live checkpoint running beside the crawl once it has ended or, with `stop`, asks
  // it to stop and waits for it (with the group committed first: its writes pass the write gate).
  // Every caller that stops it analyses the scan anew next (a stop's checkpoint, the budget
  // pause's, the final analysis), so nothing it would still have found is lost; should a pause or
  // cancel have been taken back meanwhile, the crawl goes on and the next checkpoint is due again.
  enum class Settle { if_ended, stop };
  Result<void> settle_live_checkpoint(Settle settle);
  // Whether the open group is due for its commit at this page boundary.
  [[nodiscard]] bool group_due() const { return store_.group_due(app_.group_commit_age, app_.group_commit_pages); }
  // Opens a group unless one is open and reads the controls inside it, so that every writer that
  // came before it is seen; carries out a pause or cancel found there. True when the run must end.
  Result<bool> open_group_reading_controls();
  // Audits the resources, analyses the scan and completes it; or, given `failure`, fails it with
  // that text once the analysis has stored what its fetches alone show.
  Result<Pass> finish_run(const std::optional<std::string>& failure);
  // Why the run fails though it ended: every URL it crawled is a page that could not be read, so
  // nothing of the site was read. A run that began at the start URL alone (no URL list, not
  // sitemaps only) and crawled its start page alone says that no other page was found; any other
  // says how many pages it fetched and why none was read. None otherwise, and never for a
  // selected-URL recrawl (its pages join their source scan, read or not).
  Result<std::optional<std::string>> unread_run_failure();
  // Ends a run that stored what it crawled as failed with `message`, its skip reasons kept.
  Result<RunEnd> fail_keeping_diagnostics(const std::string& message);
  Result<void> run_final_analysis();
  // False when the scan had left "running" (a pause or cancel came during the final analysis).
  Result<bool> complete_scan();
  // Carries out a pause or cancel found in the scan row: true when the run must end (`end_` then
  // says how).
  Result<bool> control_stops();
  // Ends the claimed batch early: its rows go back to the queue and the control is carried out.
  Result<Pass> interrupt_batch();
  // Abandons the fetches still running and the batch fetched ahead, commits what is stored and
  // sends every claimed row that was not stored back to the queue.
  Result<void> send_back_unstored();
  // The controls read without acting on them: true when they ask the run to stop.
  Result<bool> stop_requested();
  StopCheck stop_check() {
    return [this] { return stop_requested(); };
  }
  // Sleeps `delay` in control ticks; true when the controls asked the run to stop meanwhile.
  Result<bool> sleep_watching_controls(std::chrono::milliseconds delay);

  PageRunState page_state() {
    return PageRunState{app_,
                        store_,
                        context_,
                        start_host_,
                        scope_,
                        counters_,
                        tally_,
                        robots_,
                        url_limit_,
                        client_.get(),
                        fetch_settings_ ? &*fetch_settings_ : nullptr,
                        start_url_ ? &*start_url_ : nullptr};
  }

  const CrawlApp& app_;
  CrawlStore store_;
  const CrawlRunContext& context_;

  std::optional<base::Url> start_url_{};
  std::string start_host_{};
  CrawlScope scope_ = CrawlScope::host_with_www;
  std::shared_ptr<platform::HttpClient> client_{};
  RobotsBook robots_{};
  // Why the start URL was not crawled, when its origin's robots.txt answered with an error or
  // broke off: the run then fails with it unless something else was crawled.
  std::optional<std::string> start_withheld_{};
  // The skip reason and the helper's text of the start page, when this run fetched it and its parse
  // failed.
  std::optional<std::string> start_parse_failure_{};
  // The helper's text of the first page of each skip reason whose parse failed in this run.
  std::map<std::string, std::string, std::less<>> parse_failure_texts_{};
  SkipReasonTally tally_{};
  // The tally as the last write group stored it.
  SkipReasonTally stored_tally_{};
  ScanCounters counters_{};
  std::int64_t url_limit_ = 1;
  std::int64_t batch_cap_ = 1;
  // Also holds the instant the run started (`run_start`), by which its time budget is counted.
  AnalysisCheckpoint checkpoint_{};
  HostPolitenessMap hosts_{};
  std::optional<FetchSettings> fetch_settings_{};
  // The batches' fetches, on a thread of their own.
  std::optional<FetchRunner> fetcher_{};
  // The batch fetched while the one before it is stored: its pages, their parses started, so far.
  std::optional<BatchStart> next_{};
  // The URL of the last page stored, written as the current URL when its group commits.
  std::optional<std::string> last_url_{};
  // How the run ended, once it has.
  RunEnd end_ = RunEnd::completed;
  ParseGate parse_gate_{ParseGate::crawl_pool(), app_.parse_bytes_at_once};
  WaitingBodies waiting_bodies_{app_.waiting_body_bytes, body_folder()};
  // Last, so that a checkpoint still running is waited for before anything it uses goes.
  LiveCheckpointRunner live_{};
};

Result<RunEnd> CrawlRun::run() {
  auto started = start();
  if (!started) return started.take_error();
  if (!*started) return end_;
  while (true) {
    auto pass = run_pass();
    if (!pass) {
      // The pages stored whole before the failure are kept.
      (void)commit_group();
      return pass.take_error();
    }
    if (*pass == Pass::stopped) return end_;
    if (*pass == Pass::finished) break;
  }
  if (auto committed = commit_group(); !committed) return committed.take_error();
  if (start_withheld_ && counters_.total_crawled == 0) {
    // Nothing may be crawled now: the scan fails with what its start origin answered, and keeps
    // its skip reasons, so that a resume tries again once the site answers its robots.txt.
    return fail_keeping_diagnostics(*start_withheld_ +
                                    ", so the site may not be crawled now; nothing was crawled");
  }
  auto unread = unread_run_failure();
  if (!unread) return unread.take_error();
  // Pages of which nothing was read stay stored with their fetch facts and skip reasons, and are
  // analysed for what their fetches show (a status, a header, a redirect) before the scan fails:
  // its findings are those, and with no page read it has no score.
  auto finished = finish_run(*unread);
  if (!finished) return finished.take_error();
  return end_;
}

Result<bool> CrawlRun::start() {
  base::crawl_log("run_crawl_inner initializing " + ids_text(context_) + " start_url=" + context_.start_url);
  auto parsed = base::Url::parse(context_.start_url, nullptr);
  if (!parsed) return parsed.take_error();
  const auto normalized = normalize_url(*parsed, context_.parameter_settings());
  auto crawlable =
      require_crawlable_start_url(normalized ? std::optional<std::string>(normalized->href()) : std::nullopt);
  if (!crawlable) return crawlable.take_error();
  start_url_ = *normalized;
  auto host = require_start_url_host(url_host_str(*start_url_));
  if (!host) return host.take_error();
  start_host_ = std::move(*host);
  scope_ = crawl_scope_from_stored(context_.crawl_scope);
  // Every page is read in a parse helper: a crawl that can start none would store every page
  // unread, so it fails before its first request instead, saying why.
  if (auto parser = app_.helpers().ready(); !parser) {
    return fail(std::string(kParserNotStarted) + " (" + parser.error().text +
                "), so no page could be read; nothing was crawled");
  }

  auto options = crawl_client_options(context_, app_);
  if (!options) return options.take_error();
  auto client = platform::HttpClient::create(std::move(*options));
  if (!client) return client.take_error();
  client_ = std::move(*client);
  fetch_settings_ = FetchSettings::from(context_, start_host_, start_url_->scheme() == "https");
  try {
    fetcher_.emplace(client_, hosts_, *fetch_settings_);
  } catch (const std::system_error& error) {
    // No thread to be had: the run fails before its first request, saying why.
    return fail(std::string(kFetchThreadNotStarted) + " (" + error.what() +
                "), so nothing was crawled");
  }

  if (auto phase = set_scan_phase(store_, context_.scan_id, "crawling"); !phase) return phase.take_error();
  // A resumed scan goes on counting from what its earlier runs stored.
  auto counted = read_crawl_diagnostics(store_, context_.scan_id);
  if (!counted) return counted.take_error();
  tally_ = std::move(*counted);
  stored_tally_ = tally_;
  base::crawl_log(
      "http client ready " + ids_text(context_) + " connect_timeout_s=" +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(app_.connect_timeout).count()) +
      " request_timeout_s=" +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(app_.request_timeout).count()));

  if (!context_.respect_robots_txt && !context_.use_sitemap) {
    base::crawl_log("robots preflight skipped " + ids_text(context_));
  } else {
    base::crawl_log("robots preflight started " + ids_text(context_) + " url=" + start_url_->href());
    fetch_robots_rules();
  }

  if (auto seeded = seed_frontier(); !seeded) return seeded.take_error();
  if (auto requeued = requeue_in_progress_entries(store_, context_.scan_id); !requeued)
    return requeued.take_error();
  auto counters = read_scan_counters(store_, context_.scan_id);
  if (!counters) return counters.take_error();
  counters_ = *counters;

  checkpoint_ = AnalysisCheckpoint::at_start(counters_.total_crawled, Clock::now());
  url_limit_ = run_url_limit(context_);
  batch_cap_ = crawl_batch_cap(context_.concurrency);

  emit_crawl_event(app_, kEventStarted, context_, "running", "crawling", counters_, start_url_->href());
  auto queued =
      store_.fetch_one("SELECT COUNT(*) AS queued FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'",
                       {context_.scan_id});
  if (!queued) return queued.take_error();
  auto queued_count = queued->i64("queued");
  if (!queued_count) return queued_count.take_error();
  base::crawl_log("crawl started event emitted " + ids_text(context_) +
                  " queue=" + std::to_string(*queued_count) + " max_urls=" + std::to_string(url_limit_) +
                  " concurrency=" + std::to_string(batch_cap_) +
                  " per_host_delay_ms=" + std::to_string(context_.per_host_delay_ms) +
                  " retry_attempts=" + std::to_string(context_.retry_attempts) +
                  " retry_delay_ms=" + std::to_string(context_.retry_delay_ms) +
                  " crawl_budget_time_seconds=" + std::to_string(context_.crawl_budget_time_seconds) +
                  " data_layers=" + format_data_layers(context_.data_layers));

  // The discovered total is the frontier's row count: read once here and kept up by this run's
  // inserts (the run is the only writer of new frontier rows).
  auto frontier = count_frontier_entries(store_, context_.scan_id);
  if (!frontier) return frontier.take_error();
  counters_.total_discovered = *frontier;

  if (context_.use_sitemap) {
    // A step that stops part way runs again whole when the scan resumes: what it counted is
    // counted then, not twice.
    const SkipReasonTally before_sitemaps = tally_;
    PageRunState state = page_state();
    auto discovered = discover_sitemaps(state, stop_check());
    if (!discovered) return discovered.take_error();
    if (*discovered == SitemapStepEnd::stopped) tally_ = before_sitemaps;
    if (auto committed = commit_group(); !committed) return committed.take_error();
    if (*discovered == SitemapStepEnd::stopped) {
      auto stopped = control_stops();
      if (!stopped) return stopped.take_error();
      // Should the control have changed back meanwhile, the crawl goes on and the step runs
      // again when the scan next starts.
      if (*stopped) return false;
    }
  }
  return true;
}

void CrawlRun::fetch_robots_rules() {
  OriginRobots robots = read_origin_robots(*client_, *fetch_settings_, *start_url_);
  base::crawl_log("robots preflight finished " + ids_text(context_) +
                  " rules=" + std::to_string(robots.rules.rules.size()) +
                  " sitemaps=" + std::to_string(robots.rules.sitemaps.size()));
  robots_.set_sitemaps(robots.rules.sitemaps);
  // The file only feeds the sitemap step when the scan does not follow robots.txt.
  if (context_.respect_robots_txt) record_origin_robots(*start_url_, std::move(robots));
}

// The start URL is crawled whatever the rules say, but not from an origin whose server answered
// its robots.txt with an error or broke its answer off (the run then fails, saying so). A server
// that could not be reached at all gives nothing away to the start URL's own request, and that
// request's error is what the user needs to see; the origin's other URLs are stored with the
// robots.txt request's error, unrequested.
void CrawlRun::record_origin_robots(const base::Url& url, OriginRobots robots) {
  if (robots.access == RobotsAccess::closed) {
    // One fact for the whole origin, not one per URL it holds, nor one per run of the scan.
    record_distinct_skip_reason(tally_, "robots_txt_unavailable", robots.robots_url);
    const std::string origin = robots_origin_key(url);
    const bool unreachable = robots.unavailable == "unreachable";
    const bool start_origin = origin == robots_origin_key(*start_url_);
    base::crawl_log("robots.txt unavailable (" + robots.unavailable +
                    (unreachable ? (start_origin ? "): the start URL is tried, the other URLs stored unreached "
                                                 : "): its URLs stored unreached ")
                                 : "): nothing crawled ") +
                    ids_text(context_) + " origin=" + origin);
  }
  robots_.add(url, std::move(robots));
}

Result<bool> CrawlRun::gate_robots(std::vector<FrontierEntry>& batch, std::vector<FetchResult>& unreached) {
  if (!context_.respect_robots_txt) return true;
  // Each origin's robots.txt is read before its first page; the controls are read before each.
  for (const FrontierEntry& entry : batch) {
    if (robots_.find(entry.url) != nullptr) continue;
    // No group waits on another server.
    if (auto committed = commit_group(); !committed) return committed.take_error();
    auto stop = stop_requested();
    if (!stop) return stop.take_error();
    if (*stop) return false;
    record_origin_robots(entry.url, read_origin_robots(*client_, *fetch_settings_, entry.url));
  }
  std::vector<FrontierEntry> kept;
  kept.reserve(batch.size());
  for (FrontierEntry& entry : batch) {
    const std::string text = entry.url.href();
    const bool start = text == start_url_->href();
    bool forbidden = robots_.disallows(entry.url);
    if (start) {
      forbidden = robots_.closes(entry.url) && !robots_.unreachable(entry.url);
      if (forbidden)
        start_withheld_ = robots_unavailable_text(robots_origin_key(entry.url), *robots_.find(entry.url));
    } else if (robots_.unreachable(entry.url)) {
      // Not requested (RFC 9309 2.3.1.4): stored as the failed fetch it is, with the error of its
      // origin's robots.txt request.
      const std::string origin = robots_origin_key(entry.url);
      FetchResult result{std::move(entry)};
      result.url = text;
      result.error = robots_.find(result.entry.url)->error + " (robots.txt of " + origin +
                     " gave no answer, so this URL was not requested)";
      unreached.push_back(std::move(result));
      continue;
    }
    if (!forbidden) {
      kept.push_back(std::move(entry));
      continue;
    }
    // Taken out as admission would have refused it, had the origin's file been known then.
    record_skip_reason(tally_, "robots_disallowed", text);
    auto deleted = store_.execute("DELETE FROM crawl_frontier WHERE scan_id = ? AND normalized_url = ?",
                                  {context_.scan_id, text});
    if (!deleted) return deleted.take_error();
    counters_.total_discovered -= *deleted;
  }
  batch = std::move(kept);
  return true;
}

Result<void> CrawlRun::seed_frontier() {
  auto existing = count_frontier_entries(store_, context_.scan_id);
  if (!existing) return existing.take_error();
  if (*existing > 0) return base::ok();

  if (!context_.crawl_url_list.empty()) {
    const std::int64_t limit = run_url_limit(context_);
    const AdmissionRules rules{context_, start_host_, scope_, robots_};
    // Seeded in one transaction; a list that fits the limit goes in with multi-row inserts, a
    // longer one one entry at a time until the limit is reached.
    if (auto opened = store_.ensure_group(); !opened) return opened;
    const auto entry_candidate = [](base::Url url) {
      return Candidate{std::move(url), 0, std::nullopt, "url_list_scope_mismatch"};
    };
    if (static_cast<std::int64_t>(context_.crawl_url_list.size()) <= limit) {
      std::vector<Candidate> candidates;
      candidates.reserve(context_.crawl_url_list.size());
      for (const auto& entry : context_.crawl_url_list) {
        auto url = base::Url::parse(entry, nullptr);
        if (!url) {
          record_skip_reason(tally_, "url_list_invalid", entry);
          continue;
        }
        candidates.push_back(entry_candidate(std::move(*url)));
      }
      auto added = enqueue_urls(store_, rules, tally_, candidates);
      if (!added) return added.take_error();
    } else {
      std::int64_t inserted = 0;
      for (const auto& entry : context_.crawl_url_list) {
        if (inserted >= limit) {
          record_skip_reason(tally_, "url_limit", entry);
          break;
        }
        auto url = base::Url::parse(entry, nullptr);
        if (!url) {
          record_skip_reason(tally_, "url_list_invalid", entry);
          continue;
        }
        auto added = enqueue_url(store_, rules, tally_, entry_candidate(std::move(*url)));
        if (!added) return added.take_error();
        if (*added) ++inserted;
      }
    }
    return store_.commit_group();
  }
  if (context_.crawl_from_sitemap_only) {
    record_skip_reason(tally_, "start_url_skipped_sitemap_only", start_url_->href());
    return base::ok();
  }
  auto inserted = insert_frontier_entry(store_, context_.scan_id, start_url_->href(), start_url_->href(), 0,
                                        std::nullopt);
  if (!inserted) return inserted.take_error();
  return base::ok();
}

Result<bool> CrawlRun::control_stops() {
  // A control action follows the commit of the pages stored so far, with their progress, and
  // the end of a live checkpoint still running: its analysis must not write after the stop's own
  // checkpoint or the final analysis.
  if (auto committed = commit_group(); !committed) return committed.take_error();
  if (auto settled = settle_live_checkpoint(Settle::stop); !settled) return settled.take_error();
  auto decision = apply_scan_control(app_, store_, context_, tally_, checkpoint_);
  if (!decision) return decision.take_error();
  if (*decision == ScanControlDecision::proceed) return false;
  end_ = *decision == ScanControlDecision::pause ? RunEnd::paused : RunEnd::cancelled;
  return true;
}

Result<bool> CrawlRun::stop_requested() {
  auto decision = read_scan_control(store_, context_.scan_id);
  if (!decision) return decision.take_error();
  return *decision != ScanControlDecision::proceed;
}

Result<bool> CrawlRun::sleep_watching_controls(std::chrono::milliseconds delay) {
  const auto until = Clock::now() + delay;
  while (true) {
    const auto now = Clock::now();
    if (now >= until) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, app_.control_tick));
    auto stop = stop_requested();
    if (!stop) return stop.take_error();
    if (*stop) return true;
  }
}

Result<CrawlRun::Pass> CrawlRun::interrupt_batch() {
  // Nothing more of the batch is stored (its fetches still running are abandoned) and its rows go
  // back to the queue.
  base::crawl_log("batch interrupted " + ids_text(context_) + counters_text(counters_));
  if (auto sent_back = send_back_unstored(); !sent_back) return sent_back.take_error();
  auto applied = control_stops();
  if (!applied) return applied.take_error();
  // Should the control have changed back meanwhile, the requeued rows are simply claimed again.
  return *applied ? Pass::stopped : Pass::again;
}

Result<void> CrawlRun::send_back_unstored() {
  if (fetcher_) fetcher_->abandon();
  next_.reset();
  if (auto committed = commit_group(); !committed) return committed;
  return requeue_in_progress_entries(store_, context_.scan_id);
}

Result<void> CrawlRun::commit_group() {
  const bool open = store_.group_open();
  if (open && store_.group_pages() > 0 && app_.phase_times != nullptr) ++app_.phase_times->groups;
  return store_.commit_group([this, open](storage::Executor& db) -> Result<void> {
    if (!open) return base::ok();
    // The diagnostics go with the pages that counted them: a run cut off by an exit of the
    // program leaves the tally of exactly the pages it committed, which the resumed run adds to.
    if (tally_ != stored_tally_) {
      if (auto written = replace_crawl_diagnostics(db, context_.scan_id, tally_); !written) return written;
      stored_tally_ = tally_;
    }
    if (!last_url_) return base::ok();
    return update_scan_progress(db, context_.scan_id, counters_, *last_url_);
  });
}

Result<void> CrawlRun::settle_live_checkpoint(Settle settle) {
  if (!live_.running()) return base::ok();
  const bool stop = settle == Settle::stop;
  if (stop) {
    if (auto committed = commit_group(); !committed) return committed;
  }
  Clock::duration waited{};
  auto settled = stop ? live_.stop(checkpoint_, &waited) : live_.collect(checkpoint_);
  if (app_.phase_times != nullptr && !live_.running()) {
    app_.phase_times->live_analysis +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(live_.last_running_time()).count();
    app_.phase_times->live_wait += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
  }
  return settled;
}

Result<bool> CrawlRun::open_group_reading_controls() {
  if (store_.group_open()) return false;
  if (auto opened = store_.ensure_group(); !opened) return opened.take_error();
  auto decision = read_scan_control(store_, context_.scan_id);
  if (!decision) return decision.take_error();
  if (*decision == ScanControlDecision::proceed) return false;
  auto stops = control_stops();
  if (!stops || *stops) return stops;
  // The control changed back meanwhile: the run goes on in a new group.
  return open_group_reading_controls();
}

Result<CrawlRun::Pass> CrawlRun::run_pass() {
  if (counters_.total_crawled >= url_limit_ && !next_) return Pass::finished;
  // The group stays open from batch to batch. While it is open no other writer can change the
  // controls (every writer passes the write gate): they are read as each group opens.
  auto stopped = open_group_reading_controls();
  if (!stopped) return stopped.take_error();
  if (*stopped) return Pass::stopped;

  if (context_.crawl_budget_time_seconds > 0) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - checkpoint_.run_start).count();
    if (elapsed >= context_.crawl_budget_time_seconds) {
      if (auto committed = commit_group(); !committed) return committed.take_error();
      // The batch fetched ahead goes back to the queue, unstored.
      if (next_) {
        if (auto sent_back = send_back_unstored(); !sent_back) return sent_back.take_error();
      }
      if (auto settled = settle_live_checkpoint(Settle::stop); !settled) return settled.take_error();
      auto frontier = count_frontier_entries(store_, context_.scan_id);
      if (!frontier) return frontier.take_error();
      counters_.total_discovered = *frontier;
      if (auto live = run_live_analysis_checkpoint(app_, store_.pool(), context_, tally_, checkpoint_,
                                                   "paused", counters_, std::nullopt);
          !live) {
        return live.take_error();
      }
      auto paused = persist_paused_scan(store_.pool(), context_, counters_);
      if (!paused) return paused.take_error();
      if (!*paused) {
        // A cancel came first: it is carried out instead.
        auto applied = control_stops();
        if (!applied) return applied.take_error();
        return Pass::stopped;
      }
      end_ = RunEnd::paused;
      emit_crawl_event(app_, kEventPaused, context_, "paused", "idle", counters_, std::nullopt);
      base::crawl_log("crawl paused by time budget " + ids_text(context_) + " budget_seconds=" +
                      std::to_string(context_.crawl_budget_time_seconds) + counters_text(counters_));
      return Pass::stopped;
    }
  }

  std::vector<Fetched> fetched;
  if (next_) {
    // Fetched (and partly parsed) while the batch before it was stored.
    if (auto announced = announce_batch(*next_); !announced) return announced.take_error();
    fetched = std::move(next_->fetched);
    next_.reset();
  } else {
    auto begun = begin_batch(0, false);
    if (!begun) return begun.take_error();
    if (begun->pass) return *begun->pass;
    fetched = std::move(begun->fetched);
  }

  auto fetch_started = Clock::now();
  while (fetcher_->outstanding() > 0) {
    // Each completed fetch and each control tick is a page boundary too: an open group gives way
    // there to another writer, also during a slow fetch.
    const auto tick = store_.group_open() ? std::min(app_.control_tick, kGiveWayTick) : app_.control_tick;
    auto wait = fetcher_->wait(tick);
    if (group_due()) {
      // Counted as storing time, not as fetching time.
      const auto commit_started = Clock::now();
      if (auto committed = commit_group(); !committed) return committed.take_error();
      add_phase_time(app_, &CrawlPhaseTimes::store, commit_started);
      fetch_started += Clock::now() - commit_started;
    }
    if (wait.outcome == FetchBatch::Outcome::drained) break;
    if (wait.outcome == FetchBatch::Outcome::completed) {
      fetched.push_back(begin_page(std::move(*wait.result)));
      continue;
    }
    // The controls cannot change while the group is open; without it they are read each tick.
    if (store_.group_open()) continue;
    auto stop = stop_requested();
    if (!stop) return stop.take_error();
    if (!*stop) continue;
    return interrupt_batch();
  }
  add_phase_time(app_, &CrawlPhaseTimes::fetch, fetch_started);

  // The next batch is fetched while this one is stored (with no delay asked for between batches;
  // the fetches of one batch at a time, so that no more run at once than the concurrency).
  if (context_.request_delay_ms <= 0) {
    auto ahead = begin_batch(static_cast<std::int64_t>(fetched.size()), true);
    if (!ahead) return ahead.take_error();
    if (ahead->pass) {
      if (*ahead->pass != Pass::again && *ahead->pass != Pass::finished) return *ahead->pass;
    } else {
      next_ = std::move(*ahead);
    }
  }
  return store_batch(fetched);
}

Result<CrawlRun::BatchStart> CrawlRun::begin_batch(std::int64_t reserved, bool ahead) {
  const std::int64_t size = std::clamp<std::int64_t>(url_limit_ - counters_.total_crawled - reserved, 0, batch_cap_);
  std::vector<FrontierEntry> batch;
  if (size > 0) {
    // Claimed inside the group: a run killed before it commits leaves those rows queued.
    auto claimed = claim_frontier_batch(store_, context_.scan_id, size);
    if (!claimed) return claimed.take_error();
    batch = std::move(*claimed);
  }
  if (batch.empty()) return BatchStart{Pass::finished, {}};
  std::vector<FetchResult> unreached;
  auto gated = gate_robots(batch, unreached);
  if (!gated) return gated.take_error();
  if (!*gated) {
    auto interrupted = interrupt_batch();
    if (!interrupted) return interrupted.take_error();
    // The batch before it, fetched and unstored, went back to the queue as well.
    return BatchStart{ahead && *interrupted == Pass::again ? Pass::interrupted : *interrupted, {}};
  }
  // Every entry was refused by its origin's robots.txt (none is left to store): the next claim goes on.
  if (batch.empty() && unreached.empty()) return BatchStart{Pass::again, {}};

  BatchStart start;
  start.first_url = batch.empty() ? unreached.front().url : batch.front().url.href();
  start.size = batch.size() + unreached.size();
  // Nothing to request: no delay before it.
  if (!ahead && !batch.empty() && counters_.total_crawled >= 1 && context_.request_delay_ms >= 1) {
    if (auto committed = commit_group(); !committed) return committed.take_error();
    auto stop = sleep_watching_controls(std::chrono::milliseconds(context_.request_delay_ms));
    if (!stop) return stop.take_error();
    if (*stop) {
      auto interrupted = interrupt_batch();
      if (!interrupted) return interrupted.take_error();
      return BatchStart{*interrupted, {}};
    }
  }
  // A batch fetched ahead is announced once it is the one being stored, so that its progress
  // event follows the completions of the pages before it.
  if (!ahead) {
    if (auto announced = announce_batch(start); !announced) return announced.take_error();
  }
  start.fetched.reserve(start.size);
  // The URLs of an origin that gave no answer are stored first, as fetched without a request.
  for (FetchResult& result : unreached)
    start.fetched.push_back(Fetched{std::make_shared<const FetchResult>(std::move(result)), 0});
  // The transfers move on the fetch thread while this one commits, stores and hands pages to parses.
  fetcher_->add(std::move(batch));
  return start;
}

Result<void> CrawlRun::announce_batch(const BatchStart& batch) {
  base::crawl_log("batch started " + ids_text(context_) + " batch_size=" + std::to_string(batch.size) +
                  " first_url=" + batch.first_url + counters_text(counters_));
  if (auto progress = update_scan_progress(store_, context_.scan_id, counters_, batch.first_url); !progress) {
    return progress;
  }
  store_.after_commit([this, counters = counters_, first_url = batch.first_url] {
    emit_crawl_event(app_, kEventProgress, context_, "running", "crawling", counters, first_url);
  });
  return base::ok();
}

Fetched CrawlRun::begin_page(FetchResult&& fetched) {
  FetchResult result = std::move(fetched);
  // The body goes with the parse: it waits for it in memory within the run's budget, else in a
  // file, and goes once the helper has parsed it.
  std::shared_ptr<WaitingBody> body;
  if (is_parsed_as_page(result)) body = waiting_bodies_.keep(std::move(*result.body));
  result.body.reset();
  Fetched item{std::make_shared<const FetchResult>(std::move(result)), body ? body->size() : 0};
  // The parse runs in a helper process, waited for on the crawl pool, through the run's parse gate,
  // while the other fetches go on. The task holds nothing of the run (it may outlive it): its own
  // copies, the pool of helpers, and the fetch it shares.
  if (body) {
    const std::size_t bytes = item.body_bytes;
    item.parse = parse_gate_.submit(
        bytes,
        [fetch = item.fetch, body = std::move(body), helpers = &app_.helpers(), host = start_host_, scope = scope_,
         layers = context_.data_layers, hook = app_.before_page_parse, stop = item.parse_stop.token(),
         large = bytes >= kLargePageBytes]() mutable {
          const auto parse_started = Clock::now();
          ParseOutcome outcome;
          if (hook) hook(fetch->url, stop);
          // A parse that waited in the gate past its run's end does not start.
          if (!stop.stop_requested()) {
            std::string read_back;
            auto text = body->text(read_back);
            auto parsed = text ? parse_fetched_page(*helpers, *fetch, *text, host, scope, layers, stop)
                               : parse_pool::HelperOutcome<parser::ParsedPage>(
                                     parse_pool::HelperError{parse_pool::HelperFailure::crashed, text.error()});
            if (parsed) {
              outcome.page = std::move(parsed).value();
            } else {
              outcome.failure = parsed.error();
            }
          } else {
            outcome.failure = parse_pool::HelperError{parse_pool::HelperFailure::stopped, "the parse was stopped"};
          }
          body.reset();
          if (large) base::return_free_memory();
          outcome.work = Clock::now() - parse_started;
          return outcome;
        });
  }
  return item;
}

void CrawlRun::take_fetched_ahead() {
  if (!next_) return;
  while (true) {
    auto wait = fetcher_->wait(std::chrono::milliseconds(0));
    if (wait.outcome != FetchBatch::Outcome::completed) return;
    next_->fetched.push_back(begin_page(std::move(*wait.result)));
  }
}

Result<CrawlRun::Pass> CrawlRun::store_batch(std::vector<Fetched>& fetched) {
  const auto store_started = Clock::now();
  for (auto& item : fetched) {
    // The next batch's pages go to their parses as they come in.
    take_fetched_ahead();
    // A page whose parse is still running is waited for at page boundaries, so that the open
    // group gives way meanwhile when another writer waits; a pause or cancel ends the wait.
    auto awaited = await_parse(item);
    if (!awaited) return awaited.take_error();
    if (*awaited) return Pass::stopped;
    // A group is committed once it is old enough or full, or another writer waits for its turn;
    // the next page opens a new one, and the controls are read at its start (within a group no
    // other writer can change them).
    if (group_due()) {
      if (auto committed = commit_group(); !committed) return committed.take_error();
    }
    auto stopped = open_group_reading_controls();
    if (!stopped) return stopped.take_error();
    if (*stopped) return Pass::stopped;
    bool checkpoint_due = false;
    auto stored = store_page(item, checkpoint_due);
    // The failed page is rolled back; the run commits the pages before it.
    if (!stored) return stored.take_error();
    if (*stored == PageStep::stop) return interrupt_batch();
    // The page is in its rows: its fetch need not wait for the rest of the batch.
    const bool large = item.body_bytes >= kLargePageBytes;
    item.fetch.reset();
    if (large) base::return_free_memory();
    if (app_.after_page_stored) app_.after_page_stored();
    if (auto settled = settle_live_checkpoint(Settle::if_ended); !settled) return settled.take_error();
    if (checkpoint_due) {
      // The checkpoint analyses what is committed, on a thread of its own, while this one goes on.
      if (auto committed = commit_group(); !committed) return committed.take_error();
      live_.start(app_, store_.pool(), context_, counters_, last_url_);
      if (app_.phase_times != nullptr) ++app_.phase_times->live_checkpoints;
    }
  }

  // Only the two counters this run raises are read back: the frontier count of
  // read_scan_counters would scan the whole frontier after every batch.
  auto stored = read_stored_scan_counters(store_, context_.scan_id);
  if (!stored) return stored.take_error();
  add_phase_time(app_, &CrawlPhaseTimes::store, store_started);
  if (app_.phase_times != nullptr) app_.phase_times->gate_wait = store_.gate_wait().count();
  counters_.total_crawled = std::max(counters_.total_crawled, stored->total_crawled);
  counters_.error_count = std::max(counters_.error_count, stored->error_count);
  return Pass::again;
}

Result<bool> CrawlRun::await_parse(Fetched& item) {
  if (!item.parse) return false;
  const auto wait_started = Clock::now();
  while (true) {
    // The controls cannot change while the group is open (every writer passes the write gate, and
    // a writer that waits makes the group due): they are read each control tick once it is not.
    const auto tick = store_.group_open() ? kGiveWayTick : app_.control_tick;
    if (item.parse->wait_for(tick) == std::future_status::ready) break;
    take_fetched_ahead();
    if (group_due()) {
      if (auto committed = commit_group(); !committed) return committed.take_error();
    }
    if (store_.group_open()) continue;
    auto stop = stop_requested();
    if (!stop) return stop.take_error();
    if (!*stop) continue;
    auto stops = control_stops();
    if (!stops) return stops.take_error();
    if (*stops) {
      add_phase_time(app_, &CrawlPhaseTimes::parse_wait, wait_started);
      return true;
    }
  }
  add_phase_time(app_, &CrawlPhaseTimes::parse_wait, wait_started);
  return false;
}

Result<CrawlRun::PageStep> CrawlRun::store_page(Fetched& item, bool& checkpoint_due) {
  const FetchResult& fetch = *item.fetch;
  // The page's bytes stay in the parse gate until its record goes, at the end of this step.
  ParseGate::Hold parse_hold;
  std::optional<parser::ParsedPage> page;
  std::optional<parse_pool::HelperError> parse_failure;
  if (item.parse) {
    auto parsed = item.parse->get();
    page = std::move(parsed.value.page);
    parse_failure = std::move(parsed.value.failure);
    if (app_.phase_times != nullptr)
      app_.phase_times->parse_work +=
          std::chrono::duration_cast<std::chrono::nanoseconds>(parsed.value.work).count();
    parse_hold = std::move(parsed.hold);
    item.parse.reset();
  }
  // Only a run that no longer wants the page stops its parse; should one come here, its rows go
  // back to the queue.
  if (parse_failure && parse_failure->kind == parse_pool::HelperFailure::stopped) return PageStep::stop;

  // A page to render is rendered before its savepoint opens, with the pages before it committed,
  // so no transaction waits on a browser; the result is written with the page's row.
  // The controls are read while the browser works and once more after it, so a pause or cancel
  // takes effect before the rest of the batch.
  std::optional<RenderOutcome> rendered;
  if (page && render_is_queued(context_, fetch, *page)) {
    if (auto committed = commit_group(); !committed) return committed.take_error();
    auto outcome = render_page_if_queued(page_state(), fetch, *page, stop_check());
    if (!outcome) return outcome.take_error();
    if (*outcome && (*outcome)->stopped) return PageStep::stop;
    auto stop = stop_requested();
    if (!stop) return stop.take_error();
    if (*stop) return PageStep::stop;
    rendered = std::move(*outcome);
    if (auto opened = store_.ensure_group(); !opened) return opened.take_error();
  }

  // A page of many child rows is stored in a group whose statement journals spill to a file: its
  // savepoint would otherwise keep the original of every page its rows touch in memory.
  if (page && child_row_count(*page) >= kManyChildRows && !store_.group_spills_journals()) {
    if (auto committed = commit_group(); !committed) return committed.take_error();
    if (auto opened = store_.ensure_group(storage::StatementJournals::spill_to_file); !opened) {
      return opened.take_error();
    }
  }

  const std::size_t mark = store_.pending_actions();
  const ScanCounters counters_before = counters_;
  const std::optional<std::string> last_url_before = last_url_;
  auto savepoint = store_.open_page();
  if (!savepoint) return savepoint.take_error();
  const auto undo = [&] {
    store_.discard_actions_from(mark);
    counters_ = counters_before;
    last_url_ = last_url_before;
  };

  // A page whose parse failed is stored with its fetch facts, nothing parsed and why.
  const std::optional<std::string_view> parse_skip_reason =
      parse_failure ? std::optional<std::string_view>(parse_failure_reason(parse_failure->kind))
                    : std::nullopt;
  PageRunState state = page_state();
  auto outcome = save_fetched_page(state, fetch, page ? &*page : nullptr, parse_skip_reason);
  if (!outcome) {
    undo();
    return outcome.take_error();
  }
  PageBookkeeping bookkeeping = PageBookkeeping::ordinary;
  if (std::holds_alternative<StoredResource>(*outcome)) {
    last_url_ = fetch.url;
    if (auto released = savepoint->release(); !released) {
      undo();
      return released.take_error();
    }
    return PageStep::stored;
  }
  const std::string& url_id = std::get<StoredPage>(*outcome).url_id;
  if (parse_skip_reason) {
    // The run counts why, beside the page's own row.
    const std::string_view reason = *parse_skip_reason;
    record_skip_reason(tally_, reason, fetch.url);
    store_.after_commit([line = "page parse failed " + ids_text(context_) + " url=" + fetch.url +
                                " reason=" + std::string(reason) +
                                " error=" + parse_failure->text] { base::crawl_log(line); });
  }
  const auto steps = [&]() -> Result<void> {
    if (auto redirects = store_redirect_rows(state, url_id, fetch); !redirects) return redirects;
    if (rendered) {
      if (auto written = store_render_outcome(state, url_id, *rendered); !written) return written;
    }
    if (auto target = offer_redirect_target(state, fetch); !target) return target;
    if (!page) {
      // What an earlier fetch of the page read goes with it: the unread page holds nothing parsed.
      if (parse_skip_reason) return store_page_child_rows(state, url_id, fetch, parser::ParsedPage{});
      return base::ok();
    }
    if (auto children = store_page_child_rows(state, url_id, fetch, *page); !children) return children;
    auto links = admit_page_links(state, fetch, *page);
    if (!links) return links.take_error();
    bookkeeping = *links;
    return base::ok();
  };
  if (auto done = steps(); !done) {
    undo();
    return done.take_error();
  }

  if (auto done = mark_frontier_done(store_, context_.scan_id, fetch.url); !done) {
    undo();
    return done.take_error();
  }
  counters_.total_crawled += 1;
  last_url_ = fetch.url;
  const ScanCounters counters = counters_;
  const bool ordinary = bookkeeping == PageBookkeeping::ordinary;
  store_.after_commit([this, counters, url = fetch.url, ordinary] {
    emit_crawl_event(app_, kEventUrlCompleted, context_, "running", "crawling", counters, url);
    if (ordinary)
      base::crawl_log("url saved " + ids_text(context_) + " url=" + url + counters_text(counters));
  });
  if (auto released = savepoint->release(); !released) {
    undo();
    return released.take_error();
  }
  if (parse_skip_reason && fetch.url == start_url_->href())
    start_parse_failure_ = std::string(*parse_skip_reason) + ": " + parse_failure->text;
  if (parse_skip_reason && !parse_failure_texts_.contains(*parse_skip_reason))
    parse_failure_texts_.emplace(std::string(*parse_skip_reason), parse_failure->text);
  checkpoint_due = ordinary && !live_.running() &&
                   live_checkpoint_due(checkpoint_, counters_.total_crawled, Clock::now(),
                                       app_.live_checkpoint_interval);
  return PageStep::stored;
}

Result<RunEnd> CrawlRun::fail_keeping_diagnostics(const std::string& message) {
  if (auto settled = settle_live_checkpoint(Settle::stop); !settled) return settled.take_error();
  if (auto written = write_crawl_diagnostics(store_.pool(), context_.scan_id, tally_); !written)
    return written.take_error();
  return fail(message);
}

Result<std::optional<std::string>> CrawlRun::unread_run_failure() {
  if (context_.is_selected_recrawl()) return std::optional<std::string>();
  std::vector<UnreadReason> reasons;
  std::int64_t unread = 0;
  auto counted = store_.fetch_all(
      "SELECT parse_skip_reason AS reason, COUNT(*) AS pages FROM urls WHERE scan_id = ? "
      "AND " VELDCRAWL_PAGE_UNREAD " GROUP BY parse_skip_reason",
      {context_.scan_id});
  if (!counted) return counted.take_error();
  for (const storage::Row& row : *counted) {
    auto reason = row.text("reason");
    if (!reason) return reason.take_error();
    auto pages = row.i64("pages");
    if (!pages) return pages.take_error();
    unread += *pages;
    reasons.push_back(UnreadReason{std::move(*reason), *pages, std::nullopt});
  }
  // Anything else crawled (a page read, a failed fetch, a file) was found, and the scan stands.
  if (unread == 0 || counters_.total_crawled != unread) return std::optional<std::string>();
  if (unread == 1 && context_.crawl_url_list.empty() && !context_.crawl_from_sitemap_only) {
    auto start = store_.fetch_optional(
        "SELECT parse_skip_reason FROM urls WHERE scan_id = ? AND normalized_url = ? "
        "AND " VELDCRAWL_PAGE_UNREAD,
        {context_.scan_id, start_url_->href()});
    if (!start) return start.take_error();
    if (*start) {
      auto reason = (*start)->text("parse_skip_reason");
      if (!reason) return reason.take_error();
      // A resumed run did not fetch the page again: the reason alone, without the helper's text.
      const std::string why = start_parse_failure_ ? *start_parse_failure_ : *reason;
      return std::optional<std::string>(std::string(kStartPageUnread) + " (" + why +
                                        "), so no other page was found");
    }
  }
  for (UnreadReason& reason : reasons) {
    if (const auto text = parse_failure_texts_.find(reason.reason); text != parse_failure_texts_.end())
      reason.text = text->second;
  }
  return std::optional<std::string>(no_page_read_error(unread, std::move(reasons)));
}

Result<CrawlRun::Pass> CrawlRun::finish_run(const std::optional<std::string>& failure) {
  auto stopped = control_stops();
  if (!stopped) return stopped.take_error();
  if (*stopped) return Pass::stopped;
  auto frontier = count_frontier_entries(store_, context_.scan_id);
  if (!frontier) return frontier.take_error();
  counters_.total_discovered = *frontier;

  if (context_.data_layers.resources) {
    const auto audit_started = Clock::now();
    PageRunState state = page_state();
    auto audited = run_resource_audit(state);
    if (!audited) return audited.take_error();
    if (auto committed = commit_group(); !committed) return committed.take_error();
    add_phase_time(app_, &CrawlPhaseTimes::resource_audit, audit_started);
    if (!*audited) {
      auto applied = control_stops();
      if (!applied) return applied.take_error();
      return Pass::stopped;
    }
  }
  stopped = control_stops();
  if (!stopped) return stopped.take_error();
  if (*stopped) return Pass::stopped;

  if (auto analysed = run_final_analysis(); !analysed) return analysed.take_error();
  // The scan keeps what it stored and what the analysis found of it, and fails saying why.
  if (failure) return fail(*failure);
  auto completed = complete_scan();
  if (!completed) return completed.take_error();
  if (!*completed) {
    // A pause or cancel came during the final analysis: it is carried out, not overwritten.
    auto applied = control_stops();
    if (!applied) return applied.take_error();
    return Pass::stopped;
  }
  return Pass::finished;
}

Result<void> CrawlRun::run_final_analysis() {
  storage::DatabasePool& pool = store_.pool();
  if (auto phase = set_scan_phase(pool, context_.scan_id, "final_analysis"); !phase) return phase;
  emit_crawl_event(app_, kEventAnalysisUpdated, context_, "running", "final_analysis", counters_,
                   std::nullopt);
  if (auto diagnostics = write_crawl_diagnostics(pool, context_.scan_id, tally_); !diagnostics)
    return diagnostics;
  if (auto counted = recompute_link_counts(app_, pool, context_.scan_id); !counted) return counted;
  if (auto analysed = analyze_scan_step(app_, pool, context_); !analysed) return analysed;
  if (auto structure = rebuild_site_structure_step(pool, context_.scan_id); !structure) return structure;
  if (!context_.is_selected_recrawl()) {
    if (auto graph = rebuild_link_graph_step(pool, context_.scan_id); !graph) {
      std::cerr << "link graph rebuild failed for " << context_.scan_id << ": " << graph.error() << std::endl;
    }
    // The figures are the views' speed only: without them each view computes afresh.
    if (auto kept = keep_scan_figures_step(app_, pool, context_.scan_id); !kept) {
      std::cerr << "keeping the result figures failed for " << context_.scan_id << ": " << kept.error()
                << std::endl;
    }
  }
  base::crawl_log("final analysis checkpoint " + ids_text(context_) + counters_text(counters_));
  return base::ok();
}

Result<bool> CrawlRun::complete_scan() {
  const std::string stamp = base::now_rfc3339();
  // Only a scan still running, with no pause or cancel waiting, completes.
  auto stored = write_scan_end(
      store_.pool(),
      {{"UPDATE scans SET status = 'completed', control_action = NULL, total_discovered = ?, total_crawled = "
        "?, "
        "error_count = ?, phase = 'idle', current_url = NULL, finished_at = ?, updated_at = ? WHERE id = ? "
        "AND status = 'running' AND COALESCE(control_action, '') NOT IN ('pause', 'cancel')",
        {counters_.total_discovered, counters_.total_crawled, counters_.error_count, stamp, stamp,
         context_.scan_id}}},
      {"UPDATE projects SET last_scan_id = ?, last_scan_status = 'completed', last_scanned_at = ?, "
       "updated_at = ? "
       "WHERE id = ? AND last_scan_id = ?",
       {context_.scan_id, stamp, stamp, context_.project_id, context_.scan_id}});
  if (!stored) return stored.take_error();
  if (!*stored) return false;
  end_ = RunEnd::completed;
  emit_crawl_event(app_, kEventCompleted, context_, "completed", "idle", counters_, std::nullopt);
  base::crawl_log("crawl completed " + ids_text(context_) + counters_text(counters_));
  return true;
}

}  // namespace

std::int64_t crawl_url_limit(std::int64_t max_url_limit, std::int64_t crawl_budget_url_limit) {
  const std::int64_t limit = std::max<std::int64_t>(max_url_limit, 1);
  if (crawl_budget_url_limit > 0 && crawl_budget_url_limit < limit) return crawl_budget_url_limit;
  return limit;
}

std::int64_t crawl_batch_cap(std::int64_t concurrency) {
  return std::clamp<std::int64_t>(concurrency, 1, 20);
}

Result<std::string> require_start_url_host(std::optional<std::string> host) {
  if (!host) return fail("Start URL must have a host");
  return std::move(*host);
}

Result<std::string> require_crawlable_start_url(std::optional<std::string> normalized) {
  if (!normalized) return fail("Start URL is not crawlable");
  return std::move(*normalized);
}

std::int64_t run_url_limit(const CrawlRunContext& context) {
  // A selected-URL recrawl refreshes every page it was given, whatever the project's limit.
  if (context.is_selected_recrawl()) return std::max<std::int64_t>(1, std::ssize(context.crawl_url_list));
  return crawl_url_limit(context.max_url_limit, context.crawl_budget_url_limit);
}

Result<RunEnd> run_crawl_inner(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context) {
  CrawlRun run(app, std::move(pool), context);
  return run.run();
}

Result<bool> persist_crawl_failure(storage::DatabasePool& pool, const CrawlRunContext& context,
                                   std::string_view error) {
  const std::string stamp = base::now_rfc3339();
  // A selected-URL recrawl names its project only when a pause or cancel made it the project's last
  // scan: failed, it hands the project back to its source scan, which it left as it was (nothing
  // is resumed of a failed recrawl, and what went wrong is the task's error).
  const BoundStatement project =
      context.is_selected_recrawl() && context.source_scan_id
          ? BoundStatement{"UPDATE projects SET last_scan_id = ?, last_scan_status = (SELECT status FROM scans "
                           "WHERE id = ?), updated_at = ? WHERE id = ? AND last_scan_id = ?",
                           {*context.source_scan_id, *context.source_scan_id, stamp, context.project_id,
                            context.scan_id}}
          : BoundStatement{"UPDATE projects SET last_scan_id = ?, last_scan_status = 'failed', last_scanned_at "
                           "= ?, updated_at = ? WHERE id = ? AND last_scan_id = ?",
                           {context.scan_id, stamp, stamp, context.project_id, context.scan_id}};
  // A scan the user cancelled meanwhile stays cancelled.
  return write_scan_end(pool,
                        {{"UPDATE scans SET status = 'failed', phase = 'idle', control_action = NULL, error "
                          "= ?, current_url = NULL, "
                          "finished_at = ?, updated_at = ? WHERE id = ? AND status <> 'cancelled'",
                          {error, stamp, stamp, context.scan_id}}},
                        project, [&context, &stamp](storage::Executor& db) {
                          return storage::settle_stopped_scan(db, context.scan_id, stamp);
                        });
}

namespace {

// Stores a failed run, trying once more a second later when it cannot be stored at once (the
// database busy, say), so the scan does not stay "running" until the next start-up. True when
// the scan was stored failed, false when it had ended otherwise (a cancel) or could not be written.
bool store_crawl_failure(storage::DatabasePool& pool, const CrawlRunContext& context, const std::string& error) {
  auto stored = persist_crawl_failure(pool, context, error);
  if (stored) return *stored;
  base::crawl_log("persist_crawl_failure failed " + ids_text(context) + " error=" + stored.error());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto again = persist_crawl_failure(pool, context, error);
  if (again) return *again;
  base::crawl_log("persist_crawl_failure failed again " + ids_text(context) + " error=" + again.error());
  return false;
}

// A run that ended in `error`: the scan stored failed (unless it was cancelled) with its rows
// settled, and announced with what it had counted.
void record_run_failure(const CrawlApp& app, storage::DatabasePool& pool, const CrawlRunContext& context,
                        const std::string& error) {
  base::crawl_log("run_crawl task failed " + ids_text(context) + " error=" + error);
  const bool failed = store_crawl_failure(pool, context, error);
  if (!failed) {
    // Cancelled meanwhile (or not writable now): its rows are settled as the scan stands.
    auto transaction = pool.begin();
    if (transaction && storage::settle_stopped_scan(*transaction, context.scan_id, base::now_rfc3339()))
      (void)transaction->commit();
  }
  auto status = pool.fetch_optional("SELECT status FROM scans WHERE id = ?", {context.scan_id});
  const bool cancelled =
      !failed && status && *status && (*status)->text("status").value_or("") == "cancelled";
  // The event carries what the scan had counted.
  auto counters = read_stored_scan_counters(pool, context.scan_id);
  const ScanCounters counted = counters ? *counters : ScanCounters{};
  if (cancelled) {
    send_crawl_event(
        app, kEventCancelled,
        CrawlEventPayload{context.scan_id, context.project_id, "cancelled", "idle", counted, std::nullopt});
    return;
  }
  send_crawl_event(
      app, kEventFailed,
      CrawlEventPayload{context.scan_id, context.project_id, "failed", "idle", counted, std::nullopt});
}

}  // namespace

void run_crawl(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context) {
  base::crawl_log("run_crawl task started " + ids_text(context));
  Result<void> outcome = base::ok();
  if (auto ended = run_crawl_inner(app, pool, context); !ended) {
    outcome = ended.take_error();
  } else if (*ended == RunEnd::completed && context.is_selected_recrawl()) {
    // Only a recrawl that finished is merged: a paused one waits for its resume, and a cancelled
    // one has already failed its task, leaving the source scan as it was.
    outcome = merge_selected_recrawl(app, pool, context);
  }
  if (outcome) {
    base::crawl_log("run_crawl task finished " + ids_text(context));
    return;
  }
  record_run_failure(app, pool, context, outcome.error());
}

void finish_selected_recrawl(const CrawlApp& app, storage::DatabasePool pool,
                             const CrawlRunContext& context) {
  base::crawl_log("selected recrawl merge resumed " + ids_text(context));
  // Every page the recrawl refreshed is still in its own scan, and the merge may run again from
  // any point: a page written already is written once more the same way.
  if (auto merged = merge_selected_recrawl(app, pool, context); !merged) {
    record_run_failure(app, pool, context, merged.error());
    return;
  }
  base::crawl_log("selected recrawl merge resumed and finished " + ids_text(context));
}

}  // namespace veldcrawl::crawler
