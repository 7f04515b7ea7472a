#include "parser/links.hpp"

#include <algorithm>
#include <limits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/unicode.hpp"
#include "parser/html_document.hpp"
#include "parser/source_lines.hpp"
#include "parser/html_tokenizer.hpp"
#include "base/text_utils.hpp"

namespace veldcrawl::parser {

std::optional<std::vector<std::string>> plain_tag_hrefs(std::string_view t) {
  // Without character references, NUL, CR or bytes outside printable ASCII (and TAB, LF, FF), the
  // parser keeps an attribute value as its bytes stand.
  for (const char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\f') || c == '&') return std::nullopt;
  }
  HtmlTokenizer tokenizer(t, kMaxTagAttributes);
  const HtmlToken& token = tokenizer.next();
  // One complete start tag, as the parser is given it (its first attributes).
  if (token.kind != HtmlTokenKind::start_tag || token.start != 0 || token.end != t.size()) return std::nullopt;
  std::vector<std::string> out;
  for (const HtmlAttributeSpan& span : *token.attributes) {
    // A repeated name keeps its first value, as the parser does.
    if (!base::ascii_iequals(t.substr(span.name_start, span.name_end - span.name_start), "href")) continue;
    out.emplace_back(t.substr(span.value_start, span.value_end - span.value_start));
    break;
  }
  return out;
}

namespace {

// Finds the opening "a" tag of the page source that produced a link, by the link's href.
//
// A candidate tag matches when its own text, parsed as a fragment, holds an "a" whose href equals
// the link's target byte for byte. Each tag is parsed at most once. Searches run forward from the
// caller's position; a search that finds nothing would have to be repeated for every later link
// that also finds nothing, so after the first such search every remaining candidate is parsed
// once into an index by href, and later searches are lookups in it.
class LinkTagLocator {
 public:
  LinkTagLocator(std::string_view html, const std::vector<HtmlSourceTag>& tags)
      : html_(html), tags_(tags), hrefs_(tags.size()), parsed_(tags.size(), false) {}

  // The index of the first candidate tag at or after `begin` whose href is `target`; npos when none.
  std::size_t find(std::string_view target, std::size_t begin) {
    if (indexed_) {
      const auto it = index_.find(target);
      if (it == index_.end()) return npos;
      const auto found = std::lower_bound(it->second.begin(), it->second.end(), begin);
      return found == it->second.end() ? npos : *found;
    }
    for (std::size_t i = begin; i < tags_.size(); ++i) {
      if (!is_candidate(i) || !may_match(i, target)) continue;
      const std::vector<std::string>& hrefs = hrefs_of(i);
      if (std::find(hrefs.begin(), hrefs.end(), target) != hrefs.end()) return i;
    }
    build_index(begin);
    return npos;
  }

  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

 private:
  [[nodiscard]] bool is_candidate(std::size_t i) const { return tags_[i].tag == HtmlTag::a; }

  [[nodiscard]] std::string_view tag_text(std::size_t i) const {
    const auto start = static_cast<std::size_t>(tags_[i].start);
    const auto end = static_cast<std::size_t>(tags_[i].end);
    return html_.substr(start, end - start);
  }

  // False only when the tag provably cannot yield an "a" whose href is `target`. An href needs the
  // attribute name in the text (names are never decoded). Without character references and
  // carriage returns, the parser changes a value only by putting U+FFFD in place of bytes it
  // rejects; a target without U+FFFD must then appear in the tag's text as it is.
  [[nodiscard]] bool may_match(std::size_t i, std::string_view target) const {
    if (parsed_[i]) return true;
    const std::string_view text = tag_text(i);
    if (!base::contains_ascii_ci(text, "href")) return false;
    if (text.find_first_of("&\r") != std::string_view::npos) return true;
    if (target.find("\xEF\xBF\xBD") != std::string_view::npos) return true;
    return text.find(target) != std::string_view::npos;
  }

