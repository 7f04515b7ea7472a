#include "crawler/parser/source_lines.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::crawler::parser {
namespace {

TEST(LineStarts, CountCrLfOnceAndLoneCrAsABreak) {
  EXPECT_EQ(line_start_offsets(""), std::vector<std::uint64_t>{0});
  const auto starts = line_start_offsets("a\r\nb\rc\nd");
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 3, 5, 7}));
  EXPECT_EQ(line_of_offset(starts, 4), 2u);
  EXPECT_EQ(line_of_offset(starts, 0), 1u);
  EXPECT_EQ(line_of_offset(starts, 7), 4u);
  EXPECT_EQ(line_start_offsets("x\n"), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(line_start_offsets("x\r"), (std::vector<std::uint64_t>{0, 2}));
}

struct TagCase {
  std::string_view what;
  std::string_view html;
  std::vector<HtmlTagOffset> tags;
};

TEST(TagScan, FindsTagsWithoutATree) {
  const TagCase cases[] = {
      {"empty", "", {}},
      {"paragraph", "<p>Hi</p>", {{"p", 0, 3, false}, {"p", 5, 9, true}}},
      {"declarations and comments", "<!DOCTYPE html><!-- <a href=x> --><?xml version='1.0'?><b>", {{"b", 55, 58, false}}},
      {"unclosed comment ends the scan", "<i><!-- <a>", {{"i", 0, 3, false}}},
      {"unclosed declaration ends the scan", "<i><!doctype <a>'", {{"i", 0, 3, false}}},
      {"script content", "<script>if (a < b) x = '<a href=1>';</script><i>",
       {{"script", 0, 8, false}, {"script", 36, 45, true}, {"i", 45, 48, false}}},
      {"style closed in other case", "<STYLE>a{}</Style>", {{"style", 0, 7, false}, {"style", 10, 18, true}}},
      {"not closed by a longer name", "<script>x</scripts><a>", {{"script", 0, 8, false}}},
      {"capital tag", "<A HREF='/x'>", {{"a", 0, 13, false}}},
      {"digits in names", "<a1>", {{"a1", 0, 4, false}}},
      {"no tags", "<1a> < a <a! x <a", {}},
      {"quoted greater-than", "<a title='x>y' href='/z'>", {{"a", 0, 25, false}}},
      {"unclosed tag ends at the text end", "<a href='/x'", {{"a", 0, 12, false}}},
      {"self-closing", "<br/>", {{"br", 0, 5, false}}},
      {"lone closing marker", "</", {}},
      {"closing tags of ordinary elements", "<div></div >", {{"div", 0, 5, false}, {"div", 5, 12, true}}},
  };
  for (const TagCase& c : cases) EXPECT_EQ(scan_html_tag_offsets(c.html), c.tags) << c.what;
}

TEST(TagScan, BinarySearchForTheFirstTagAtAnOffset) {
  const auto tags = scan_html_tag_offsets("<p>a</p><p>b</p>");
  EXPECT_EQ(first_tag_at_or_after(tags, 0), 0u);
  EXPECT_EQ(first_tag_at_or_after(tags, 1), 1u);
  EXPECT_EQ(first_tag_at_or_after(tags, 8), 2u);
  EXPECT_EQ(first_tag_at_or_after(tags, 100), tags.size());
}

}  // namespace
}  // namespace veldcrawl::crawler::parser
