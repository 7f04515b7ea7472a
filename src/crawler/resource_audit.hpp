// The resource audit at the end of a crawl: every unchecked row of the scan's resource inventory
// is probed (a HEAD, falling back to a ranged GET of the first MiB), 16 probes at a time on one
// HTTP client, in batches of 500 rows with the scan's controls read before every batch and on
// every tick while probing; then the results are rolled into the pages' resource rows and size
// columns, a bounded number of rows a transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "crawler/events.hpp"
#include "crawler/page_row.hpp"
#include "crawler/resources.hpp"
#include "crawler/run_context.hpp"
#include "platform/http.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

inline constexpr std::int64_t kAuditBatchRows = 500;
inline constexpr std::size_t kProbesInFlight = 16;
// The ranged GET asks for bytes 0 to this.
inline constexpr std::int64_t kProbeRangeEnd = 1048575;

// The values the HEAD step hands to the GET.
struct ResourceProbeSeed {
  std::optional<std::int64_t> status_code{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> content_type{};
  std::optional<std::string> error{};
};

struct ResourceProbeResult {
  ParsedResource resource{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
};

// The total of the first Content-Range value (after its last "/"); none for "*" or a bad value.
[[nodiscard]] std::optional<std::int64_t> parse_content_range_total(
    std::span<const platform::HttpHeader> headers);
// The first Content-Length value as a signed integer; none for a bad value.
[[nodiscard]] std::optional<std::int64_t> parse_content_length_header(
    std::span<const platform::HttpHeader> headers);

// Whether a request to a URL carries the crawl's secret headers (custom headers, Cookie,
// Authorization).
using CredentialRule = std::function<bool(const base::Url&)>;

// Probes resources on one client with at most 16 transfers in flight, started in the order the
// resources were added; results are collected in the order the probes finish. A probe never
// fails: a transport error is its result's error.
class ResourceProbes {
 public:
  ResourceProbes(platform::HttpClient& client, CredentialRule credentials)
      : client_(client), credentials_(std::move(credentials)) {}
  ResourceProbes(const ResourceProbes&) = delete;
  // Abandons the transfers still running.
  ~ResourceProbes();

  void add(ParsedResource resource);
  // Runs the probes for at most `timeout`; true once every probe has finished.
  [[nodiscard]] bool run_for(std::chrono::milliseconds timeout);
  [[nodiscard]] std::vector<ResourceProbeResult>& results() { return results_; }

 private:
  struct Probe {
    ParsedResource resource;
    bool ranged_get = false;
    ResourceProbeSeed seed{};
  };
  void start_next();
  void start_head(Probe probe);
  void start_get(Probe probe);
  void finish(const Probe& probe, Result<platform::HttpResponse> outcome);

  platform::HttpClient& client_;
  CredentialRule credentials_;
  std::vector<ParsedResource> waiting_{};
  std::size_t next_ = 0;
  std::vector<std::pair<platform::TransferId, Probe>> running_{};
  std::vector<ResourceProbeResult> results_{};
};

// The probe of one resource on its own (check_resource): runs until it has finished.
[[nodiscard]] ResourceProbeResult check_resource(platform::HttpClient& client, const ParsedResource& resource,
                                                 const CredentialRule& credentials = {});

// Runs the audit of the context's scan: true when it completed, false when a pause or cancel
// stopped it (nothing of the interrupted batch is stored), or a database error's text.
[[nodiscard]] Result<bool> run_resource_audit(const CrawlApp& app, storage::DatabasePool& pool,
                                              const CrawlRunContext& context, platform::HttpClient& client,
                                              const ScanCounters& counters,
                                              const CredentialRule& credentials = {});

// Copies the inventory's probe results into the scan's `resources` rows of the same normalized URL
// (rows without an inventory row keep theirs), then makes every page's seven resource columns
// the totals of its rows, in short transactions of at most `app.rollup_chunk_rows` rows that
// write only the rows whose values change.
[[nodiscard]] Result<void> roll_up_probe_results(const CrawlApp& app, storage::DatabasePool& pool,
                                                 std::string_view scan_id);

// The audit as a crawl run calls it: a client with the run's settings (user agent, the secret
// headers for in-scope hosts only, time-outs) and the run's counters.
[[nodiscard]] Result<bool> audit_run_resources(PageRunState& run);

}  // namespace veldcrawl::crawler
