/*
 * Probes the resources a crawl recorded, stores what it learns on the inventory rows and then
 * carries it over to the page data. ResourceProbes moves a resource from waiting to a HEAD, from
 * there to a result or to a ranged GET seeded with the HEAD's values, and then to a result.
 * Results are gathered only inside run_for, so a caller repeats it until it returns true and uses
 * the gaps to read the scan's controls. When no unchecked rows are left, two chunked roll-ups run,
 * the per-resource values before the page totals built on them.
 */
#include "crawler/resource_audit.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/crawl_log.hpp"
#include "base/time.hpp"
#include "crawler/fetch.hpp"
#include "crawler/headers.hpp"
#include "crawler/inventory.hpp"
#include "crawler/scan_control.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

using Clock = std::chrono::steady_clock;

// Distinct resources taken from one batch at most.
constexpr std::size_t kDistinctPerBatch = 1000;

// Gives nothing both for a missing header and for a first value that is not visible ASCII text, so
// callers treat an unreadable value like an absent one and can fall back to another source.
std::optional<std::string_view> visible_header(std::span<const platform::HttpHeader> headers,
                                               std::string_view name) {
  const auto value = platform::first_header_value(headers, name);
  if (!value || !is_visible_ascii_header_text(*value)) return std::nullopt;
  return value;
}

// The Content-Range total goes first because in a partial response Content-Length counts just the
// part sent. With "bytes 0-1048575/5000000" and a Content-Length of 1048576 the result is 5000000.
std::optional<std::int64_t> reported_length(std::span<const platform::HttpHeader> headers) {
  if (auto total = parse_content_range_total(headers)) return total;
  return parse_content_length_header(headers);
}

std::string ids_text(const CrawlRunContext& context) {
  return "project_id=" + context.project_id + " scan_id=" + context.scan_id;
}

// One roll-up chunk by chunk: `read(after)` gives at most `chunk` changed rows after a key (read
// before the write gate), `write(db, rows)` stores them in a short transaction of their own, and
// `key_of(row)` is where the next read resumes. A read of fewer rows than a chunk was the last.
template <typename Read, typename Write, typename KeyOf>
Result<void> roll_up_in_chunks(const CrawlApp& app, storage::DatabasePool& pool, std::size_t chunk,
                               storage::RollUpKey after, Read read, Write write, KeyOf key_of) {
  // With a chunk of 500 and 1200 changed rows the reads give 500, 500 and 200, and the short third
  // read ends the loop. With exactly 1000 rows a third read comes back empty and ends it instead.
  while (true) {
    auto rows = read(after);
    if (!rows) return rows.take_error();
    if (rows->empty()) return base::ok();
    auto transaction = pool.begin();
    if (!transaction) return transaction.take_error();
    if (auto written = write(*transaction, *rows); !written) return written;
    // The hook runs while the transaction is still open, after the write and before the commit.
    if (app.during_rollup_chunk) app.during_rollup_chunk();
    if (auto committed = transaction->commit(); !committed) return committed;
    if (rows->size() < chunk) return base::ok();
    // This needs `read` to return its rows in key order: a row that sorts before the last one is
    // not looked at again.
    after = key_of(rows->back());
  }
}

}  // namespace

std::optional<std::int64_t> parse_content_range_total(std::span<const platform::HttpHeader> headers) {
  const auto value = visible_header(headers, "content-range");
  if (!value) return std::nullopt;
  std::string_view total = *value;
  // Cuts "bytes 0-1048575/5000000" down to "5000000"; a value without a slash is passed on whole.
  if (const std::size_t slash = total.rfind('/'); slash != std::string_view::npos)
    total = total.substr(slash + 1);
  while (!total.empty() && (total.front() == ' ' || total.front() == '\t')) total.remove_prefix(1);
  while (!total.empty() && (total.back() == ' ' || total.back() == '\t')) total.remove_suffix(1);
  return parse_content_length(total);
}

std::optional<std::int64_t> parse_content_length_header(std::span<const platform::HttpHeader> headers) {
  return parse_content_length(visible_header(headers, "content-length"));
}

// The client is only referenced here and outlives this object, so running transfers would
// otherwise stay with it after their probes are gone. Waiting resources never reached the client
// and need no cancel.
ResourceProbes::~ResourceProbes() {
  for (const auto& [id, probe] : running_) client_.cancel(id);
}

