/*
 * Downloads pages and single site documents over HTTP, following redirects itself so that
 * credentials are decided anew for each hop. A `FetchBatch` drives many fetches as small state
 * machines: an entry is paced by host, sent, perhaps retried or redirected into a new hop, and
 * ends as a queued result that `wait` hands out one at a time. The batch has no lock of its own,
 * so `FetchRunner` keeps one on its own thread and trades entries and results with its callers
 * under a mutex. The single-document fetches neither pace nor retry.
 */
#include "crawler/fetch.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/ascii.hpp"
#include "base/optional_text.hpp"
#include "crawler/redirect_location.hpp"
#include "crawler/resources.hpp"
#include "platform/charset.hpp"

namespace veldcrawl::crawler {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The first Content-Type value as received, when every byte is visible ASCII or tab.
std::optional<std::string> read_content_type(std::span<const platform::HttpHeader> headers) {
  const auto value = platform::first_header_value(headers, "content-type");
  if (!value || !is_visible_ascii_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

bool is_redirect_status(std::int64_t status) {
  return status >= 300 && status <= 399;
}

bool is_retried_status(std::int64_t status) {
  return status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

// The scheme is part of the key, so http and https on one host are paced apart. A URL without a
// host has no key and is sent unpaced.
std::optional<std::string> host_key_for_url(const base::Url& url) {
  if (!url.has_host() || url.host().empty()) return std::nullopt;
  std::string key(url.scheme());
  key += "://";
  key += base::ascii_lower(url.host());
  return key;
}

// Books the host's slot only when it admits; a refusal changes nothing and returns the time left,
// after which the caller must ask again. With a delay of 1000 ms and the last admission at 0, a
// call at 400 gets 600 ms and a call at 1000 is admitted.
std::optional<HostPolitenessMap::Clock::duration> HostPolitenessMap::try_admit(const std::string& key,
                                                                               Clock::duration delay,
                                                                               Clock::time_point now) {
  const auto found = last_admitted_.find(key);
  if (found != last_admitted_.end() && now < found->second + delay) return found->second + delay - now;
  last_admitted_[key] = now;
  return std::nullopt;
}

// Stored settings are forced into range here, so the batch can use them unchecked: 7 retry
// attempts become 3, and a negative delay becomes 0.
FetchSettings FetchSettings::from(const CrawlRunContext& context, std::string start_host,
                                  bool start_is_https) {
  FetchSettings settings;
  settings.per_host_delay =
      std::chrono::milliseconds(std::clamp<std::int64_t>(context.per_host_delay_ms, 0, 60000));
  settings.retry_limit = static_cast<int>(std::clamp<std::int64_t>(context.retry_attempts, 0, 3));
  settings.retry_delay =
      std::chrono::milliseconds(std::clamp<std::int64_t>(context.retry_delay_ms, 0, 10000));
  settings.parameters = context.parameter_settings();
  settings.start_host = std::move(start_host);
  settings.scope = crawl_scope_from_stored(context.crawl_scope);
  settings.start_is_https = start_is_https;
  return settings;
}

// A crawl that starts on https sends no credentials over another scheme, even to a URL in scope.
// The answer holds for one URL only, so it is asked again for each request.
bool sends_credentials(const FetchSettings& settings, const base::Url& url) {
  if (settings.start_is_https && url.scheme() != "https") return false;
  return is_in_crawl_scope(url, settings.start_host, settings.scope);
}

// Follows at most `max_redirects` redirects, so a limit of 5 allows 6 requests. A redirect without
// a usable target, or a final status outside 200 to 299, returns with its status and neither bytes
// nor an error.
SiteBody fetch_site_body(platform::HttpClient& client, const FetchSettings& settings, base::Url url,
                         int max_redirects) {
  SiteBody document;
  for (int redirects = 0;; ++redirects) {
    platform::HttpRequest request;
    request.url = url.href();
    request.with_credentials = sends_credentials(settings, url);
    auto response = client.fetch(std::move(request));
    if (!response) {
      document.error = response.error();
      return document;
    }
    document.status = response->status;
    if (is_redirect_status(response->status)) {
      if (redirects >= max_redirects) {
        document.too_many_redirects = true;
        return document;
      }
      const auto location = read_location(response->headers);
      if (!location) return document;
      auto next = base::Url::parse(*location, &url);
      if (!next) return document;
      // In crawl form: a Location naming a user name or password is followed without them.
      auto target = canonicalize_crawl_url(*next);
      if (!target) return document;
      url = std::move(*target);
      continue;
    }
    if (response->status < 200 || response->status > 299) return document;
    if (!response->body || response->body_error) {
      // The answer broke off: no usable response came.
      document.status.reset();
      document.broke_off = true;
      document.error = response->body_error ? *response->body_error : "no body for url (" + url.href() + ")";
      return document;
    }
    if (const auto content_type = platform::first_header_value(response->headers, "content-type"))
      document.content_type = std::string(*content_type);
    document.bytes = std::move(response->body);
    return document;
  }
}

SiteDocument fetch_site_document(platform::HttpClient& client, const FetchSettings& settings, base::Url url,
                                 int max_redirects) {
  SiteBody body = fetch_site_body(client, settings, std::move(url), max_redirects);
  SiteDocument document{body.status, body.too_many_redirects, std::nullopt, std::move(body.error), body.broke_off};
  // The text stays absent without a complete 2xx body, which keeps an empty document distinct from
  // none.
  if (body.bytes) document.text = platform::decode_body_text(*body.bytes, base::optional_view(body.content_type));
  return document;
}

// One fetch's state between waits.
struct FetchBatch::Fetch {
  // `pacing` and `retry_wait` end by the clock at `wake_at`, `in_flight` ends by the client's
  // completion, and a `done` fetch is erased at the next pass of `wait`.
  enum class State { pacing, in_flight, retry_wait, done };

  // Must stay declared before `current`, which is initialised from the entry that `result` has
  // taken over.
  FetchResult result;
  base::Url current;
  std::set<std::string, std::less<>> visited{};
  Clock::time_point started{};
  State state = State::pacing;
  Clock::time_point wake_at{};
  // Counts the retries of the present hop and starts again at zero on the next one, while `hops`
  // runs over the whole chain.
  int retries = 0;
  int hops = 0;
  platform::TransferId transfer = 0;
  // Whether a retry may still follow the request in flight (decides whether its body is read).
  bool may_retry = false;

  Fetch(FrontierEntry entry, Clock::time_point now)
      : result{std::move(entry)}, current(result.entry.url), started(now) {
    result.url = result.entry.url.href();
  }
};

FetchBatch::FetchBatch(std::shared_ptr<platform::HttpClient> client, HostPolitenessMap& hosts,
                       FetchSettings settings)
    : client_(std::move(client)), hosts_(hosts), settings_(std::move(settings)) {}

FetchBatch::~FetchBatch() {
  // The client is shared and may outlive the batch, so transfers still under way are cancelled
  // before the fetches they belong to go away.
  for (const auto& [id, fetch] : in_flight_) client_->cancel(id);
}

void FetchBatch::add(FrontierEntry entry) {
  const auto now = Clock::now();
  // Each fetch is allocated on its own because `in_flight_` holds plain pointers to them, which
  // must survive the vector's growth.
  fetches_.push_back(std::make_unique<Fetch>(std::move(entry), now));
  begin_hop(*fetches_.back(), now);
}

// A new hop: loop test, then pacing, then the request.
void FetchBatch::begin_hop(Fetch& fetch, Clock::time_point now) {
  const std::string& text = fetch.current.href();
  if (fetch.visited.contains(text)) {
    // The chain came back to a URL it had requested: a loop, which the flag reports. It is no
    // failure of the request (the server answered every hop) and no redirect limit was reached,
    // so the result carries no error.
    fetch.result.redirect_loop = true;
    FetchResult result = std::move(fetch.result);
    result.response_time_ms = elapsed_ms(fetch.started, now);
    finish(fetch, std::move(result));
    return;
  }
  fetch.visited.insert(text);
  fetch.retries = 0;
  fetch.state = Fetch::State::pacing;
  fetch.wake_at = now;
  // Sends the request at once if the host's slot is free, and also serves any other fetch whose
  // time has come.
  advance_timers(now);
}

void FetchBatch::send(Fetch& fetch) {
  platform::HttpRequest request;
  request.url = fetch.current.href();
  request.with_credentials = sends_credentials(settings_, fetch.current);
  // Fixed before the request leaves and copied into the callback with the URL, so the decision
  // about the body does not depend on later changes to the fetch.
  fetch.may_retry = fetch.retries < settings_.retry_limit;
  // Only the body of an HTML final response is read; redirects that are followed, responses that
  // will be retried and other content types end the transfer once their headers are in.
  request.want_body = [may_retry = fetch.may_retry, current = fetch.current,
                       parameters = settings_.parameters](std::int64_t status,
                                                          std::span<const platform::HttpHeader> headers) {
    // A redirect whose target cannot be resolved is the final response, so it falls through to the
    // content type test and its HTML body is read.
    if (is_redirect_status(status) && resolve_location(headers, current, parameters).target) return false;
    // On the last attempt `may_retry` is false, so the HTML body of a final 503 is read as well.
    if (may_retry && is_retried_status(status)) return false;
    const auto content_type = read_content_type(headers);
    return is_html_content_type(base::optional_view(content_type));
  };
  fetch.state = Fetch::State::in_flight;
  fetch.transfer = client_->start(std::move(request));
  in_flight_[fetch.transfer] = &fetch;
}

void FetchBatch::advance_timers(Clock::time_point now) {
  for (auto& owned : fetches_) {
    Fetch& fetch = *owned;
    if (fetch.state == Fetch::State::retry_wait && fetch.wake_at <= now) {
      send(fetch);
    } else if (fetch.state == Fetch::State::pacing && fetch.wake_at <= now) {
      std::optional<std::string> key;
      // Without a delay the host map is neither asked nor filled.
      if (settings_.per_host_delay.count() >= 1) key = host_key_for_url(fetch.current);
      if (key) {
        const auto wait = hosts_.try_admit(*key, settings_.per_host_delay, now);
        if (wait) {
          // The slot is not reserved, so another fetch may take it first. Three fetches for one
          // host with a delay of 500 ms leave at about 0, 500 and 1000 ms: the third wakes at 500,
          // is refused and waits again.
          fetch.wake_at = now + *wait;
          continue;
        }
      }
      send(fetch);
    }
  }
}

// Gives the earliest wake time among the waiting fetches, or nothing when all the rest are in
// flight, so that `wait` does not sleep past a due request.
std::optional<FetchBatch::Clock::time_point> FetchBatch::next_timer() const {
  std::optional<Clock::time_point> next;
  for (const auto& fetch : fetches_) {
    if (fetch->state != Fetch::State::pacing && fetch->state != Fetch::State::retry_wait) continue;
    if (!next || fetch->wake_at < *next) next = fetch->wake_at;
  }
  return next;
}

// Callers move the result out of the fetch first. The fetch itself stays allocated until `wait`
// erases it, so references to it hold until then.
void FetchBatch::finish(Fetch& fetch, FetchResult result) {
  fetch.state = Fetch::State::done;
  completed_.push_back(std::move(result));
}

void FetchBatch::on_completion(Fetch& fetch, Result<platform::HttpResponse> outcome, Clock::time_point now) {
  const bool failed = !outcome.ok();
  // The status is read only when the outcome holds a response; the order of the tests guards that.
  if ((failed || is_retried_status(outcome->status)) && fetch.retries < settings_.retry_limit) {
    fetch.retries += 1;
    fetch.state = Fetch::State::retry_wait;
    // The wait grows with each retry: a delay of 1000 ms gives 1000, 2000 and 3000 ms for the
    // first three.
    fetch.wake_at = now + settings_.retry_delay * fetch.retries;
    return;
  }
  if (failed) {
    // The partial result is kept, so a failure after some redirects still reports the hops that
    // were answered.
    FetchResult result = std::move(fetch.result);
    result.error = outcome.error();
    result.response_time_ms = elapsed_ms(fetch.started, now);
    finish(fetch, std::move(result));
    return;
  }

  platform::HttpResponse& response = *outcome;
  FetchResult& result = fetch.result;
  if (is_redirect_status(response.status)) {
    RedirectHop hop;
    hop.hop_url = fetch.current.href();
    hop.status_code = response.status;
    LocationTarget location = resolve_location(response.headers, fetch.current, settings_.parameters);
    hop.location = std::move(location.location);
    hop.normalized_location = std::move(location.normalized);
    std::optional<base::Url> target = std::move(location.target);
    // Recorded before the target is tested, so a redirect that is not followed, or that breaks the
    // limit, still appears in the chain.
    result.redirect_hops.push_back(std::move(hop));
    if (target) {
      fetch.hops += 1;
      // Exactly `kMaxRedirects` redirects are followed; the next one ends the fetch with the limit
      // error.
      if (fetch.hops > kMaxRedirects) {
        FetchResult limited = std::move(fetch.result);
        limited.error = std::string(kRedirectLimitExceeded);
        limited.response_time_ms = elapsed_ms(fetch.started, now);
        finish(fetch, std::move(limited));
        return;
      }
      fetch.current = std::move(*target);
      // May finish the fetch as a loop and move its result away, so `result` must not be used
      // after this call.
      begin_hop(fetch, now);
      return;
    }
    // A redirect that cannot be followed is the final response; no hop is marked final.
  } else {
    result.final_url = fetch.current.href();
    // Every hop learns where the chain ended, but only the last is marked final: for A to B to C
    // both hops get C as their final URL and the hop from B gets the mark.
    for (auto& hop : result.redirect_hops) hop.final_url = result.final_url;
    if (!result.redirect_hops.empty()) result.redirect_hops.back().is_final = true;
  }

  result.status_code = response.status;
  result.content_type = read_content_type(response.headers);
  result.headers = capture_response_headers(response.headers);
  result.link_canonical = first_link_target(response.headers, "canonical");
  // Measured from the start of the whole fetch to the arrival of the last headers, so pacing,
  // retries and earlier hops count and the download of the body does not.
  result.response_time_ms = elapsed_ms(fetch.started, response.headers_at);
  if (response.body_error) {
    // A body that broke off leaves the status and headers in place and adds the error, with no
    // body.
    result.error = std::move(response.body_error);
  } else if (response.body) {
    // A page's body is read as browsers read it: a meta element may name its encoding, and when
    // none in its first bytes does, the parse reads the bytes (a later one may still).
    const auto content_type = base::optional_view(result.content_type);
    if (!is_html_content_type(content_type)) {
      result.body = platform::decode_body_text(*response.body, content_type);
    } else if (platform::sniff_html_encoding(*response.body, content_type).source == platform::EncodingSource::none) {
      // The field now holds raw bytes instead of decoded text, and `body_bytes` is what tells a
      // reader of the result which of the two it has.
      result.body = std::move(*response.body);
      result.body_bytes = true;
      result.content_language = join_header_values(response.headers, "content-language");
    } else {
      result.body = platform::decode_html_body_text(*response.body, content_type);
    }
  }
  // Done last because `result` refers to `fetch.result` and is filled up to this point.
  FetchResult done = std::move(fetch.result);
  finish(fetch, std::move(done));
}

// Queued results come first, then the report that nothing is left, then the tick. One pass may
// complete several fetches; the others stay queued for the next calls, which return them without
// touching the network.
FetchBatch::Wait FetchBatch::wait(std::chrono::milliseconds tick) {
  const auto deadline = Clock::now() + tick;
  while (true) {
    if (!completed_.empty()) {
      Wait wait{Outcome::completed, std::move(completed_.front())};
      completed_.pop_front();
      return wait;
    }
    // A fetch that is done is no longer looked at (a batch may live for a whole run).
    std::erase_if(fetches_, [](const auto& fetch) { return fetch->state == Fetch::State::done; });
    if (fetches_.empty()) return Wait{Outcome::drained, std::nullopt};

    auto now = Clock::now();
    if (now >= deadline) return Wait{Outcome::tick, std::nullopt};
    auto until = deadline;
    if (const auto timer = next_timer(); timer && *timer < until) until = *timer;
    // Rounded up, because a timer due in 0.4 ms would otherwise give a budget of 0 and the loop
    // would spin until it fired. The lower bound covers a timer that is already past.
    const auto budget =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, Clock::duration::zero()));
    if (client_->running() > 0) {
      for (auto& completion : client_->wait(budget)) {
        const auto found = in_flight_.find(completion.id);
        // The client is shared, so completions that this batch did not start, or no longer tracks,
        // are ignored.
        if (found == in_flight_.end()) continue;
        Fetch& fetch = *found->second;
        // Removed before the completion is handled, since handling it may send the next hop and
        // register a new transfer for the same fetch.
        in_flight_.erase(found);
        on_completion(fetch, std::move(completion.outcome), Clock::now());
      }
    } else if (budget.count() > 0) {
      // Nothing is in flight here, only pacing or retry waits, so the thread sleeps until the next
      // of them or the deadline.
      std::this_thread::sleep_for(budget);
    }
    advance_timers(Clock::now());
  }
}

// How long the fetch thread lets the transfers run before it looks for new entries again (add()
// and abandon() also wake it at once).
constexpr std::chrono::milliseconds kDriveTick{50};

// `drive` may already run before the constructor returns, so `thread_` has to be initialised after
// the members it uses.
FetchRunner::FetchRunner(std::shared_ptr<platform::HttpClient> client, HostPolitenessMap& hosts,
                         FetchSettings settings)
    : client_(std::move(client)), hosts_(hosts), settings_(std::move(settings)), thread_([this] { drive(); }) {}

// The fetch thread may be asleep on the condition variable or waiting inside the client, so both
// are woken before the join. Its batch is destroyed as `drive` returns, which cancels the
// transfers still in flight.
FetchRunner::~FetchRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  client_->wake();
  thread_.join();
}

void FetchRunner::add(std::vector<FrontierEntry> entries) {
  if (entries.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // Raised under the same lock that fills the inbox, so `wait` cannot report the runner drained
    // while entries are still to be fetched.
    outstanding_ += entries.size();
    for (FrontierEntry& entry : entries) inbox_.push_back(std::move(entry));
  }
  changed_.notify_all();
  client_->wake();
}

FetchBatch::Wait FetchRunner::wait(std::chrono::milliseconds tick) {
  std::unique_lock lock(mutex_);
  const bool ready = changed_.wait_for(lock, tick, [this] { return !done_.empty() || outstanding_ == 0; });
  if (!done_.empty()) {
    FetchBatch::Wait wait{FetchBatch::Outcome::completed, std::move(done_.front())};
    done_.pop_front();
    // Lowered when a result is handed out, not when it is fetched: with 3 entries added, 2
    // finished and 1 taken, 2 are outstanding.
    --outstanding_;
    return wait;
  }
  return FetchBatch::Wait{ready ? FetchBatch::Outcome::drained : FetchBatch::Outcome::tick, std::nullopt};
}

// Each call takes a number and waits until the fetch thread has caught up with it. When calls 4
// and 5 overlap, one reset sets `abandoned_` to 5 and releases both. On return, everything added
// before the call is gone.
void FetchRunner::abandon() {
  std::unique_lock lock(mutex_);
  const std::uint64_t asked = ++abandon_asked_;
  lock.unlock();
  changed_.notify_all();
  client_->wake();
  lock.lock();
  changed_.wait(lock, [&] { return abandoned_ >= asked; });
}

std::size_t FetchRunner::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void FetchRunner::drive() {
  std::optional<FetchBatch> batch;
  batch.emplace(client_, hosts_, settings_);
  // True while the batch may still hold fetches. The loop then skips the sleep and looks for new
  // entries after each short wait on the batch.
  bool active = false;
  while (true) {
    std::vector<FrontierEntry> entries;
    {
      std::unique_lock lock(mutex_);
      // Nothing to drive: sleep until there is.
      if (!active) {
        changed_.wait(lock, [this] { return stopping_ || !inbox_.empty() || abandon_asked_ != abandoned_; });
      }
      if (stopping_) return;
      // Done wholly under the lock, so callers see the queues, the count and `abandoned_` change
      // together.
      if (abandon_asked_ != abandoned_) {
        // Every transfer in flight is cancelled with the batch; what was done or waiting goes.
        batch.reset();
        batch.emplace(client_, hosts_, settings_);
        inbox_.clear();
        done_.clear();
        outstanding_ = 0;
        abandoned_ = abandon_asked_;
        active = false;
        lock.unlock();
        changed_.notify_all();
        continue;
      }
      entries.swap(inbox_);
    }
    for (FrontierEntry& entry : entries) batch->add(std::move(entry));
    FetchBatch::Wait wait = batch->wait(kDriveTick);
    // A completed result does not show whether others remain, so only a drained batch lets the
    // thread go back to sleep.
    active = wait.outcome != FetchBatch::Outcome::drained;
    if (wait.outcome == FetchBatch::Outcome::completed) {
      {
        std::lock_guard lock(mutex_);
        // A result of fetches abandoned meanwhile is no longer wanted.
        if (abandon_asked_ != abandoned_) continue;
        done_.push_back(std::move(*wait.result));
      }
      changed_.notify_all();
    }
  }
}

}  // namespace veldcrawl::crawler
