/*
 * Gathers a page's hreflang links and its structured data in JSON-LD, microdata and RDFa. Elements
 * are found with fixed selectors, and type names from the three formats go into sorted sets that
 * become one joined text each. `summarize_structured_data` runs the three passes and adds to the
 * counters of the page, while the hreflang functions return their entries to the caller. Each of
 * the two page-wide functions first checks its layer in the context and does nothing when that
 * layer is off. Broken JSON-LD is counted and skipped, so it does not stop the passes that follow.
 */
#include "parser/structured_data.hpp"

#include <charconv>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "codecs/json_reader.hpp"
#include "parser/selector.hpp"
#include "base/text_utils.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {
namespace {

constexpr std::string_view kHreflangSelector = "link[rel][hreflang][href]";
constexpr std::string_view kJsonLdSelector = "script[type=\"application/ld+json\"]";
// The alternatives belong to one selector, so an element with both attributes is found, and
// counted, once.
constexpr std::string_view kMicrodataSelector = "[itemscope], [itemtype]";
constexpr std::string_view kRdfaSelector = "[typeof], [property], [vocab]";
constexpr std::string_view kJsonLdType = "application/ld+json";
constexpr std::string_view kTypeSeparator = ", ";

// Social vocabularies written as meta properties; they are not RDFa annotations.
constexpr std::string_view kSocialPropertyPrefixes[] = {
    "og:", "twitter:", "article:", "book:", "music:", "profile:", "product:", "video:"};

// JSON-LD blocks nest at most this deep (arrays and objects).
constexpr std::size_t kJsonLdMaxDepth = 127;

// Used both to take the reader's message apart and to build the new one, so the two texts keep the
// same shape.
constexpr std::string_view kPositionMarker = " at line ";
constexpr std::string_view kColumnMarker = " column ";

bool is_ascii_type_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The whole text has to be a number that fits: "12x" is refused, though `out` has already become
// 12 by then. Callers must not use `out` after false.
bool parse_count(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits the reader's "<what> at line L column C" into its parts.
bool split_reader_error(std::string_view error, std::string_view& what, std::uint64_t& line,
                        std::uint64_t& column) {
  // Searches from the end, because the description in front may contain the marker's words itself.
  const std::size_t at = error.rfind(kPositionMarker);
  if (at == std::string_view::npos) return false;
  const std::string_view position = error.substr(at + kPositionMarker.size());
  const std::size_t column_at = position.find(kColumnMarker);
  if (column_at == std::string_view::npos) return false;
  if (!parse_count(position.substr(0, column_at), line)) return false;
  if (!parse_count(position.substr(column_at + kColumnMarker.size()), column)) return false;
  what = error.substr(0, at);
  return true;
}

// The reader counts columns in characters; the block report counts bytes from the line start.
// The reader consumed everything before the place it stopped, so that prefix is well-formed UTF-8
// and walking `character_column - 1` characters from the line start lands exactly on it.
std::uint64_t byte_column(std::string_view text, std::uint64_t line, std::uint64_t character_column) {
  std::size_t line_start = 0;
  // Lines are counted by LF alone. If the text has fewer lines than asked for, the walk stays at
  // the last line start it found.
  for (std::uint64_t current = 1; current < line; ++current) {
    const std::size_t next = text.find('\n', line_start);
    if (next == std::string_view::npos) break;
    line_start = next + 1;
  }
  std::size_t offset = line_start;
  // If the line begins with a quote, a two-byte letter and another quote, the fourth character is
  // at character column 4; the walk covers 1 + 2 + 1 = 4 bytes and the result is byte column 5.
  for (std::uint64_t k = 1; k < character_column && offset < text.size(); ++k) {
    const base::Utf8Step step = base::utf8_decode_at(text, offset);
    // A step of length zero still moves one byte, so the offset advances on each round.
    offset += step.length == 0 ? 1 : step.length;
  }
  return offset - line_start + 1;
}

void add_type_name(std::string_view name, TypeSet& types) {
  const std::string_view trimmed = base::trim_white_space(name);
  if (!trimmed.empty()) types.emplace(trimmed);
}

// The "@type" rule: texts are added trimmed, arrays of texts at any depth element by element.
void add_type_value(const codecs::Json& value, TypeSet& types) {
  // The stack holds pointers into `value`, which stays unchanged during the walk. It visits
  // elements out of order, which does not matter since the results go into a set. Numbers, objects
  // and other kinds are ignored here.
  std::vector<const codecs::Json*> pending{&value};
  while (!pending.empty()) {
    const codecs::Json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      add_type_name(current->get_ref<const codecs::Json::string_t&>(), types);
    } else if (current->is_array()) {
      for (const codecs::Json& element : *current) pending.push_back(&element);
    }
  }
}

std::optional<Selector> parse_fixed_selector(std::string_view text) {
  return Selector::parse(text);
}

bool is_social_meta_property(const HtmlDocument& document, std::uint32_t element) {
  // The exemption is for meta elements alone; another element with an "og:" property still counts
  // as RDFa.
  if (document.name(element) != "meta") return false;
  const std::optional<std::string_view> property = document.attribute(element, "property");
  if (!property) return false;
  const std::string lowered = base::ascii_lower(base::trim_white_space(*property));
  if (lowered.empty()) return false;
  for (const std::string_view prefix : kSocialPropertyPrefixes) {
    if (lowered.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::optional<ParsedHreflang> extract_hreflang_link(const HtmlDocument& document, std::uint32_t element,
                                                    const base::Url& page_url) {
  const std::optional<std::string_view> rel = document.attribute(element, "rel");
  const std::optional<std::string_view> hreflang = document.attribute(element, "hreflang");
  const std::optional<std::string_view> href = document.attribute(element, "href");
  if (!rel || !hreflang || !href) return std::nullopt;
  if (!has_rel_token(*rel, "alternate")) return std::nullopt;
  ParsedHreflang link;
  link.hreflang = base::collapse_whitespace(*hreflang);
  link.href = std::string(*href);
  // An href that does not resolve does not drop the entry: it keeps the raw href, and
  // `normalized_href` stays as constructed.
  if (const std::optional<base::Url> resolved = resolve_page_url(page_url, *href)) {
    link.normalized_href = resolved->href();
  }
  return link;
}

std::vector<ParsedHreflang> extract_hreflang_links(const PageContext& context, DroppedEntries* dropped) {
  std::vector<ParsedHreflang> links;
  if (!context.layers().international) return links;
  // Parsed on the first call and reused by later ones. Should the text fail to parse, the function
  // returns an empty list.
  static const std::optional<Selector> selector = parse_fixed_selector(kHreflangSelector);
  if (!selector) return links;
  const HtmlDocument& document = context.document();
  const std::size_t max_links = kMaxPageHreflangLinks;
  for (const std::uint32_t element : select_all(document, *selector)) {
    // A shadow root's link elements are not the document's.
    if (document.in_shadow_tree(element)) continue;
    if (links.size() >= max_links) {
      // Past the bound only the count is wanted: the rel test alone decides whether it is an entry.
      const std::optional<std::string_view> rel = document.attribute(element, "rel");
      // The rel test suffices because the selector has already required rel, hreflang and href,
      // the attributes whose absence would make `extract_hreflang_link` return nothing. Callers
      // that do not need the count may pass null.
      if (dropped && rel && has_rel_token(*rel, "alternate")) ++dropped->hreflang_links;
      continue;
    }
    if (auto link = extract_hreflang_link(document, element, context.base_url()))
      links.push_back(std::move(*link));
  }
  return links;
}

bool is_jsonld_script_for_selector(const HtmlDocument& document, std::uint32_t element) {
  if (document.name(element) != "script") return false;
  const std::optional<std::string_view> type = document.attribute(element, "type");
  // Makes the same decision as kJsonLdSelector for a single element. The whole value is compared,
  // ignoring ASCII case, so a type with parameters after it does not match.
  return type && base::ascii_iequals(*type, kJsonLdType);
}

std::optional<codecs::Json> parse_jsonld_block(std::string_view text, JsonLdParseError* error) {
  codecs::JsonReadOptions options;
  options.max_depth = kJsonLdMaxDepth;
  Result<codecs::Json> parsed = codecs::read_json(text, options);
  if (parsed.ok()) return std::move(parsed).value();
  // `error` is optional and is written on failure only; after a successful parse it holds what it
  // held before.
  if (error) {
    const std::string& reader_error = parsed.error();
    std::string_view what = reader_error;
    std::uint64_t line = 1;
    std::uint64_t character_column = 1;
    if (!split_reader_error(reader_error, what, line, character_column)) {
      // Not the reader's usual form: keep its text whole and point at the start.
      what = reader_error;
      // The split may have stored a line before failing on the column, so both numbers are set
      // back.
      line = 1;
      character_column = 1;
    }
    error->line = line;
    error->column = byte_column(text, line, character_column);
    // The message is rebuilt so that the column in its text agrees with the byte column in the
    // field, instead of the reader's character column.
    error->message = std::string(what) + std::string(kPositionMarker) + std::to_string(error->line) +
                     std::string(kColumnMarker) + std::to_string(error->column);
  }
  return std::nullopt;
}

void collect_jsonld_types(const codecs::Json& value, TypeSet& types) {
  // Depth is bounded by the reader's limit, but an explicit stack keeps the walk independent of it.
  std::vector<const codecs::Json*> pending{&value};
  while (!pending.empty()) {
    const codecs::Json* current = pending.back();
    pending.pop_back();
    if (current->is_array()) {
      for (const codecs::Json& element : *current) pending.push_back(&element);
    } else if (current->is_object()) {
      // Takes the texts of "@type". If its value is an array, the loop below pushes it as well:
      // the texts in it are then ignored, but objects nested in it are searched for types of their
      // own.
      if (const auto type = current->find("@type"); type != current->end()) add_type_value(*type, types);
      // Every array or object member, "@graph" among them.
      for (auto member = current->begin(); member != current->end(); ++member) {
        if (member->is_array() || member->is_object()) pending.push_back(&*member);
      }
    }
  }
}

void add_type_tokens(std::string_view text, TypeSet& types) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_ascii_type_space(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_ascii_type_space(text[pos])) ++pos;
    // Reached when the text ends in spaces: no token is left, and the outer loop then stops.
    if (pos == start) continue;
    std::string_view token = base::trim_white_space(text.substr(start, pos - start));
    while (!token.empty() && token.back() == '/') token.remove_suffix(1);
    if (!token.empty()) types.emplace(token);
  }
}

std::optional<std::string> join_sorted_type_set(const TypeSet& types) {
  // std::set<std::string> already iterates in ascending byte-wise order (char_traits compares
  // bytes as unsigned char).
  if (types.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& name : types) {
    // An empty `joined` marks the first name, which works because the functions that fill the set
    // leave out empty names. Offer and Product give "Offer, Product".
    if (!joined.empty()) joined += kTypeSeparator;
    joined += name;
  }
  return joined;
}

void summarize_structured_data(const PageContext& context, ParsedPage& page) {
  if (!context.layers().structured_data) return;
  const HtmlDocument& document = context.document();
  static const std::optional<Selector> jsonld_selector = parse_fixed_selector(kJsonLdSelector);
  static const std::optional<Selector> microdata_selector = parse_fixed_selector(kMicrodataSelector);
  static const std::optional<Selector> rdfa_selector = parse_fixed_selector(kRdfaSelector);

  TypeSet jsonld_types;
  if (jsonld_selector) {
    for (const std::uint32_t element : select_all(document, *jsonld_selector)) {
      // The counters are added to, not reset, so the page should arrive with them at zero. The
      // type texts, in contrast, are overwritten.
      ++page.jsonld_count;
      const std::string block = document.raw_text(element);
      if (base::trim_white_space(block).empty()) {
        // An empty block counts as a parse error too. One empty, one broken and one valid block
        // give a count of 3, with 2 parse errors and 1 empty block.
        ++page.jsonld_parse_errors;
        ++page.jsonld_empty_blocks;
        continue;
      }
      const std::optional<codecs::Json> value = parse_jsonld_block(block);
      if (!value) {
        ++page.jsonld_parse_errors;
        continue;
      }
      collect_jsonld_types(*value, jsonld_types);
    }
  }
  page.jsonld_types = join_sorted_type_set(jsonld_types);

  TypeSet microdata_types;
  if (microdata_selector) {
    for (const std::uint32_t element : select_all(document, *microdata_selector)) {
      ++page.microdata_count;
      // An element with itemscope alone raises the count but adds no type name.
      if (const auto itemtype = document.attribute(element, "itemtype"))
        add_type_tokens(*itemtype, microdata_types);
    }
  }
  page.microdata_types = join_sorted_type_set(microdata_types);

  TypeSet rdfa_types;
  if (rdfa_selector) {
    for (const std::uint32_t element : select_all(document, *rdfa_selector)) {
      // Has to come before the count, or a page with nothing but social meta tags would appear to
      // use RDFa.
      if (is_social_meta_property(document, element)) continue;
      ++page.rdfa_count;
      // Elements matched by property or vocab alone are counted without adding a type.
      if (const auto type_of = document.attribute(element, "typeof")) add_type_tokens(*type_of, rdfa_types);
    }
  }
  page.rdfa_types = join_sorted_type_set(rdfa_types);
}

}  // namespace veldcrawl::parser
