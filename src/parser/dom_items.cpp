/*
 * Walks a page's elements once, in document order, and turns those of interest into DomItem
 * records: JSON-LD scripts, links, h1 and h2 headings, titles, images, known meta tags and some
 * head links. extract_dom_items picks a builder by element name, and the context's DataLayers
 * decide which kinds are collected. Builders return nothing for an element that makes no item;
 * except for JSON-LD blocks, items pass through make_dom_item, which drops those with a blank
 * primary value. The list stops growing at kMaxPageDomItems, after which further items are only
 * counted in `dropped` when the caller gave one.
 */
#include "parser/dom_items.hpp"

#include <string_view>
#include <utility>

#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "parser/links.hpp"
#include "parser/structured_data.hpp"
#include "base/text_utils.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {
namespace {

// These two become an item's meta value by the kind of element alone. Nobody looks up where the
// element really sits, so an h1 gets "body" wherever it stands.
constexpr std::string_view kHead = "head";
constexpr std::string_view kBody = "body";
constexpr std::string_view kJsonLdType = "application/ld+json";
constexpr std::string_view kEmptyBlock = "Empty JSON-LD block";
constexpr std::string_view kSyntaxError = "JSON-LD syntax error";
constexpr std::string_view kValidBlock = "Valid JSON-LD block";

// Each value stands for the DataLayers flag of the same name, which meta_layer_collected looks up.
enum class MetaLayer { seo, technical, accessibility, social };

// `key` must be in lower case, since meta_item compares it with a lowercased name.
struct MetaKey {
  std::string_view key;
  MetaLayer layer;
};

// Names are matched whole, so "og:image:width" does not count as "og:image". A meta tag whose name
// is not listed here makes no item.
constexpr MetaKey kMetaKeys[] = {
    {"description", MetaLayer::seo},
    {"robots", MetaLayer::technical},
    {"googlebot", MetaLayer::technical},
    {"bingbot", MetaLayer::technical},
    {"yandex", MetaLayer::technical},
    {"viewport", MetaLayer::accessibility},
    {"og:title", MetaLayer::social},
    {"og:description", MetaLayer::social},
    {"og:image", MetaLayer::social},
    {"og:type", MetaLayer::social},
    {"og:url", MetaLayer::social},
    {"og:site_name", MetaLayer::social},
    {"twitter:card", MetaLayer::social},
    {"twitter:title", MetaLayer::social},
    {"twitter:description", MetaLayer::social},
    {"twitter:image", MetaLayer::social},
};

bool meta_layer_collected(MetaLayer layer, const DataLayers& layers) {
  switch (layer) {
    case MetaLayer::seo:
      return layers.seo;
    case MetaLayer::technical:
      return layers.technical;
    case MetaLayer::accessibility:
      return layers.accessibility;
    case MetaLayer::social:
      return layers.social;
  }
  // No enumerator gets here; the return covers a value outside the enum.
  return false;
}

bool is_blank(std::string_view text) {
  return base::trim_white_space(text).empty();
}

std::optional<std::string> serialized(const std::optional<base::Url>& url) {
  if (!url) return std::nullopt;
  return url->href();
}

// A JSON-LD script of the item walk: its type attribute, trimmed, is the JSON-LD type in any ASCII
// case (more lenient than the selector of the structured-data summary).
bool is_jsonld_script(const HtmlDocument& document, std::uint32_t element) {
  // A script without a type attribute is not JSON-LD, while one typed " Application/LD+JSON " is.
  if (document.name(element) != "script") return false;
  const std::optional<std::string_view> type = document.attribute(element, "type");
  return type && base::ascii_iequals(base::trim_white_space(*type), kJsonLdType);
}

// Builds the item directly rather than through make_dom_item, so no blank check can drop it.
// `report` is the finished JSON text, stored as the meta value.
DomItem jsonld_item(std::string_view item_type, std::string_view label, std::string primary,
                    std::string report, std::uint64_t block_index, std::uint64_t dom_order) {
  DomItem item;
  item.item_type = std::string(item_type);
  item.label = std::string(label);
  item.primary_value = std::move(primary);
  item.secondary_value = "Block #" + std::to_string(block_index);
  item.meta_value = std::move(report);
  item.dom_order = dom_order;
  return item;
}

DomItem make_jsonld_item(std::string_view block, std::uint64_t block_index, std::uint64_t dom_order) {
  std::string report;
  // `object` writes into `report`, so each branch closes it before moving `report` into the item.
  // The field names are written in alphabetical order in each branch, and a new field should keep
  // to that.
  codecs::JsonObject object(report);
  codecs::write_json_u64_field(object, "blockIndex", block_index);
  // A blank block is reported as empty and never reaches the parser, so it does not count as a
  // syntax error.
  if (is_blank(block)) {
    codecs::write_json_str_field(object, "status", "empty");
    object.close();
    return jsonld_item("jsonld_empty", kEmptyBlock, std::string(kEmptyBlock), std::move(report), block_index,
                       dom_order);
  }
  JsonLdParseError error;
  const std::optional<codecs::Json> value = parse_jsonld_block(block, &error);
  if (!value) {
    // The message is copied into the report here, before it is moved out as the primary value
    // below.
    codecs::write_json_str_field(object, "error", error.message);
    codecs::write_json_u64_field(object, "errorColumn", error.column);
    codecs::write_json_u64_field(object, "errorLine", error.line);
    codecs::write_json_str_field(object, "status", "parse_error");
    object.close();
    return jsonld_item("jsonld_error", kSyntaxError, std::move(error.message), std::move(report), block_index,
                       dom_order);
  }
  // The primary value lists the types found in the block. A block that parses but yields no types
  // shows the text of kValidBlock instead.
  TypeSet types;
  collect_jsonld_types(*value, types);
  codecs::write_json_str_field(object, "status", "valid");
  object.close();
  return jsonld_item("jsonld_valid", kValidBlock,
                     join_sorted_type_set(types).value_or(std::string(kValidBlock)), std::move(report),
                     block_index, dom_order);
}

// The trimmed reference of an "a" element that makes a link item: one that the link list follows
// (followable_reference) and whose href, the item's primary value, is not blank (make_dom_item).
// So an empty href under a base element that names another page is a link but no item.
std::optional<std::string_view> link_item_reference(const PageContext& context, std::uint32_t element,
                                                    std::string_view* href_out) {
  const std::optional<std::string_view> href = context.document().attribute(element, "href");
  if (!href) return std::nullopt;
  const std::optional<std::string_view> reference = followable_reference(*href, context.base_is_page());
  if (!reference || reference->empty()) return std::nullopt;
  // `href_out` is null when the caller only wants to know whether the element would make an item.
  if (href_out) *href_out = *href;
  return reference;
}

std::optional<DomItem> link_item(const PageContext& context, std::uint32_t element, std::uint64_t dom_order) {
  std::string_view href;
  const std::optional<std::string_view> reference = link_item_reference(context, element, &href);
  if (!reference) return std::nullopt;
  std::optional<std::string> normalized;
  // A reference that does not parse against the base, or has no canonical crawl URL, still makes
  // an item; it just has no secondary value. The primary value remains the href as written.
  if (Result<base::Url> resolved = base::Url::parse(*reference, &context.base_url()); resolved.ok()) {
    normalized = serialized(canonicalize_crawl_url(*resolved));
  }
  return make_dom_item("link", "a", std::string(href), std::move(normalized), context.anchor_text(element),
                       dom_order);
}

std::optional<DomItem> image_item(const HtmlDocument& document, std::uint32_t element,
                                  const base::Url& base_url, std::uint64_t dom_order) {
  const std::optional<std::string_view> source = lazy_image_src(document, element);
  if (!source) return std::nullopt;
  std::optional<std::string> alt;
  // An alt that is empty or only white space is cleared by make_dom_item, so in the item it looks
  // the same as a missing alt.
  if (const auto value = document.attribute(element, "alt")) alt = base::collapse_whitespace(*value);
  return make_dom_item("image", "img", resolve_image_src(base_url, *source), std::move(alt), std::nullopt,
                       dom_order);
}

std::optional<DomItem> meta_item(const HtmlDocument& document, std::uint32_t element,
                                 const DataLayers& layers, std::uint64_t dom_order) {
  std::optional<std::string_view> name = document.attribute(element, "name");
  // `property` is read only when `name` is missing altogether. An element with name="author" and
  // property="og:title" is looked up as "author" and makes no item.
  if (!name) name = document.attribute(element, "property");
  if (!name) return std::nullopt;
  const std::string key = base::to_lower_full(base::trim_white_space(*name));
  for (const MetaKey& known : kMetaKeys) {
    if (known.key != key) continue;
    // The key has matched, so a switched-off layer ends the search; no later entry has the same
    // key.
    if (!meta_layer_collected(known.layer, layers)) return std::nullopt;
    const std::optional<std::string_view> content = document.attribute(element, "content");
    // A missing content attribute gives an empty value, for which make_dom_item returns no item.
    std::string value = content ? base::collapse_whitespace(*content) : std::string();
    // The normalized key is used in both names: " OG:Title " gives the type "meta-og:title" and
    // the label "meta og:title".
    return make_dom_item("meta-" + key, "meta " + key, std::move(value), std::nullopt, std::string(kHead),
                         dom_order);
  }
  return std::nullopt;
}

// The resolved target of a canonical or AMP link, or the href as written.
std::string link_target(const base::Url& base_url, std::string_view href) {
  if (const std::optional<base::Url> resolved = resolve_page_url(base_url, href)) return resolved->href();
  return std::string(href);
}

std::optional<DomItem> head_link_item(const HtmlDocument& document, std::uint32_t element,
                                      const base::Url& base_url, const DataLayers& layers,
                                      std::uint64_t dom_order) {
  const std::optional<std::string_view> rel = document.attribute(element, "rel");
  const std::optional<std::string_view> href = document.attribute(element, "href");
  // Both attributes are needed, though an empty href still gets as far as the tests below.
  if (!rel || !href) return std::nullopt;
  const std::vector<std::string> tokens = rel_tokens(*rel);
  const auto has_token = [&tokens](std::string_view wanted) {
    for (const std::string& token : tokens) {
      if (token == wanted) return true;
    }
    return false;
  };
  // An element makes at most one item, and the order of these tests decides which. With
  // rel="alternate canonical" the item is a canonical one if the seo or technical layer is on;
  // with both off and international on, the same element becomes a hreflang item.
  if ((layers.seo || layers.technical) && has_token("canonical")) {
    return make_dom_item("canonical", "canonical", link_target(base_url, *href), std::nullopt,
                         std::string(kHead), dom_order);
  }
  if (layers.international && has_token("alternate")) {
    const std::optional<std::string_view> hreflang = document.attribute(element, "hreflang");
    std::string label = hreflang ? "hreflang " + base::collapse_whitespace(*hreflang) : std::string("alternate");
    // Here the primary value is the href as written and the resolved target is secondary, absent
    // when it does not resolve. Canonical and AMP items carry the resolved target as their primary
    // value instead.
    return make_dom_item("hreflang", std::move(label), std::string(*href),
                         serialized(resolve_page_url(base_url, *href)), std::string(kHead), dom_order);
  }
  if ((layers.resources || layers.structured_data) && has_token("amphtml")) {
    return make_dom_item("amp", "amphtml", link_target(base_url, *href), std::nullopt, std::string(kHead),
                         dom_order);
  }
  return std::nullopt;
}

}  // namespace

