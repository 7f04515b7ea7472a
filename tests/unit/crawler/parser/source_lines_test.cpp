/*
 * Checks the scan that finds tags by byte offset without building a tree, together with its line
 * table and its bounded form. Offsets count from 0, a tag's end lies one past its last byte, and
 * line numbers count from 1. The bounded scan stops at a cut, and a caller resumes by scanning the
 * rest from there and adding the cut to the offsets it gets back. One test does this for many
 * bounds and expects the same tags as one whole scan, so a change to either scan has to keep both
 * in step.
 */
#include "crawler/parser/source_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "crawler/text_utils.hpp"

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
  // A "<" opens a tag only when a letter follows and the name ends properly, so "<1a>", "< a",
  // "<a!" and a bare "<a" at the end give nothing. Script and style content is skipped up to a
  // closing tag of exactly that name: "</scripts>" does not end it, and the "<a>" behind it stays
  // text.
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

// An item is a start tag, an attribute, a comment or a declaration. The field `tags` counts
// closing tags too, while `start_tags` does not, and `cut` is empty when the scan reached the end
// of the text.
struct BoundCase {
  std::string_view what;
  std::string_view html;
  std::uint64_t max_items;
  std::size_t tags;
  std::optional<std::size_t> cut;
  std::uint64_t start_tags;
};

TEST(TagScanBound, CountsStartTagsAttributesAndComments) {
  // With a bound of 2, "<a href=x>1</a><b>" spends both items on the first tag and its attribute.
  // The closing tag is free, and the cut falls at 15, where "<b>" would be the third. A first tag
  // is taken even when it alone exceeds the bound, since a cut at 0 would leave the caller in
  // place.
  const BoundCase cases[] = {
      {"within the bound", "<a href=x>1</a><b>", 3, 3, std::nullopt, 2},
      {"an attribute is an item", "<a href=x>1</a><b>", 2, 2, 15, 1},
      {"closing tags are no items", "<i></i></i></i><b>", 1, 4, 15, 1},
      {"quoted values with spaces and bare names", "<a x=1 y='2 3' z = \"4\"  w><i>", 5, 1, 26, 1},
      {"an unquoted value runs past slashes", "<a href=//x.example/y/ title=t><img src=a.png/><i>", 5, 2, 47, 2},
      {"a slash between names separates them", "<a b/c><i>", 3, 1, 7, 1},
      {"a first tag past the bound is still taken", "<a x=1 y='2 3' z><i>", 3, 1, 17, 1},
      {"comments and declarations are items", "<!doctype html><!--a--><p>", 2, 0, 23, 0},
      {"tags inside raw text are no items", "<script><a><b></script><i>", 2, 3, std::nullopt, 2},
      {"the cut comes before a raw-text element", "<i><script><a></script>", 1, 1, 3, 1},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundedTagScan scan = scan_lowered_html_tags_bounded(c.html, c.max_items);
    EXPECT_EQ(scan.tags.size(), c.tags);
    EXPECT_EQ(scan.cut, c.cut);
    EXPECT_EQ(scan.start_tags, c.start_tags);
  }
}

TEST(TagScanBound, ScanningPieceByPieceFromEachCutFindsTheWholeScan) {
  const std::string html =
      "<!doctype html><html><head><title>a <b> c</title><style>p>i{}</style></head><body>"
      "<!-- <a href=no> --><p class='x y' id=z>t<a href=\"/1\" rel=nofollow>1</a><br/>"
      "<script>if (a<b) document.write('<a href=2>')</script><textarea><i></textarea>"
      "<svg viewbox='0 0 1 1'><path d='M0 0'/></svg><a href=/3 title=\"x>y\">3</a></body></html>";
  const std::vector<HtmlTagOffset> whole = scan_html_tag_offsets(html);
  const std::string lowered = ascii_lower(html);
  // Small bounds cut the page almost everywhere, and the largest take it in one piece. The scan
  // carries no state from piece to piece, so a cut inside a tag, a comment or a script would turn
  // its content into false tags.
  for (std::uint64_t max_items = 1; max_items <= 40; ++max_items) {
    SCOPED_TRACE(max_items);
    std::vector<HtmlTagOffset> joined;
    std::uint64_t start_tags = 0;
    std::size_t at = 0;
    while (at < lowered.size()) {
      BoundedTagScan scan = scan_lowered_html_tags_bounded(std::string_view(lowered).substr(at), max_items);
      for (HtmlTagOffset& tag : scan.tags) {
        // Each piece is scanned as a text of its own, so its offsets have to be moved by the
        // piece's start before they compare with the whole scan.
        tag.start += at;
        tag.end += at;
        joined.push_back(tag);
      }
      start_tags += scan.start_tags;
      if (!scan.cut) break;
      // A cut of 0 would repeat the same piece without end, so the test stops here instead of
      // hanging.
      ASSERT_GT(*scan.cut, 0u);
      at += *scan.cut;
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(start_tags, static_cast<std::uint64_t>(std::count_if(
                              whole.begin(), whole.end(), [](const HtmlTagOffset& tag) { return !tag.closing; })));
  }
}

// The tags start at 0, 4, 8 and 12. Offset 1 lies inside the first tag but gives index 1, because
// only a tag's start counts. Past the last tag the result is the size of the list, not a valid
// index.
TEST(TagScan, BinarySearchForTheFirstTagAtAnOffset) {
  const auto tags = scan_html_tag_offsets("<p>a</p><p>b</p>");
  EXPECT_EQ(first_tag_at_or_after(tags, 0), 0u);
  EXPECT_EQ(first_tag_at_or_after(tags, 1), 1u);
  EXPECT_EQ(first_tag_at_or_after(tags, 8), 2u);
  EXPECT_EQ(first_tag_at_or_after(tags, 100), tags.size());
}

}  // namespace
}  // namespace veldcrawl::crawler::parser
