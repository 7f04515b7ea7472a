/*
 * Parses selector text into a list of alternatives and finds the elements of a document that match
 * one of them. Parser is a cursor over the text, and `Selector::parse` drives it, giving up with
 * nullopt at the first thing it does not support. `matches` tests one element; `select_all` and
 * `select_below` differ in how they choose the elements to test. The two functions that take text
 * parse it on each call and treat text that does not parse like a selector without matches.
 */
#include "parser/selector.hpp"

#include <algorithm>
#include <iterator>

#include "base/text_utils.hpp"

namespace veldcrawl::parser {
namespace {

// Attributes whose values HTML matches case-insensitively in selectors.
constexpr std::string_view kCaseInsensitiveValues[] = {
    "accept",   "accept-charset", "align",     "alink",    "axis",     "bgcolor",  "charset",  "checked",
    "clear",    "codetype",       "color",     "compact",  "declare",  "defer",    "dir",      "direction",
    "disabled", "enctype",        "face",      "frame",    "hreflang", "http-equiv", "lang",   "language",
    "link",     "media",          "method",    "multiple", "nohref",   "noresize", "noshade",  "nowrap",
    "readonly", "rel",            "rev",       "rules",    "scope",    "scrolling", "selected", "shape",
    "target",   "text",           "type",      "valign",   "valuetype", "vlink",
};

// Bytes from 0x80 up are accepted so that UTF-8 names pass through whole. There are no backslash
// escapes, and a colon is not a name character, so a value such as og:title has to be quoted.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  // The NUL returned at the end lets callers compare characters without a bounds check. `advance`
  // does not check either, so call it only after `peek` has matched a real character.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() { ++pos_; }

