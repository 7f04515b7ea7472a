/*
 * Checks the step that limits how many attributes a tag may carry before the parser sees the
 * markup. It has to agree with the tokenizer on what a tag is, so that comments, raw text and
 * stray "<" signs stay as they are. The tests cover markup that needs no change, then the exact
 * text left after a cut, and last the document built from an over-long tag.
 */
#include "crawler/parser/tag_attributes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crawler/parser/html_document.hpp"

namespace veldcrawl::crawler::parser {
namespace {

TEST(TagAttributes, MarkupWithinTheLimitPassesThroughWithoutACopy) {
  // Runs of names that are no attributes of a tag by the tokenizer's rules, with a limit of 3.
  const std::string texts[] = {
      "<div a b c>ok</div>",
      "<p title=\"a b c d e f\">quoted</p>",
      "<p title='a b c d e f' x>quoted</p>",
      "<!-- <div a b c d e> -->",
      "<!-- a --!> <i a b c>",
      "<script>if (a <b c d e f) {}</script>",
      "<SCRIPT>x = '<div a b c d e>'</script >",
      "<style>a <b c d e f> {}</style>",
      "<textarea><div a b c d e></textarea>",
      "<title><div a b c d e></title>",
      "<xmp><div a b c d e></xmp>",
      "<plaintext><div a b c d e></div>",
      "<!doctype html a b c d e>",
      "<? a b c d e ?>",
      "<! a b c d e>",
      "</ a b c d e>",
      "a < b c d e f > g",
      "<3 a b c d e>",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const AttributeLimitedHtml limited = attribute_limited_html(text, 3);
    EXPECT_FALSE(limited.text);
    EXPECT_EQ(limited.dropped, 0u);
  }
}

TEST(TagAttributes, TagsPastTheLimitAreCutAfterTheirLastKeptAttribute) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
    std::uint64_t dropped;
  };
  // The cut runs from the end of the last kept attribute to the tag's end: "<div a b c d e>" with
  // a limit of 2 keeps "<div a b" and ">", and drops 3. A value after spaces belongs to its name,
  // so "a= b" is one attribute. A self-closing slash survives, as in "<br a />".
  const Case cases[] = {
      {"<div a b c d e>x</div>", 2, "<div a b>x</div>", 3},
      {"<div a=1 b=\"2 >\" c='3' d>", 3, "<div a=1 b=\"2 >\" c='3'>", 1},
      {"<br a b c/>", 1, "<br a />", 2},
      // An unquoted value takes the "/": the tag was not self-closing.
      {"<img a=x/ b c>", 1, "<img a=x/>", 2},
      // A quote inside a name is part of the name.
      {"<p a\"b c d>t", 1, "<p a\"b>t", 2},
      {"<i a= b c d>", 1, "<i a= b>", 2},
      {"<i a/b/c>", 1, "<i a>", 2},
      {"</div a b c>", 1, "</div a>", 2},
      // At the end of the text the tag stays unclosed, as it was.
      {"<div a b c", 1, "<div a", 2},
      {"<script>if(a<b c d e)</script><i a b c>", 1, "<script>if(a<b c d e)</script><i a>", 2},
      {"<style>p{}</style a b c>", 1, "<style>p{}</style a>", 2},
      {"<!--> <i a b c>", 1, "<!--> <i a>", 2},
      {"<!---> <i a b c>", 1, "<!---> <i a>", 2},
      {"<!-- x --!> <i a b c>", 1, "<!-- x --!> <i a>", 2},
      {"<textarea></textarea><i a b c>", 1, "<textarea></textarea><i a>", 2},
      {"<svg a b/><i a b>", 1, "<svg a /><i a>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AttributeLimitedHtml limited = attribute_limited_html(c.text, c.max);
    // An empty `text` means nothing was cut, so it must hold a value before the next line reads
    // it.
    ASSERT_TRUE(limited.text);
    EXPECT_EQ(*limited.text, c.expected);
    EXPECT_EQ(limited.dropped, c.dropped);
  }
}

TEST(TagAttributes, TheParserIsGivenTheFirstAttributesOfATag) {
  // The first count is just past the limit, and the second is large enough to show that the limit
  // holds for extreme tags too.
  for (const std::size_t count : {kMaxTagAttributes + 5, std::size_t{200000}}) {
    SCOPED_TRACE(count);
    std::string html = "<body><a href=\"/x\"";
    for (std::size_t i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=v";
    html += " id=last>text</a><p id=next>after</p>";
    const HtmlDocument document = HtmlDocument::parse(html);
    std::uint32_t a = kNoElement;
    std::uint32_t p = kNoElement;
    for (std::uint32_t i = 0; i < document.size(); ++i) {
      if (document.element(i).name == "a") a = i;
      if (document.element(i).name == "p") p = i;
    }
    ASSERT_NE(a, kNoElement);
    ASSERT_NE(p, kNoElement);
    EXPECT_EQ(document.attribute(a, "href"), "/x");
    EXPECT_EQ(document.attribute(a, "a0"), "v");
    EXPECT_EQ(document.attributes(a).size(), kMaxTagAttributes);
    EXPECT_FALSE(document.attribute(a, "id"));
    // The tag carries href, the numbered names and id, which makes count + 2 attributes. All
    // beyond the limit are counted as dropped, and id is among them because it comes last.
    EXPECT_EQ(document.dropped_attributes(), count + 2 - kMaxTagAttributes);
    EXPECT_EQ(document.element_text(a), "text");
    // The following element keeps its own id, which shows that the cut stopped at the end of the
    // first tag.
    EXPECT_EQ(document.attribute(p, "id"), "next");
  }
}

}  // namespace
}  // namespace veldcrawl::crawler::parser
