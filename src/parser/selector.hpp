// The CSS selectors the page parser uses: comma lists of compound selectors made of a type (or
// "*"), "#id" and attribute tests "[name]" and "[name=value]" (value bare or quoted). Type names
// match local names in any namespace, ignoring ASCII case; attribute names ignore ASCII case, and
// so do the values of the attributes HTML compares case-insensitively ("type", "rel", ...).
// Anything else (combinators, pseudo-classes, other attribute operators) does not parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/html_document.hpp"

namespace veldcrawl::parser {

class Selector {
 public:
  [[nodiscard]] static std::optional<Selector> parse(std::string_view text);

  [[nodiscard]] bool matches(const HtmlDocument& document, std::uint32_t element) const;
  // The names the alternatives ask for, each once; empty when one matches any name.
  [[nodiscard]] std::vector<std::string_view> types() const;

 private:
  struct AttributeTest {
    std::string name;
    std::optional<std::string> value;
    bool case_insensitive_value = false;
  };
  struct Compound {
    // Empty: any element.
    std::string type;
    std::optional<std::string> id;
    std::vector<AttributeTest> attributes;
  };
  std::vector<Compound> alternatives_;
};

// Every element matching `selector`, in creation order (the order of their start tags).
[[nodiscard]] std::vector<std::uint32_t> select_all(const HtmlDocument& document, const Selector& selector);

// The elements below `element` (not itself) matching `selector`, in tree order.
[[nodiscard]] std::vector<std::uint32_t> select_below(const HtmlDocument& document, std::uint32_t element,
                                                      const Selector& selector);

// Every element matching the selector text, at any depth; 0 when the selector does not parse.
[[nodiscard]] std::uint64_t count_selector_matches(const HtmlDocument& document, std::string_view selector);

// The element texts of the elements matching the selector, in creation order, empty ones left out;
// empty when the selector does not parse.
[[nodiscard]] std::vector<std::string> collect_element_texts(const HtmlDocument& document, std::string_view selector);

}  // namespace veldcrawl::parser
