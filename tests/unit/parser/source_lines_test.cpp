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

TEST(LineIndex, AnswersQuestionsInAnyOrder) {
  // The index counts from its last answer when the next offset follows it closely: questions
  // that go back, jump blocks ahead or repeat must still get the lines of the offsets themselves.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += (i % 4 == 0 ? "a\r\n" : i % 4 == 1 ? "\r" : i % 4 == 2 ? "bcd\n" : "\r\r\n");
  const std::vector<std::uint64_t> starts = line_start_offsets(text);
  const LineIndex index(text);
  const std::uint64_t last = text.size();
  const std::uint64_t offsets[] = {last, 0, last / 2, last / 2, last / 2 - 1, 5, 1030, 1023, 1024, 2047, 2049,
                                   7, last + 10, 3, last / 3, last / 3 + 900, last / 3 + 2000, 1, 2, 3, 4};
  for (const std::uint64_t offset : offsets) {
    EXPECT_EQ(index.line_of(offset), line_of_offset(starts, std::min<std::uint64_t>(offset, last))) << offset;
  }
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