void ResourceProbes::add(ParsedResource resource) {
  waiting_.push_back(std::move(resource));
}

// Tops the running transfers up to the limit. `next_` marks the first resource not yet started;
// the entries before it have been moved from and must not be read again. A resource without a
// normalized URL gets its result at once and takes no slot, so the loop goes straight on to the
// next one.
void ResourceProbes::start_next() {
  while (running_.size() < kProbesInFlight && next_ < waiting_.size()) {
    start_head(Probe{std::move(waiting_[next_++])});
  }
}

void ResourceProbes::start_head(Probe probe) {
  if (!probe.resource.normalized_resource_url) {
    results_.push_back(ResourceProbeResult{std::move(probe.resource), std::nullopt, std::nullopt,
                                           std::nullopt, std::string("Resource URL is not HTTP(S)")});
    return;
  }
  platform::HttpRequest request;
  request.url = *probe.resource.normalized_resource_url;
  request.method = platform::HttpMethod::head;
  // Without a rule, or when the URL does not parse, with_credentials keeps its default.
  if (credentials_) {
    if (auto url = base::Url::parse(request.url, nullptr)) request.with_credentials = credentials_(*url);
  }
  // The id is the link between a completion and its probe: run_for looks it up in `running_`.
  const platform::TransferId id = client_.start(std::move(request));
  running_.emplace_back(id, std::move(probe));
}

// Reached only from finish after a HEAD, so the normalized URL is known to be set. The range
// covers 1048576 bytes, which bounds the download when the server honours it, while the
// Content-Range of the reply can still tell the full size.
void ResourceProbes::start_get(Probe probe) {
  platform::HttpRequest request;
  request.url = *probe.resource.normalized_resource_url;
  request.headers.push_back({"Range", "bytes=0-" + std::to_string(kProbeRangeEnd)});
  if (credentials_) {
    if (auto url = base::Url::parse(request.url, nullptr)) request.with_credentials = credentials_(*url);
  }
  // Marks the next completion of this probe as the last one. Without it finish would take the GET
  // for a HEAD and could start yet another GET.
  probe.ranged_get = true;
  const platform::TransferId id = client_.start(std::move(request));
  running_.emplace_back(id, std::move(probe));
}

// Turns a completed transfer into a result or a follow-up GET, so a probe takes two transfers at
// most. A HEAD with status 200 and length 5000 gives a result at once; status 200 with length 0,
// or with none, leads to the GET, and so does a transport error.
void ResourceProbes::finish(const Probe& probe, Result<platform::HttpResponse> outcome) {
  if (!probe.ranged_get) {
    if (!outcome) {
      start_get(Probe{probe.resource, false,
                      ResourceProbeSeed{std::nullopt, std::nullopt, std::nullopt, outcome.error()}});
      return;
    }
    const platform::HttpResponse& head = *outcome;
    std::optional<std::string> type;
    if (auto value = visible_header(head.headers, "content-type")) type = std::string(*value);
    const std::optional<std::int64_t> length = reported_length(head.headers);
    // A server without HEAD (405 Method Not Allowed, 501 Not Implemented) may still send a length
    // with its refusal: only the GET tells what the resource is.
    const bool head_refused = head.status == 405 || head.status == 501;
    if (length && *length > 0 && !head_refused) {
      results_.push_back(
          ResourceProbeResult{probe.resource, head.status, std::move(type), length, std::nullopt});
      return;
    }
    start_get(
        Probe{probe.resource, false, ResourceProbeSeed{head.status, length, std::move(type), std::nullopt}});
    return;
  }
  const ResourceProbeSeed& seed = probe.seed;
  // When the GET fails after an answered HEAD, the result holds the HEAD's values together with
  // the GET's error text. After a failed HEAD those values are empty.
  if (!outcome) {
    results_.push_back(ResourceProbeResult{probe.resource, seed.status_code, seed.content_type,
                                           seed.content_length, outcome.error()});
    return;
  }
  const platform::HttpResponse& response = *outcome;
  ResourceProbeResult result{probe.resource, response.status,
                             join_header_values(response.headers, "content-type"),
                             reported_length(response.headers), std::nullopt};
  // The GET's own values win and the HEAD's fill the gaps. The body's size is the last resort,
  // used only when neither response gave a length and the body arrived without an error.
  if (!result.content_type) result.content_type = seed.content_type;
  if (!result.content_length) result.content_length = seed.content_length;
  if (!result.content_length && response.body && !response.body_error) {
    result.content_length = static_cast<std::int64_t>(response.body->size());
  }
  results_.push_back(std::move(result));
}

