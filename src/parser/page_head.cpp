/*
 * Fills the head and text values of a ParsedPage from a parsed HTML document: titles, headings,
 * meta and social values, canonical and AMP links, language, viewport, word count and content
 * hashes. The two page-level entry points check the data layers of the context and call one small
 * helper for each group of values, so a field whose layer is off is left as it was. Most helpers
 * gather a list of texts, take the counts from it and then move the wanted entries into the page.
 * Word counting works on the text alone and needs no page.
 */
#include "parser/page_head.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "parser/selector.hpp"
#include "base/text_utils.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {
namespace {

// The selectors of this step are fixed texts; a failure to parse one is a programming error, and
// an unparsed selector simply selects nothing.
std::vector<std::uint32_t> select(const HtmlDocument& document, std::string_view selector_text) {
  const std::optional<Selector> selector = Selector::parse(selector_text);
  if (!selector) return {};
  return select_all(document, *selector);
}

// Moves the string out, so the vector keeps its size but holds an unspecified string at that
// index. Take each index once at most, and do not read the entry afterwards. An index past the end
// gives nullopt, which is how a missing second or third heading is reported.
std::optional<std::string> item_at(std::vector<std::string>& items, std::size_t index) {
  if (index >= items.size()) return std::nullopt;
  return std::move(items[index]);
}

// Takes the vector by value, so a returned list can be passed straight in and moving out of it
// touches nothing of the caller's.
std::optional<std::string> first_of(std::vector<std::string> items) { return item_at(items, 0); }

// Absent text has length 0; callers that must tell it from empty text have to look at the optional
// itself.
std::uint64_t length_of(const std::optional<std::string>& text) { return text ? character_count(*text) : 0; }

// The serialised URL of the first element of the document's own tree whose rel holds `token` and
// whose href resolves against the page URL: a link in a shadow root is not the document's.
std::optional<std::string> first_resolved_rel_link(const PageContext& context, std::string_view selector_text,
                                                   std::string_view token) {
  const HtmlDocument& document = context.document();
  for (const std::uint32_t element : select(document, selector_text)) {
    if (document.in_shadow_tree(element)) continue;
    const std::optional<std::string_view> rel = document.attribute(element, "rel");
    // Each failed check moves on to the next link instead of ending the search. With a first
    // canonical link whose href does not resolve and a second whose href does, the second one is
    // returned.
    if (!rel || !has_rel_token(*rel, token)) continue;
    const std::optional<std::string_view> href = document.attribute(element, "href");
    if (!href) continue;
    std::optional<base::Url> resolved = resolve_page_url(context.base_url(), *href);
    if (!resolved) continue;
    return resolved->href();
  }
  return std::nullopt;
}

// The non-empty element texts of the title elements of the document's own tree, in creation order:
// the document's title is its first title element "in the document" (HTML 3.1.3, DOM tree
// accessors), and a shadow root's is not in it. (Its text is still the shadow root's content.)
std::vector<std::string> document_titles(const HtmlDocument& document) {
  std::vector<std::string> out;
  for (const std::uint32_t element : document.elements_named("title")) {
    if (document.in_shadow_tree(element)) continue;
    std::string text = document.element_text(element);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

void extract_titles_and_headings(const PageContext& context, ParsedPage& page) {
  const HtmlDocument& document = context.document();
  std::vector<std::string> titles = document_titles(document);
  std::vector<std::string> h1s = collect_element_texts(document, "h1");
  std::vector<std::string> h2s = collect_element_texts(document, "h2");
  std::vector<std::string> descriptions = meta_content_by_name(document, "description");

  // The counts cover the whole lists, while only the first entries are kept as text: with four h2
  // texts, h2_count is 4 and the fourth is dropped.
  page.title_count = titles.size();
  page.meta_description_count = descriptions.size();
  page.h1_count = h1s.size();
  page.h2_count = h2s.size();

  page.title = item_at(titles, 0);
  page.meta_description = item_at(descriptions, 0);
  page.h1 = item_at(h1s, 0);
  page.h1_second = item_at(h1s, 1);
  page.h2_first = item_at(h2s, 0);
  page.h2_second = item_at(h2s, 1);
  page.h2_third = item_at(h2s, 2);

  // Lengths are measured on the page's own fields, since the list entries have been moved from by
  // now.
  page.title_length = length_of(page.title);
  page.meta_description_length = length_of(page.meta_description);
  page.h1_length = length_of(page.h1);
  page.h2_first_length = length_of(page.h2_first);
  page.h2_second_length = length_of(page.h2_second);
  page.h2_third_length = length_of(page.h2_third);
}

void count_lower_headings(const PageContext& context, ParsedPage& page) {
  const HtmlDocument& document = context.document();
  page.h3_count = count_selector_matches(document, "h3");
  page.h4_count = count_selector_matches(document, "h4");
  page.h5_count = count_selector_matches(document, "h5");
  page.h6_count = count_selector_matches(document, "h6");
}

void extract_social_values(const PageContext& context, ParsedPage& page) {
  const HtmlDocument& document = context.document();
  // Pairs each meta key with the member that receives its value. A new social value needs only a
  // field in ParsedPage and a row here; the loop assigns every row, so a key without a value
  // resets its field to nullopt.
  const std::pair<std::string_view, std::optional<std::string> ParsedPage::*> fields[] = {
      {"og:title", &ParsedPage::og_title},
      {"og:description", &ParsedPage::og_description},
      {"og:image", &ParsedPage::og_image},
      {"og:type", &ParsedPage::og_type},
      {"og:url", &ParsedPage::og_url},
      {"og:site_name", &ParsedPage::og_site_name},
      {"twitter:title", &ParsedPage::twitter_title},
      {"twitter:description", &ParsedPage::twitter_description},
      {"twitter:image", &ParsedPage::twitter_image},
      {"twitter:card", &ParsedPage::twitter_card},
  };
  for (const auto& [key, field] : fields) page.*field = first_of(meta_content_by_name(document, key));
}

void extract_text_metrics(const PageContext& context, ParsedPage& page) {
  page.html_length = character_count(context.html());
  page.text_length = character_count(context.body_text());
  // Both lengths are in characters, not bytes, so the ratio does not shift with the encoding width
  // of the script. 500 characters of body text in 2000 of HTML give 0.25; the zero test keeps an
  // empty page from dividing 0 by 0.
  page.text_to_code_ratio = page.html_length == 0 ? 0.0
                                                  : static_cast<double>(page.text_length) /
                                                        static_cast<double>(page.html_length);
}

void extract_language(const PageContext& context, ParsedPage& page) {
  const HtmlDocument& document = context.document();
  const std::vector<std::uint32_t> elements = select(document, "html[lang]");
  if (elements.empty()) return;
  // Only the first match counts. If its lang is blank once white space is collapsed, html_lang
  // stays unset and no later match is tried.
  const std::optional<std::string_view> lang = document.attribute(elements.front(), "lang");
  if (!lang) return;
  std::string collapsed = base::collapse_whitespace(*lang);
  if (!collapsed.empty()) page.html_lang = std::move(collapsed);
}

void extract_viewport(const PageContext& context, ParsedPage& page) {
  page.viewport_content = first_of(meta_content_by_name(context.document(), "viewport"));
  // Without a viewport value, viewport_valid is not written at all and keeps its earlier value.
  if (!page.viewport_content) return;
  const std::string lowered = base::to_lower_full(*page.viewport_content);
  // Both are plain substring tests on lowered text, so the order of the settings is free and
  // initial-scale may have any value.
  page.viewport_valid = lowered.find("width=device-width") != std::string::npos &&
                        lowered.find("initial-scale") != std::string::npos;
}

// Letters and numbers of any script make a word. ASCII is settled by range tests without calling
// ICU; above it, the alphabetic property covers letters, and the categories add digits and other
// numbers such as a superscript two.
bool is_word_character(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
           (code_point >= '0' && code_point <= '9');
  }
  const auto c = static_cast<UChar32>(code_point);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

// Counts runs between white space that hold at least one letter or number, in one pass.
// "well-known - 42" gives 2: the hyphen inside the first run does not split it, and the lone
// hyphen is a run without a word character.
std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_run = false;
  bool run_has_word_character = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    pos += step.length;
    // An ill-formed byte sequence is neither white space nor a letter: it continues a run but
    // does not make it a word.
    if (step.valid && base::is_unicode_white_space(step.code_point)) {
      if (in_run && run_has_word_character) ++words;
      in_run = false;
      run_has_word_character = false;
      continue;
    }
    in_run = true;
    // Once a run has its word character, the Unicode lookup is skipped for the rest of it.
    if (step.valid && !run_has_word_character && is_word_character(step.code_point)) run_has_word_character = true;
  }
  // Text that does not end in white space leaves its last run open; it is counted here.
  if (in_run && run_has_word_character) ++words;
  return words;
}

// Run this before the render-need decision and the resource list, which read title, h1,
// meta_description, og_image and twitter_image from the page.
void extract_head_values(const PageContext& context, ParsedPage& page) {
  const DataLayers& layers = context.layers();
  if (layers.seo) extract_titles_and_headings(context, page);
  // Two layers share the canonical link, so either one alone is enough to fill it.
  if (layers.seo || layers.technical) page.canonical = first_resolved_rel_link(context, "link[rel]", "canonical");
  if (layers.technical) page.meta_robots = first_of(meta_content_by_name(context.document(), "robots"));
  if (layers.seo) count_lower_headings(context, page);
  if (layers.content) page.word_count = count_words(context.body_text());
  if (layers.social) extract_social_values(context, page);
  if (layers.content) extract_text_metrics(context, page);
  if (layers.international) extract_language(context, page);
  if (layers.accessibility) extract_viewport(context, page);
  if (layers.resources || layers.structured_data) {
    page.amp_url = first_resolved_rel_link(context, "link[rel][href]", "amphtml");
  }
}

void extract_content_hashes(const PageContext& context, ParsedPage& page) {
  if (!context.layers().content) return;
  // Hashes the HTML itself, so a change in markup alone alters content_hash even where the body
  // text, and with it text_hash, stays the same.
  page.content_hash = base::fnv1a_64_hex(context.html());
  const std::string& body = context.body_text();
  // A page without body text gets no text_hash, so such pages do not all share the hash of the
  // empty string and look like duplicates.
  if (!body.empty()) page.text_hash = base::fnv1a_64_hex(body);
}

}  // namespace veldcrawl::parser