  std::optional<std::string> name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  // A quoted value runs to the next quote of the same kind, without escapes, and may be empty. A
  // bare one follows the rules of a name and needs at least one character. An unclosed quote gives
  // nullopt.
  std::optional<std::string> value() {
    const char quote = peek();
    if (quote == '"' || quote == '\'') {
      advance();
      const std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return std::nullopt;
      std::string out(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      return out;
    }
    return name();
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Selector> Selector::parse(std::string_view text) {
  Selector selector;
  Parser parser(text);
  for (;;) {
    parser.skip_space();
    Compound compound;
    // Records that the compound had some part. The type alone cannot show this, because "*" leaves
    // it empty.
    bool any = false;
    if (parser.peek() == '*') {
      parser.advance();
      any = true;
    } else if (auto type = parser.name()) {
      compound.type = base::ascii_lower(*type);
      any = true;
    }
    for (;;) {
      const char c = parser.peek();
      if (c == '#') {
        parser.advance();
        auto id = parser.name();
        // A second id in the same compound is refused rather than replacing the first.
        if (!id || compound.id) return std::nullopt;
        compound.id = std::move(*id);
      } else if (c == '[') {
        parser.advance();
        parser.skip_space();
        auto name = parser.name();
        if (!name) return std::nullopt;
        AttributeTest test;
        test.name = base::ascii_lower(*name);
        parser.skip_space();
        if (parser.peek() == '=') {
          parser.advance();
          parser.skip_space();
          auto value = parser.value();
          if (!value) return std::nullopt;
          test.value = std::move(*value);
          // Looked up by the lowered attribute name, so [TYPE=x] and [type=x] compare values in
          // the same way.
          test.case_insensitive_value =
              std::find(std::begin(kCaseInsensitiveValues), std::end(kCaseInsensitiveValues), test.name) !=
              std::end(kCaseInsensitiveValues);
          parser.skip_space();
        }
        if (parser.peek() != ']') return std::nullopt;
        parser.advance();
        compound.attributes.push_back(std::move(test));
      } else {
        break;
      }
      any = true;
    }
    // Refuses empty text and empty alternatives: in "a," the comma starts another round that finds
    // nothing.
    if (!any) return std::nullopt;
    selector.alternatives_.push_back(std::move(compound));
    parser.skip_space();
    if (parser.at_end()) break;
    // Spaces may surround a comma but not join two parts. For "a [href]" the inner loop stops at
    // the space, and the "[" found here is not a comma, so the descendant form is refused.
    if (parser.peek() != ',') return std::nullopt;
    parser.advance();
  }
  return selector;
}

bool Selector::matches(const HtmlDocument& document, std::uint32_t element) const {
  // Most elements of a large page carry no attribute, which no id or attribute test passes.
  const bool bare = document.attributes(element).empty();
  // One alternative that passes all its tests is enough; a failed test moves on to the next
  // alternative.
  for (const Compound& compound : alternatives_) {
    if (bare && (compound.id || !compound.attributes.empty())) continue;
    if (!compound.type.empty() && compound.type != document.name(element)) continue;
    if (compound.id) {
      const auto id = document.attribute(element, "id");
      if (!id || *id != *compound.id) continue;
    }
    bool all = true;
    for (const AttributeTest& test : compound.attributes) {
      const auto value = document.attribute(element, test.name);
      if (!value) {
        all = false;
        break;
      }
      // A test without a value asks for presence alone, while [name=""] asks for an attribute that
      // is present and empty.
      if (test.value && !(test.case_insensitive_value ? base::ascii_iequals(*value, *test.value) : *value == *test.value)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// The views point into this selector's own strings, so they must not outlive it.
std::vector<std::string_view> Selector::types() const {
  std::vector<std::string_view> types;
  for (const Compound& compound : alternatives_) {
    // One alternative without a type, as in "a, [rel]", makes the whole answer empty, since a
    // search by name would miss elements.
    if (compound.type.empty()) return {};
    if (std::find(types.begin(), types.end(), compound.type) == types.end()) types.push_back(compound.type);
  }
  return types;
}

std::vector<std::uint32_t> select_all(const HtmlDocument& document, const Selector& selector) {
  std::vector<std::uint32_t> out;
  // When every alternative names its type, only the elements of those names are looked at.
  const std::vector<std::string_view> types = selector.types();
  if (types.empty()) {
    for (const std::uint32_t element : document.creation_order()) {
      if (selector.matches(document, element)) out.push_back(element);
    }
    return out;
  }
  // No element is added twice: the names are distinct, and each element has one name. "link,
  // link[rel]" searches a single name.
  for (const std::string_view type : types) {
    for (const std::uint32_t element : document.elements_named(type)) {
      if (selector.matches(document, element)) out.push_back(element);
    }
  }
  if (types.size() > 1) {
    // Back into creation order.
    std::sort(out.begin(), out.end(),
              [&](std::uint32_t a, std::uint32_t b) { return document.created_before(a, b); });
  }
  return out;
}

std::vector<std::uint32_t> select_below(const HtmlDocument& document, std::uint32_t element,
                                        const Selector& selector) {
  std::vector<std::uint32_t> out;
  // The elements below form the index range from `element` + 1 up to `subtree_end`, which is
  // excluded. For element 5 with an end of 9, elements 6, 7 and 8 are tested and 4 steps are
  // counted.
  const std::uint32_t end = document.element(element).subtree_end;
  document.count_steps(end - element);
  for (std::uint32_t i = element + 1; i < end; ++i) {
    if (selector.matches(document, i)) out.push_back(i);
  }
  return out;
}

std::uint64_t count_selector_matches(const HtmlDocument& document, std::string_view text) {
  const auto selector = Selector::parse(text);
  if (!selector) return 0;
  return select_all(document, *selector).size();
}

std::vector<std::string> collect_element_texts(const HtmlDocument& document, std::string_view text) {
  std::vector<std::string> out;
  const auto selector = Selector::parse(text);
  if (!selector) return out;
  for (const std::uint32_t element : select_all(document, *selector)) {
    std::string element_text = document.element_text(element);
    if (!element_text.empty()) out.push_back(std::move(element_text));
  }
  return out;
}

}  // namespace veldcrawl::parser
