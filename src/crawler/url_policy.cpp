#include "crawler/url_policy.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "base/orderings.hpp"
#include "base/unicode.hpp"

namespace veldcrawl::crawler {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         ascii_iequals(text.substr(0, lower_prefix.size()), lower_prefix);
}

bool name_listed(std::string_view name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& entry) { return ascii_iequals(name, entry); });
}

// Keeps the pairs the policy keeps, in their order.
void apply_parameter_policy(std::vector<base::QueryPair>& pairs, const UrlParameterSettings& settings) {
  const std::string& policy = settings.url_parameter_policy;
  if (policy == "drop_tracking") {
    std::erase_if(pairs, [](const base::QueryPair& pair) { return is_tracking_parameter(pair.first); });
  } else if (policy == "drop_all") {
    pairs.clear();
  } else if (policy == "allow_list") {
    std::erase_if(pairs, [&](const base::QueryPair& pair) {
      return !name_listed(pair.first, settings.url_parameter_names);
    });
  } else if (policy == "block_list") {
    std::erase_if(pairs, [&](const base::QueryPair& pair) {
      return name_listed(pair.first, settings.url_parameter_names);
    });
  }
}

// True for the bytes that form-urlencoded serialization writes as themselves.
bool is_form_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// One component of a query piece decoded as form-urlencoded text: plain text is its own decoding
// and stays a view into the query; other text is decoded ("+" to space, percent escapes, U+FFFD
// for ill-formed UTF-8) into `scratch`, which short texts fill without allocating.
std::string_view decode_component(std::string_view raw, std::string& scratch) {
  if (std::all_of(raw.begin(), raw.end(), is_form_plain)) return raw;
  std::string spaced(raw);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  scratch = base::percent_decode(spaced);
  if (!base::is_valid_utf8(scratch)) scratch = base::to_valid_utf8(scratch);
  return scratch;
}

// Appends `text` form-urlencoded: plain bytes as themselves, space as "+", other bytes as %XX.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    if (is_form_plain(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

// The query rewritten for queries of at most kShortQueryPairs pieces (nearly all of them)
// without a list of decoded strings: pairs are views into the query or into per-piece scratch
// texts. Gives false, with `out` unspecified, for a longer query.
constexpr std::size_t kShortQueryPairs = 32;

bool rewrite_short_query(std::string_view query, const UrlParameterSettings& settings, std::string& out) {
  std::array<base::QueryPairView, kShortQueryPairs> pairs;
  std::array<std::string, 2 * kShortQueryPairs> scratch;
  std::size_t count = 0;
  std::size_t begin = 0;
  while (begin <= query.size()) {
    std::size_t end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    if (count == kShortQueryPairs) return false;
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs[count] = {decode_component(name, scratch[2 * count]),
                    decode_component(value, scratch[2 * count + 1])};
    ++count;
  }

  const std::string& policy = settings.url_parameter_policy;
  const auto keep = [&](std::string_view name) {
    if (policy == "drop_tracking") return !is_tracking_parameter(name);
    if (policy == "drop_all") return false;
    if (policy == "allow_list") return name_listed(name, settings.url_parameter_names);
    if (policy == "block_list") return !name_listed(name, settings.url_parameter_names);
    return true;
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (keep(pairs[i].first)) pairs[kept++] = pairs[i];
  }
  base::sort_query_pairs(std::span<base::QueryPairView>(pairs.data(), kept));
  out.clear();
  for (std::size_t i = 0; i < kept; ++i) {
    if (i != 0) out.push_back('&');
    append_form_encoded(out, pairs[i].first);
    out.push_back('=');
    append_form_encoded(out, pairs[i].second);
  }
  return true;
}

}  // namespace

bool is_tracking_parameter(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "gclid", "yclid", "_hsmi", "_hsenc", "mc_cid", "mc_eid", "igshid", "msclkid", "vero_id", "fbclid"};
  if (ascii_istarts_with(name, "utm_")) return true;
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view known) { return ascii_iequals(name, known); });
}

std::optional<base::Url> normalize_url(const base::Url& url, const UrlParameterSettings& settings) {
  auto canonical = canonicalize_crawl_url(url);
  if (!canonical) return std::nullopt;
  const auto query = canonical->query();
  if (!query) return canonical;

  std::string rewritten;
  if (!rewrite_short_query(*query, settings, rewritten)) {
    std::vector<base::QueryPair> pairs = base::parse_form_urlencoded(*query);
    apply_parameter_policy(pairs, settings);
    base::sort_query_pairs(pairs);
    rewritten = base::serialize_form_urlencoded(pairs);
  }
  if (rewritten.empty()) {
    canonical->set_query(std::nullopt);
  } else if (rewritten != *query) {
    canonical->set_query(rewritten);
  }
  return canonical;
}

