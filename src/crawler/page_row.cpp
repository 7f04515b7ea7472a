#include "crawler/page_row.hpp"

#include <utility>

#include "base/crawl_log.hpp"
#include "base/optional_text.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "crawler/child_rows.hpp"
#include "crawler/frontier.hpp"
#include "crawler/inventory.hpp"
#include "parser/parse_page.hpp"
#include "crawler/resources.hpp"
#include "base/text_utils.hpp"
#include "crawler/url_policy.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::crawler {
namespace {

std::int64_t as_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

// A logged optional value: Some(...) when present (texts quoted and escaped), None when absent.
void append_logged(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(\"";
  for (const char c : *text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += "\")";
}

void append_logged(std::string& out, const std::optional<std::int64_t>& number) {
  if (!number) {
    out += "None";
    return;
  }
  out += "Some(" + std::to_string(*number) + ")";
}

}  // namespace

bool is_parsed_as_page(const FetchResult& fetch) {
  return fetch.body.has_value() && is_html_content_type(base::optional_view(fetch.content_type));
}

base::Url fetched_page_url(const FetchResult& fetch) {
  if (!fetch.redirect_hops.empty() && fetch.final_url) {
    if (auto final_url = base::Url::parse(*fetch.final_url, nullptr)) return std::move(*final_url);
  }
  return fetch.entry.url;
}

parse_pool::HelperOutcome<parser::ParsedPage> parse_fetched_page(
    parse_pool::HelperPool& helpers, const FetchResult& fetch, std::string_view body,
    std::string_view start_host, CrawlScope scope, const parser::DataLayers& layers, std::stop_token stop) {
  parse_pool::ParseRequest request;
  request.page_url = fetched_page_url(fetch).href();
  request.start_host = std::string(start_host);
  request.scope = scope;
  request.layers = layers;
  request.html = body;
  if (fetch.body_bytes) {
    request.bytes = true;
    request.content_type = fetch.content_type;
    request.content_language = fetch.content_language;
  }
  auto parsed = helpers.parse(std::move(request), std::move(stop));
  if (parsed) adopt_header_canonical(parsed.value(), fetch, layers);
  return parsed;
}

void adopt_header_canonical(parser::ParsedPage& page, const FetchResult& fetch, const parser::DataLayers& layers) {
  if (page.canonical || !fetch.link_canonical || !(layers.seo || layers.technical)) return;
  const std::optional<base::Url> resolved = resolve_page_url(fetched_page_url(fetch), *fetch.link_canonical);
  if (!resolved) return;
  page.canonical = resolved->href();
  // The URL details list it with the page's head items, ahead of the document's own.
  if (page.dom_items.size() < parser::kMaxPageDomItems) {
    page.dom_items.insert(page.dom_items.begin(),
                          parser::DomItem{"canonical", "canonical", *page.canonical, std::nullopt,
                                          std::string(kLinkHeaderPlace), 0, 0});
  } else {
    page.dropped.dom_items += 1;
  }
}

std::string_view parse_failure_reason(parse_pool::HelperFailure failure) {
  switch (failure) {
    case parse_pool::HelperFailure::time_limit:
      return "parse_time_limit";
    case parse_pool::HelperFailure::memory_limit:
      return "parse_memory_limit";
    // The helper stopped answering, or none could be started in its place: the page may be
    // fine, and nothing was learnt of its HTML.
    case parse_pool::HelperFailure::stalled:
    case parse_pool::HelperFailure::not_started:
      return "parser_stopped";
    default:
      return "parse_failed";
  }
}

Indexability decide_indexability(const parser::ParsedPage* page, const FetchResult& fetch, bool unread) {
  Indexability out;
  const std::optional<std::string_view> meta_robots =
      page ? base::optional_view(page->meta_robots) : std::nullopt;
  const std::optional<std::string_view> header = base::optional_view(fetch.headers.x_robots_tag);
  out.robots_noindex = base::has_directive_token(meta_robots, "noindex") || base::has_directive_token(header, "noindex");
  out.robots_nofollow =
      base::has_directive_token(meta_robots, "nofollow") || base::has_directive_token(header, "nofollow");
  if (page) {
    if (!page->canonical || base::trim_white_space(*page->canonical).empty()) {
      out.canonical_is_missing = true;
    } else if (*page->canonical == fetch.url) {
      out.canonical_is_self = true;
    } else {
      out.canonical_is_different = true;
    }
  }
  if (out.robots_noindex) {
    out.indexability_status = "noindex";
  } else if (fetch.redirect_loop) {
    out.indexability_status = "redirect_loop";
  } else if (!fetch.redirect_hops.empty()) {
    out.indexability_status = "redirected";
  } else if (out.canonical_is_different) {
    out.indexability_status = "canonicalized";
  }
  out.indexable = !out.robots_noindex;
  // A page nobody read may carry a robots meta tag or a canonical nobody saw: unless its fetch
  // decided (a noindex header, a redirect), it is neither indexable nor not.
  if (unread && out.indexability_status == "indexable") {
    out.indexability_status = storage::kIndexabilityUnknown;
    out.indexable = false;
  }
  return out;
}

RenderStart initial_render_status(std::string_view render_mode, const parser::ParsedPage* page,
                                  const FetchResult& fetch) {
  RenderStart out;
  out.render_required = page != nullptr && render_mode != "html_only" && page->render_required;
  if (page) out.render_reason = page->render_reason;
  if (render_mode == "html_only") {
    out.render_status = "disabled";
  } else if (render_mode == "rendered_dom") {
    const bool success =
        !fetch.error && fetch.status_code && *fetch.status_code >= 200 && *fetch.status_code <= 299;
    out.render_status = !success ? "not_renderable" : (out.render_required ? "queued" : "not_required");
  } else {
    out.render_status = "detect_only";
  }
  return out;
}

std::optional<std::string> text_key(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return base::to_lower_full(base::collapse_whitespace(*text));
}

std::int64_t url_depth(const base::Url& url) {
  std::string_view path = url.pathname();
  if (path.empty() || path.front() != '/') return 0;
  path.remove_prefix(1);
  std::int64_t depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop > start) ++depth;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return depth;
}

std::string url_fetched_log_line(const CrawlRunContext& context, const FetchResult& fetch) {
  std::string line = "url fetched project_id=" + context.project_id + " scan_id=" + context.scan_id +
                     " url=" + fetch.url + " status=";
  append_logged(line, fetch.status_code);
  line += " content_type=";
  append_logged(line, fetch.content_type);
  line += " error=";
  append_logged(line, fetch.error);
  line += " response_time_ms=";
  append_logged(line, fetch.response_time_ms);
  return line;
}

storage::UrlRecord build_url_record(const CrawlRunContext& context, const FetchResult& fetch,
                                    const parser::ParsedPage* page,
                                    std::optional<std::string_view> parse_skip_reason) {
  storage::UrlRecord record;
  record.scan_id = context.scan_id;
  record.url = fetch.url;
  record.normalized_url = fetch.url;
  record.status_code = fetch.status_code;
  record.content_type = fetch.content_type;
  const CapturedHeaders& headers = fetch.headers;
  record.x_robots_tag = headers.x_robots_tag;
  record.last_modified = headers.last_modified;
  record.content_length = headers.content_length;
  record.content_encoding = headers.content_encoding;
  record.server = headers.server;
  record.cache_control = headers.cache_control;
  record.strict_transport_security = headers.strict_transport_security;
  record.content_security_policy = headers.content_security_policy;
  record.x_content_type_options = headers.x_content_type_options;
  record.referrer_policy = headers.referrer_policy;
  if (page) {
    record.title = page->title;
    record.title_count = as_i64(page->title_count);
    record.title_length = as_i64(page->title_length);
    record.meta_description = page->meta_description;
    record.meta_description_count = as_i64(page->meta_description_count);
    record.meta_description_length = as_i64(page->meta_description_length);
    record.h1 = page->h1;
    record.h1_second = page->h1_second;
    record.h1_count = as_i64(page->h1_count);
    record.h1_length = as_i64(page->h1_length);
    record.h2_first = page->h2_first;
    record.h2_second = page->h2_second;
    record.h2_third = page->h2_third;
    record.h2_first_length = as_i64(page->h2_first_length);
    record.h2_second_length = as_i64(page->h2_second_length);
    record.h2_third_length = as_i64(page->h2_third_length);
    record.canonical = page->canonical;
    record.meta_robots = page->meta_robots;
    record.title_key = text_key(page->title);
    record.meta_description_key = text_key(page->meta_description);
    record.h1_key = text_key(page->h1);
    record.word_count = as_i64(page->word_count);
    record.text_length = as_i64(page->text_length);
    record.html_length = as_i64(page->html_length);
    record.text_to_code_ratio = page->text_to_code_ratio;
    record.content_hash = page->content_hash;
    record.text_hash = page->text_hash;
    record.h2_count = as_i64(page->h2_count);
    record.h3_count = as_i64(page->h3_count);
    record.h4_count = as_i64(page->h4_count);
    record.h5_count = as_i64(page->h5_count);
    record.h6_count = as_i64(page->h6_count);
    record.og_title = page->og_title;
    record.og_description = page->og_description;
    record.og_image = page->og_image;
    record.og_type = page->og_type;
    record.og_url = page->og_url;
    record.og_site_name = page->og_site_name;
    record.twitter_title = page->twitter_title;
    record.twitter_description = page->twitter_description;
    record.twitter_image = page->twitter_image;
    record.twitter_card = page->twitter_card;
    record.jsonld_count = as_i64(page->jsonld_count);
    record.jsonld_types = page->jsonld_types;
    record.jsonld_parse_errors = as_i64(page->jsonld_parse_errors);
    record.jsonld_empty_blocks = as_i64(page->jsonld_empty_blocks);
    record.microdata_count = as_i64(page->microdata_count);
    record.microdata_types = page->microdata_types;
    record.rdfa_count = as_i64(page->rdfa_count);
    record.rdfa_types = page->rdfa_types;
    record.html_lang = page->html_lang;
    record.viewport_content = page->viewport_content;
    record.viewport_valid = page->viewport_valid;
    record.form_missing_label_count = as_i64(page->form_missing_label_count);
    record.empty_button_count = as_i64(page->empty_button_count);
    record.empty_link_count = as_i64(page->empty_link_count);
    record.amp_url = page->amp_url;
  }
  const bool unread = page == nullptr && parse_skip_reason.has_value();
  const Indexability indexability = decide_indexability(page, fetch, unread);
  record.indexable = indexability.indexable;
  record.depth = fetch.entry.depth;
  record.url_depth = url_depth(fetch.entry.url);
  record.redirect_final_url = fetch.redirect_final_url();
  record.redirect_chain_length = static_cast<std::int64_t>(fetch.redirect_hops.size());
  record.redirect_loop = fetch.redirect_loop;
  record.found_in_sitemap = fetch.entry.sitemap_source.has_value();
  record.sitemap_source = fetch.entry.sitemap_source;
  record.robots_noindex = indexability.robots_noindex;
  record.robots_nofollow = indexability.robots_nofollow;
  record.canonical_is_self = indexability.canonical_is_self;
  record.canonical_is_missing = indexability.canonical_is_missing;
  record.canonical_is_different = indexability.canonical_is_different;
  record.indexability_status = std::string(indexability.indexability_status);
  record.response_time_ms = fetch.response_time_ms;
  record.error = fetch.error;
  RenderStart render = initial_render_status(context.render_mode, page, fetch);
  record.render_required = render.render_required;
  record.render_reason = std::move(render.render_reason);
  record.render_status = std::string(render.render_status);
  // The page's resources rows are written right after the row, in the same transaction
  // (store_page_child_rows), and the row takes their counts now.
  if (page != nullptr && context.data_layers.resources) record.resource_counts = page_resource_counts(*page);
  // A parsed page never carries one, whatever the caller passed.
  if (page == nullptr && parse_skip_reason) record.parse_skip_reason = std::string(*parse_skip_reason);
  record.created_at = base::now_rfc3339();
  record.updated_at = record.created_at;
  return record;
}

Result<SaveOutcome> save_fetched_page(PageRunState& run, const FetchResult& fetch,
                                      const parser::ParsedPage* page,
                                      std::optional<std::string_view> parse_skip_reason) {
  const CrawlRunContext& context = run.context;
  if (fetch.error) run.counters.error_count += 1;
  base::crawl_log(url_fetched_log_line(context, fetch));

  if (!is_html_content_type(base::optional_view(fetch.content_type))) {
    const auto kind = classify_content_type(fetch.entry.url, base::optional_view(fetch.content_type));
    ResourceInventoryEntry entry;
    entry.scan_id = context.scan_id;
    entry.resource_url = fetch.url;
    entry.normalized_resource_url = fetch.url;
    entry.kind = kind ? *kind : kKindOther;
    entry.start_host = run.start_host;
    entry.scope = run.scope;
    entry.status_code = fetch.status_code;
    entry.content_type = fetch.content_type;
    entry.content_length = parse_content_length(base::optional_view(fetch.headers.content_length));
    entry.error = fetch.error;
    entry.discovery_source = "frontier";
    if (auto stored = upsert_resource_inventory(run.store, entry); !stored) return stored.take_error();
    record_skip_reason(run.tally, "non_html_resource", fetch.url);
    if (auto done = mark_frontier_done(run.store, context.scan_id, fetch.url); !done)
      return done.take_error();
    run.counters.total_crawled += 1;
    run.store.after_commit([&app = run.app, &context, counters = run.counters, url = fetch.url]() mutable {
      emit_crawl_event(app, kEventUrlCompleted, context, "running", "crawling", counters, std::move(url));
    });
    return SaveOutcome{StoredResource{}};
  }

  storage::UrlRecord record = build_url_record(context, fetch, page, parse_skip_reason);
  auto id = storage::upsert_url_record(run.store, record);
  if (!id) return id.take_error();
  return SaveOutcome{StoredPage{std::move(*id)}};
}

}  // namespace veldcrawl::crawler
