// The interface's log lines: the byte limit, the cut at a character boundary, the marker.
#include "commands/crawl/frontend_log.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "crawl_commands_test_support.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using testing::CrawlCommandsTest;

// Checks that an interface message is logged with the prefix "frontend ", cut to at most 2000
// bytes at a character boundary with a marker after a cut, and written as one line with its breaks
// replaced.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FrontendLogText, CutsAtTheByteLimitWithoutSplittingACharacter) {
  const std::string marker = "... [truncated]";
  struct Case {
    const char* name;
    std::string message;
    std::string logged;
  };
  // The message "a" plus 1000 two-byte characters is 2001 bytes: the limit falls inside the last
  // one, so it is dropped whole and 1999 bytes stay. The four-byte case keeps 2 + 499 * 4 = 1998
  // bytes.
  const Case cases[] = {
      {"empty", "", "frontend "},
      {"2000 bytes whole", repeat("a", 2000), "frontend " + repeat("a", 2000)},
      {"2001 bytes cut", repeat("a", 2001), "frontend " + repeat("a", 2000) + marker},
      {"two-byte characters", repeat("\xC3\xA9", 1500), "frontend " + repeat("\xC3\xA9", 1000) + marker},
      {"a two-byte character across the limit", "a" + repeat("\xC3\xA9", 1000),
       "frontend a" + repeat("\xC3\xA9", 999) + marker},
      {"a four-byte character across the limit", "ab" + repeat("\xF0\x9F\x98\x80", 500),
       "frontend ab" + repeat("\xF0\x9F\x98\x80", 499) + marker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = frontend_log_text(c.message);
    EXPECT_EQ(text, c.logged);
    // 9 is the length of "frontend "; the limit of 2000 covers the message alone.
    EXPECT_LE(text.size(), 9u + 2000u + marker.size());
    EXPECT_TRUE(base::is_valid_utf8(text));
  }
}

class WriteCrawlLogTest : public CrawlCommandsTest {};

TEST_F(WriteCrawlLogTest, OneLineWithItsBreaksTurnedIntoSpaces) {
  write_crawl_log("first\nsecond\r\nthird");
  write_crawl_log(repeat("a", 2001));
  const auto logged = log_messages();
  ASSERT_EQ(logged.size(), 2u);
  // "\r\n" leaves two spaces, one for each of its characters.
  EXPECT_EQ(logged[0], "frontend first second  third");
  EXPECT_EQ(logged[1], "frontend " + repeat("a", 2000) + "... [truncated]");
}

}  // namespace
}  // namespace veldcrawl::commands::crawl