// The common gate for items other than JSON-LD blocks. A blank primary value means no item at all,
// while a blank secondary or meta value only becomes absent, so readers of an item need not tell
// "" from missing.
std::optional<DomItem> make_dom_item(std::string item_type, std::string label, std::string primary_value,
                                     std::optional<std::string> secondary_value,
                                     std::optional<std::string> meta_value, std::uint64_t dom_order) {
  if (is_blank(primary_value)) return std::nullopt;
  if (secondary_value && is_blank(*secondary_value)) secondary_value.reset();
  if (meta_value && is_blank(*meta_value)) meta_value.reset();
  DomItem item;
  item.item_type = std::move(item_type);
  item.label = std::move(label);
  item.primary_value = std::move(primary_value);
  item.secondary_value = std::move(secondary_value);
  item.meta_value = std::move(meta_value);
  item.dom_order = dom_order;
  // No source line is worked out at this stage, so the field is set to 0.
  item.source_line = 0;
  return item;
}

std::vector<DomItem> extract_dom_items(const PageContext& context, DroppedEntries* dropped) {
  std::vector<DomItem> items;
  const HtmlDocument& document = context.document();
  const DataLayers& layers = context.layers();
  const base::Url& base_url = context.base_url();
  std::uint64_t block_index = 0;
  const std::size_t max_items = kMaxPageDomItems;

  // The flat document lists its elements in pre-order, so the index is the walk's number.
  for (std::uint32_t element = 0; element < document.size(); ++element) {
    const std::uint64_t dom_order = element;
    const std::string_view name = document.name(element);
    if (is_jsonld_script(document, element)) {
      // The block is numbered before the bound is checked, so "Block #3" is the third JSON-LD
      // script of the page, counting empty and broken ones too.
      ++block_index;
      if (layers.structured_data) {
        // Past the bound a block is counted without being parsed. Each block makes an item
        // whatever it holds, so the count stays exact.
        if (items.size() < max_items) {
          items.push_back(make_jsonld_item(document.raw_text(element), block_index, dom_order));
        } else if (dropped) {
          ++dropped->dom_items;
        }
      }
      // The script is dealt with even when its layer is off, and must not go on to the tests by
      // name.
      continue;
    }
    // This shortcut relies on link_item_reference accepting the same elements for which link_item
    // returns an item. If the two drift apart, the dropped count no longer matches what would have
    // been listed.
    if (items.size() >= max_items && name == "a") {
      // Past the bound a link item is only counted, without resolving its target or its text.
      if (dropped && layers.links && link_item_reference(context, element, nullptr)) ++dropped->dom_items;
      continue;
    }
    // Stays empty when the element's layer is off or its name is not handled. The order of the
    // branches matters: the shadow-tree branch does nothing, but keeps its elements from the
    // title, meta and link branches below. Links, headings and images inside a shadow root are
    // still collected.
    std::optional<DomItem> item;
    if (name == "a") {
      if (layers.links) item = link_item(context, element, dom_order);
    } else if (name == "h1" || name == "h2") {
      if (layers.seo) {
        item = make_dom_item(std::string(name), name == "h1" ? "H1" : "H2", document.element_text(element),
                             std::nullopt, std::string(kBody), dom_order);
      }
    } else if (document.in_shadow_tree(element) && (name == "title" || name == "meta" || name == "link")) {
      // A shadow root's title, meta and link elements are not the document's head elements.
    } else if (name == "title") {
      if (layers.seo) {
        item = make_dom_item("title", "title", document.element_text(element), std::nullopt,
                             std::string(kHead), dom_order);
      }
    } else if (name == "img") {
      if (layers.resources || layers.images) item = image_item(document, element, base_url, dom_order);
    } else if (name == "meta") {
      item = meta_item(document, element, layers, dom_order);
    } else if (name == "link") {
      item = head_link_item(document, element, base_url, layers, dom_order);
    }
    // An element that makes no item is skipped before the bound is looked at, so it never counts
    // as dropped.
    if (!item) continue;
    // Other elements than links are built in full even past the bound, because only the builder
    // knows whether there is an item. With a full list, an h1 with text adds one to the count and
    // a blank h1 adds nothing.
    if (items.size() < max_items) {
      items.push_back(std::move(*item));
    } else if (dropped) {
      ++dropped->dom_items;
    }
  }
  return items;
}

}  // namespace veldcrawl::parser