// A false return leaves waiting, running and finished probes as they are, and the next call
// carries on from there. The deadline is fixed once so that repeated waits share one timeout.
// Transfers are started before the time is checked, so even a zero timeout gets them going.
bool ResourceProbes::run_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  start_next();
  while (true) {
    if (running_.empty() && next_ >= waiting_.size()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is cut to whole milliseconds, so less than one counts as none and the client
    // is not asked to wait for zero.
    if (left.count() <= 0) return false;
    for (platform::HttpCompletion& completion : client_.wait(left)) {
      const auto found = std::find_if(running_.begin(), running_.end(),
                                      [&](const auto& entry) { return entry.first == completion.id; });
      if (found == running_.end()) continue;
      // The probe is moved out and its entry erased first because finish may append a GET to
      // `running_`, which can reallocate the vector and invalidate `found`. It also keeps the
      // limit: the GET takes the slot just freed before start_next fills the others.
      Probe probe = std::move(found->second);
      running_.erase(found);
      finish(probe, std::move(completion.outcome));
    }
    start_next();
  }
}

ResourceProbeResult check_resource(platform::HttpClient& client, const ParsedResource& resource,
                                   const CredentialRule& credentials) {
  ResourceProbes probes(client, credentials);
  probes.add(resource);
  // A false return only means that the second has passed. One added resource gives exactly one
  // result, even without a normalized URL, so front() is valid after the loop.
  while (!probes.run_for(std::chrono::seconds(1))) {
  }
  return std::move(probes.results().front());
}

Result<void> roll_up_probe_results(const CrawlApp& app, storage::DatabasePool& pool,
                                   std::string_view scan_id) {
  // Each chunk reads, on a reading connection and before the write gate, the next rows whose
  // stored values differ from what they should hold, and writes only those, so that another
  // writer waits for one chunk at most however large the scan is. While the chunks go on, a
  // reader may find some rows rolled up and others not yet; the scan is still in its
  // "resource_audit" phase then, and the pages' totals are read only after every resource row has
  // its probe results.
  const std::size_t chunk = std::max<std::size_t>(app.rollup_chunk_rows, 1);
  // The chunk is at least 1 because a size of 0 would ask for no rows, and an empty first read
  // ends a roll-up with nothing written.
  auto probes = roll_up_in_chunks(
      app, pool, chunk, storage::RollUpKey{},
      [&](const storage::RollUpKey& after) {
        return storage::changed_resource_probes(pool, scan_id, after, chunk);
      },
      [&](storage::Executor& db, std::span<const storage::ResourceProbeUpdate> rows) {
        return storage::write_resource_probes(db, scan_id, rows);
      },
      [](const storage::ResourceProbeUpdate& row) {
        // Several rows can share a source_url_id, so the row's own id completes the key; resuming
        // by the first part alone could skip the rest of them.
        return storage::RollUpKey{row.source_url_id, row.id};
      });
  if (!probes) return probes;
  return roll_up_in_chunks(
      app, pool, chunk, storage::RollUpKey{},
      [&](const storage::RollUpKey& after) {
        return storage::changed_resource_totals(pool, scan_id, after, chunk);
      },
      [&](storage::Executor& db, std::span<const storage::PageResourceTotals> pages) {
        return storage::write_resource_totals(db, scan_id, pages);
      },
      [](const storage::PageResourceTotals& page) {
        return storage::RollUpKey{page.normalized_url, page.url_id};
      });
}