  const std::vector<std::string>& hrefs_of(std::size_t i) {
    if (!parsed_[i]) {
      parsed_[i] = true;
      const std::string_view text = tag_text(i);
      if (auto plain = plain_tag_hrefs(text)) {
        hrefs_[i] = std::move(*plain);
      } else if (base::contains_ascii_ci(text, "href")) {
        const HtmlDocument fragment = HtmlDocument::parse_fragment(text);
        for (std::uint32_t e = 0; e < fragment.size(); ++e) {
          if (fragment.name(e) != "a") continue;
          if (const auto href = fragment.attribute(e, "href")) hrefs_[i].emplace_back(*href);
        }
      }
    }
    return hrefs_[i];
  }

  void build_index(std::size_t from) {
    indexed_ = true;
    for (std::size_t i = from; i < tags_.size(); ++i) {
      if (!is_candidate(i)) continue;
      for (const std::string& href : hrefs_of(i)) {
        std::vector<std::size_t>& positions = index_[href];
        // A tag holding the same href twice is listed once.
        if (positions.empty() || positions.back() != i) positions.push_back(i);
      }
    }
  }

  std::string_view html_;
  const std::vector<HtmlSourceTag>& tags_;
  std::vector<std::vector<std::string>> hrefs_;
  std::vector<bool> parsed_;
  bool indexed_ = false;
  std::map<std::string, std::vector<std::size_t>, std::less<>> index_;
};

}  // namespace

std::string_view link_placement(const HtmlDocument& document, std::uint32_t element) {
  // Each element carries the region of its nearest sectioning ancestor-or-self, so the parent's
  // region is the link's without a walk up the tree.
  const std::uint32_t parent = document.element(element).parent;
  switch (parent == kNoElement ? Region::none : document.element(parent).region) {
    case Region::nav:
      return kPlacementNav;
    case Region::main:
      return kPlacementMain;
    case Region::header:
      return kPlacementHeader;
    case Region::footer:
      return kPlacementFooter;
    case Region::none:
      break;
  }
  return kPlacementUnknown;
}

namespace {

// The link type of a trimmed reference, with its normalized target for internal and external links.
std::string_view classify_target(std::string_view trimmed, const base::Url& page_url, std::string_view start_host,
                                 CrawlScope scope, std::optional<std::string>* normalized) {
  auto resolved = base::Url::parse(trimmed, &page_url);
  if (!resolved.ok()) return kLinkInvalid;
  const std::optional<base::Url> canonical = canonicalize_crawl_url(*resolved);
  if (!canonical) return kLinkNonHttp;
  *normalized = canonical->href();
  return is_in_crawl_scope(*canonical, start_host, scope) ? kLinkInternal : kLinkExternal;
}

// One link, its reference resolved against the document base URL; the anchor text comes from the
// page's shared cache when there is one.
std::optional<ParsedLink> build_link(const HtmlDocument& document, std::uint32_t element,
                                     const base::Url& base_url, bool base_is_page,
                                     std::string_view start_host, CrawlScope scope,
                                     const PageContext* context) {
  const std::optional<std::string_view> href = document.attribute(element, "href");
  if (!href) return std::nullopt;
  const std::optional<std::string_view> reference = followable_reference(*href, base_is_page);
  if (!reference) return std::nullopt;
  const std::string_view trimmed = *reference;

  ParsedLink link;
  link.target_url = std::string(*href);
  link.anchor_text = context ? context->anchor_text(element) : link_anchor_text(document, element);
  link.has_child_elements = document.element(element).has_element_child;
  link.placement = std::string(link_placement(document, element));
  if (const auto rel = document.attribute(element, "rel")) {
    link.rel = base::collapse_whitespace(*rel);
    link.nofollow = base::has_space_separated_token(*link.rel, "nofollow");
  }

  link.link_type =
      std::string(classify_target(trimmed, base_url, start_host, scope, &link.normalized_target_url));
  return link;
}

// The links past the page's bound: only their types are counted. A page of that many links
// repeats its references, whose types are remembered (up to a bound of their own).
class DroppedLinks {
 public:
  DroppedLinks(const PageContext& context, DroppedEntries& dropped) : context_(context), dropped_(dropped) {}