std::optional<base::Url> normalized_url_if_different(std::optional<std::string_view> candidate,
                                                     std::string_view reference,
                                                     const UrlParameterSettings& settings) {
  if (!candidate) return std::nullopt;
  auto parsed = base::Url::parse(*candidate);
  if (!parsed.ok()) return std::nullopt;
  auto normalized = normalize_url(*parsed, settings);
  if (!normalized || normalized->href() == reference) return std::nullopt;
  return normalized;
}


std::optional<base::Url> parse_optional_url(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = base::Url::parse(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

base::Url url_or_fallback(std::optional<base::Url> url, const base::Url& fallback) {
  if (url) return std::move(*url);
  return fallback;
}

CrawlScope crawl_scope_from_stored(std::string_view text) {
  if (text == "exact_host" || text == "exactHost") return CrawlScope::exact_host;
  if (text == "include_subdomains" || text == "includeSubdomains") return CrawlScope::include_subdomains;
  return CrawlScope::host_with_www;
}

std::string_view crawl_scope_stored_text(CrawlScope scope) {
  switch (scope) {
    case CrawlScope::exact_host:
      return "exact_host";
    case CrawlScope::include_subdomains:
      return "include_subdomains";
    case CrawlScope::host_with_www:
      break;
  }
  return "host_with_www";
}




bool pattern_matches(std::string_view target, std::string_view pattern) {
  if (pattern.find('*') == std::string_view::npos) return target.find(pattern) != std::string_view::npos;

  std::size_t position = 0;
  std::string_view last_piece;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t star = pattern.find('*', start);
    const std::string_view piece =
        pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
    if (!piece.empty()) {
      const std::size_t found = target.find(piece, position);
      if (found == std::string_view::npos) return false;
      if (first && found != 0) return false;
      position = found + piece.size();
      last_piece = piece;
    }
    first = false;
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (pattern.ends_with('*') || last_piece.empty()) return true;
  return target.ends_with(last_piece);
}

namespace {

// The two lower-cased texts a pattern is tried against: the whole URL, then the path with "?" and
// the query when the URL has a query (also an empty one).
struct PatternTargets {
  std::string whole;
  std::string path_and_query;

  explicit PatternTargets(const base::Url& url) : whole(base::to_lower_full(url.href())) {
    std::string text(url.pathname());
    if (const auto query = url.query()) {
      text.push_back('?');
      text.append(*query);
    }
    path_and_query = base::to_lower_full(text);
  }

  [[nodiscard]] bool match(std::string_view pattern) const {
    const std::string_view trimmed = base::trim_white_space(pattern);
    if (trimmed.empty()) return false;
    const std::string lowered = base::to_lower_full(trimmed);
    return pattern_matches(whole, lowered) || pattern_matches(path_and_query, lowered);
  }
};

}  // namespace

bool url_matches_pattern(const base::Url& url, std::string_view pattern) {
  if (base::trim_white_space(pattern).empty()) return false;
  return PatternTargets(url).match(pattern);
}

bool url_matches_any_pattern(const base::Url& url, std::span<const std::string> patterns) {
  if (patterns.empty()) return false;
  const PatternTargets targets(url);
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return targets.match(pattern); });
}

void record_skip_reason(SkipReasonTally& tally, std::string_view reason, std::string_view url) {
  record_skip_reasons(tally, reason, url, 1);
}

void record_distinct_skip_reason(SkipReasonTally& tally, std::string_view reason, std::string_view url) {
  if (const auto it = tally.find(reason); it != tally.end()) {
    const auto& samples = it->second.samples;
    if (std::find(samples.begin(), samples.end(), url) != samples.end()) return;
  }
  record_skip_reason(tally, reason, url);
}

void record_skip_reasons(SkipReasonTally& tally, std::string_view reason, std::string_view url, std::uint64_t count) {
  auto it = tally.find(reason);
  if (it == tally.end()) it = tally.emplace(std::string(reason), SkipReasonEntry{}).first;
  SkipReasonEntry& entry = it->second;
  entry.count += count;
  if (url.empty() || entry.samples.size() >= kSkipReasonSampleLimit) return;
  if (std::find(entry.samples.begin(), entry.samples.end(), url) != entry.samples.end()) return;
  entry.samples.emplace_back(url);
}

}  // namespace veldcrawl::crawler
