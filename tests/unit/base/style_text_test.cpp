/*
 * Checks `looks_like_style_code`, which decides whether a text is CSS or script rather than prose,
 * a URL or a C++ name. A table pairs short texts with the expected verdict, and a second test
 * feeds multi-megabyte strings built from the same shapes. Both go through the public function
 * alone, so they fix its verdicts and leave its scanning method open.
 */
#include "base/style_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veldcrawl::base {
namespace {

struct StyleCase {
  std::string_view what;
  std::string_view text;
  bool code;
};

// Near-identical rows mark the limits: `position: absolute` is prose until a semicolon ends it,
// while a lone `}` is enough without any declaration.
constexpr StyleCase kStyleCases[] = {
    // Names of C++ members and other words with colons.
    {"scope operator before Hover", "QEvent::HoverEnter", false},
    {"scope operator after Position", "ON_3dmViewPosition::Read", false},
    {"member named HoverEvent", "vtkCommand::HoverEvent", false},
    {"pseudo-class words without a rule", "a:hover", false},
    {"a property without a value", "position:", false},
    {"a property and a value without an end", "position: absolute", false},
    {"scope operator then a semicolon", "std::vector::push_back;", false},
    {"a name after a scope operator is no property", "Foo::bar: baz;", false},
    {"URL with a semicolon", "http://example.com/a;b", false},
    {"time of day", "Opens 12:30; closes 18:00;", false},
    {"empty value", "color:;", false},
    {"value beginning with a colon", "a: :b;", false},
    {"plain words", "Read more", false},
    {"semicolon without a colon", "one; two", false},
    {"empty", "", false},
    // Style sheets and declarations.
    {"rule with a pseudo-class", "a:hover{color:red}", true},
    {"declaration", "position: absolute;", true},
    {"declaration without blanks", "min-height:100px;", true},
    {"blanks before the colon", "margin : 0 auto;", true},
    {"vendor-prefixed property", "-webkit-box-shadow: none;", true},
    {"declaration after words", "see also color: red; here", true},
    {"value holding a URL", "background:url(http://x/y.png);", true},
    {"property in capitals", "POSITION: ABSOLUTE;", true},
    {"a lone brace", "}", true},
    {"script block", "function(){return 1}", true},
    {"pseudo-element rule", "p::before{content:\"\"}", true},
};

TEST(LooksLikeStyleCode, Table) {
  for (const StyleCase& c : kStyleCases) EXPECT_EQ(looks_like_style_code(c.text), c.code) << c.what;
}

// Hostile texts of a few megabytes: shapes that restart a declaration at every character would
// take hours if each colon scanned ahead for its end.
TEST(LooksLikeStyleCode, HostileTextsInOnePass) {
  // 2^20 repeats give strings of 2, 4 and 3 MiB. Rescanning to the end from each colon of `colons`
  // would cost about 2^40 steps.
  const std::size_t repeats = std::size_t{1} << 20;
  std::string colons, values, scopes;
  colons.reserve(2 * repeats);
  values.reserve(4 * repeats);
  scopes.reserve(3 * repeats);
  for (std::size_t i = 0; i < repeats; ++i) {
    colons += "a:";
    // The pieces join to `a: ba: ba: b`, so each colon has a property and a value but no semicolon
    // ever follows.
    values += "a: b";
    scopes += "a::";
  }
  EXPECT_FALSE(looks_like_style_code(colons));
  EXPECT_FALSE(looks_like_style_code(values));
  EXPECT_FALSE(looks_like_style_code(scopes));
  // One semicolon at the very end completes the last declaration, so the scan may not give up
  // early.
  EXPECT_TRUE(looks_like_style_code(values + ";"));
  EXPECT_FALSE(looks_like_style_code(scopes + ";"));
}

}  // namespace
}  // namespace veldcrawl::base