  void count(const HtmlDocument& document, std::uint32_t element) {
    const std::optional<std::string_view> href = document.attribute(element, "href");
    if (!href) return;
    const std::optional<std::string_view> reference = followable_reference(*href, context_.base_is_page());
    if (!reference) return;
    std::string_view type;
    if (const auto it = types_.find(*reference); it != types_.end()) {
      type = it->second;
    } else {
      std::optional<std::string> normalized;
      type = classify_target(*reference, context_.base_url(), context_.start_host(), context_.scope(), &normalized);
      if (types_.size() < kMaxRemembered) types_.emplace(std::string(*reference), type);
    }
    ++dropped_.links;
    if (type == kLinkInternal) ++dropped_.internal_links;
    if (type == kLinkExternal) ++dropped_.external_links;
  }

 private:
  static constexpr std::size_t kMaxRemembered = 4096;

  const PageContext& context_;
  DroppedEntries& dropped_;
  // The link type of each reference text met (every type is one of the static texts).
  std::unordered_map<std::string, std::string_view, base::TextHash, std::equal_to<>> types_;
};

}  // namespace

std::optional<ParsedLink> extract_page_link(const HtmlDocument& document, std::uint32_t element,
                                            const base::Url& page_url, const base::Url& base_url,
                                            std::string_view start_host, CrawlScope scope) {
  return build_link(document, element, base_url, is_same_document(page_url, base_url), start_host, scope,
                    nullptr);
}

std::vector<ParsedLink> extract_links(const PageContext& context, DroppedEntries* dropped) {
  const HtmlDocument& document = context.document();
  std::vector<ParsedLink> links;
  const std::size_t max_links = kMaxPageLinks;
  // Links made by the parser itself: copies of a misnested "a" that the parser re-opens elsewhere.
  // A copy has no tag of its own, and searching for one would hand it the tag of a later link with
  // the same href.
  std::vector<bool> parser_copy;
  std::optional<DroppedLinks> past_bound;
  for (const std::uint32_t element : document.elements_named("a")) {
    const bool copy = document.is_copy(element);
    if (links.size() >= max_links) {
      if (!dropped) break;
      if (!past_bound) past_bound.emplace(context, *dropped);
      past_bound->count(document, element);
      continue;
    }
    auto link = build_link(document, element, context.base_url(), context.base_is_page(),
                           context.start_host(), context.scope(), &context);
    if (!link) continue;
    links.push_back(std::move(*link));
    parser_copy.push_back(copy);
  }
  if (links.empty()) return links;

  const std::vector<HtmlSourceTag>& tags = context.tags();
  LinkTagLocator locator(context.html(), tags);
  std::uint64_t cursor = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    ParsedLink& link = links[i];
    if (parser_copy[i]) continue;
    const std::size_t found = locator.find(link.target_url, first_tag_at_or_after(tags, cursor));
    if (found == LinkTagLocator::npos) continue;
    link.source_line = context.line_of(tags[found].start);
    cursor = tags[found].end;
  }
  return links;
}

std::string resolve_image_src(const base::Url& page_url, std::string_view value) {
  auto resolved = base::Url::parse(value, &page_url);
  if (!resolved.ok()) return std::string(value);
  resolved->clear_credentials();
  // The crawl's spelling of a web address, so that the source compares equal to the image's
  // resource row (whose URL is in crawl form).
  if (resolved->scheme() == "http" || resolved->scheme() == "https") resolved->uppercase_percent_escapes();
  return resolved->href();
}

std::optional<ParsedImage> extract_page_image(const HtmlDocument& document, std::uint32_t element,
                                              const base::Url& page_url) {
  const std::optional<std::string_view> source = lazy_image_src(document, element);
  if (!source) return std::nullopt;
  ParsedImage image;
  image.src = resolve_image_src(page_url, *source);
  if (const auto alt = document.attribute(element, "alt")) {
    image.alt_present = true;
    std::string collapsed = base::collapse_whitespace(*alt);
    if (!collapsed.empty()) image.alt = std::move(collapsed);
  }
  return image;
}

std::vector<ParsedImage> extract_images(const PageContext& context, DroppedEntries* dropped) {
  std::vector<ParsedImage> images;
  if (!context.layers().images) return images;
  const HtmlDocument& document = context.document();
  const std::size_t max_images = kMaxPageImages;
  for (const std::uint32_t element : document.elements_named("img")) {
    if (images.size() >= max_images) {
      if (dropped && lazy_image_src(document, element)) ++dropped->images;
      continue;
    }
    auto image = extract_page_image(document, element, context.base_url());
    if (image) images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace veldcrawl::parser