Result<bool> run_resource_audit(const CrawlApp& app, storage::DatabasePool& pool,
                                const CrawlRunContext& context, platform::HttpClient& client,
                                const ScanCounters& counters, const CredentialRule& credentials) {
  if (auto phase = set_scan_phase(pool, context.scan_id, "resource_audit"); !phase) return phase.take_error();
  emit_crawl_event(app, kEventProgress, context, "running", "resource_audit", counters, std::nullopt);
  std::int64_t checked_total = 0;
  while (true) {
    auto decision = read_scan_control(pool, context.scan_id);
    if (!decision) return decision.take_error();
    // Stopping here also skips the roll-up. Batches already committed keep their values, and a
    // later run does not read those rows again.
    if (*decision != ScanControlDecision::proceed) return false;

    // The partial index on unchecked rows by (scan_id, created_at) serves this read.
    auto rows = pool.fetch_all(
        "SELECT resource_url, normalized_resource_url, resource_type FROM resource_inventory WHERE scan_id = "
        "? "
        "AND status_code IS NULL AND content_type IS NULL AND content_length IS NULL AND error IS NULL ORDER "
        "BY "
        "created_at ASC LIMIT ?",
        {context.scan_id, kAuditBatchRows});
    if (!rows) return rows.take_error();
    // A stored result has a status or an error, so its rows no longer match this read and the next
    // batch moves on to others.
    if (rows->empty()) break;

    // A new object for each batch starts with empty queues, so its results cover that batch alone.
    // On the early returns below its destructor cancels what is still running.
    ResourceProbes probes(client, credentials);
    std::unordered_set<std::string> seen;
    for (const storage::Row& row : *rows) {
      auto url = row.text("resource_url");
      if (!url) return url.take_error();
      auto normalized = row.opt_text("normalized_resource_url");
      if (!normalized) return normalized.take_error();
      auto type = row.text("resource_type");
      if (!type) return type.take_error();
      // Rows can share a normalized URL. The first one is probed and the others are skipped,
      // because the update below matches by URL and reaches them all.
      if (!*normalized || seen.size() >= kDistinctPerBatch || !seen.insert(**normalized).second) continue;
      probes.add(ParsedResource{std::move(*url), std::move(*type), std::move(*normalized), 0});
    }
    // Probing races the controls: a pause or cancel abandons the batch, which stays unchecked.
    while (!probes.run_for(app.control_tick)) {
      auto tick = read_scan_control(pool, context.scan_id);
      if (!tick) return tick.take_error();
      if (*tick != ScanControlDecision::proceed) return false;
    }
    std::vector<ResourceProbeResult>& results = probes.results();
    // Counts probed URLs, not rows: three rows with the same URL add 1.
    checked_total += static_cast<std::int64_t>(results.size());

    // Opened only after the network work is done, so that no transaction is held while a slow
    // server answers. An error before the commit returns with nothing of the batch committed.
    auto transaction = pool.begin();
    if (!transaction) return transaction.take_error();
    // Taken once, so every row updated by the batch has the same updated_at.
    const std::string stamp = base::now_rfc3339();
    for (const ResourceProbeResult& result : results) {
      if (!result.resource.normalized_resource_url) continue;
      auto updated = transaction->execute(
          "UPDATE resource_inventory SET status_code = ?, content_type = ?, content_length = ?, error = ?, "
          "updated_at = ? WHERE scan_id = ? AND normalized_resource_url = ?",
          {result.status_code, result.content_type, result.content_length, result.error, stamp,
           context.scan_id, *result.resource.normalized_resource_url});
      if (!updated) return updated.take_error();
    }
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    base::crawl_log("resource audit batch " + ids_text(context) + " requested=" +
                    std::to_string(results.size()) + " checked_total=" + std::to_string(checked_total));
  }

  if (auto rolled = roll_up_probe_results(app, pool, context.scan_id); !rolled) return rolled.take_error();
  base::crawl_log("resource audit completed " + ids_text(context) +
                  " checked=" + std::to_string(checked_total));
  return true;
}

Result<bool> audit_run_resources(PageRunState& run) {
  const CrawlRunContext& context = run.context;
  auto options = crawl_client_options(context, run.app);
  if (!options) return options.take_error();
  auto client = platform::HttpClient::create(std::move(*options));
  if (!client) return client.take_error();
  // A start URL that does not parse counts as not HTTPS.
  auto start = base::Url::parse(context.start_url, nullptr);
  const bool start_is_https = start && start->scheme() == "https";
  const FetchSettings settings = FetchSettings::from(context, std::string(run.start_host), start_is_https);
  // The rule refers to the local `settings`, so it must not be kept beyond this call; the audit
  // finishes before the function returns.
  const CredentialRule credentials = [&settings](const base::Url& url) {
    return sends_credentials(settings, url);
  };
  return run_resource_audit(run.app, run.store.pool(), context, **client, run.counters, credentials);
}

}  // namespace veldcrawl::crawler
