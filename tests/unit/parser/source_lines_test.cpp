#include "parser/source_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>


namespace veldcrawl::parser {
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

TEST(LineIndex, AgreesWithTheLineStartsAcrossBlocks) {
  // Lines of every kind of break, long enough to span many blocks of the index.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += (i % 3 == 0 ? "ab\r\n" : i % 3 == 1 ? "c\r" : "defgh\n");
  text += "\r";
  const std::vector<std::uint64_t> starts = line_start_offsets(text);
  const LineIndex index(text);
  for (std::uint64_t offset = 0; offset <= text.size() + 2; ++offset) {
    ASSERT_EQ(index.line_of(offset), line_of_offset(starts, std::min<std::uint64_t>(offset, text.size()))) << offset;
  }
  EXPECT_EQ(LineIndex("").line_of(0), 1u);
}

TEST(SourceTags, BinarySearchForTheFirstTagAtAnOffset) {
  const std::vector<HtmlSourceTag> tags{{0, 3, HtmlTag::p}, {8, 11, HtmlTag::p}};
  EXPECT_EQ(first_tag_at_or_after(tags, 0), 0u);
  EXPECT_EQ(first_tag_at_or_after(tags, 1), 1u);
  EXPECT_EQ(first_tag_at_or_after(tags, 8), 1u);
  EXPECT_EQ(first_tag_at_or_after(tags, 9), 2u);
  EXPECT_EQ(first_tag_at_or_after(tags, 100), tags.size());
}

}  // namespace
}  // namespace veldcrawl::parser
