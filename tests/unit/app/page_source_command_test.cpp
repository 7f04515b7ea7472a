// The page-source command's arguments: the target's keyed and positional forms and its refusals,
// and the errors that come before any fetch.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/page_source_commands.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::app {
namespace {

Result<codecs::Json> call(std::string_view args) {
  ManagedState state;
  const codecs::Json json = codecs::read_json(args).value();
  return get_page_source_command(CommandRequest("get_page_source", json, state));
}

TEST(PageSourceCommand, IsInTheTable) {
  const CommandEntry* entry = find_command("get_page_source");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->body, &get_page_source_command);
  EXPECT_EQ(entry->mode, CommandMode::task);
}

TEST(PageSourceCommand, DecodesItsArguments) {
  struct Case {
    std::string_view args;
    std::string_view error_start;
  };
  const Case cases[] = {
      {R"({})", "invalid args `url` for command `get_page_source`: "},
      {R"({"url": 5})", "invalid args `url` for command `get_page_source`: "},
      {R"({"url": "ftp://x/"})", "Source code can be loaded only for HTTP or HTTPS URLs."},
      {R"({"url": "example.com/x", "target": null})", "Invalid URL: relative URL without a base"},
      {R"({"url": "example.com/x", "target": {"targetUrl": "http://x/", "missingAnchor": false}})",
       "Invalid URL: relative URL without a base"},
      {R"({"url": "example.com/x", "target": ["http://x/", true, null, 3]})",
       "Invalid URL: relative URL without a base"},
      {R"({"url": "example.com/x", "target": {"targetUrl": "http://x/", "extra": 1, "missingAnchor": true}})",
       "Invalid URL: relative URL without a base"},
      {R"({"url": "example.com/x", "target": {"targetUrl": "http://x/"}})",
       "invalid args `target` for command `get_page_source`: missing field `missingAnchor`"},
      {R"({"url": "example.com/x", "target": {"targetUrl": "http://x/", "missingAnchor": false, "linkIndex": -1}})",
       "invalid args `target` for command `get_page_source`: "},
      {R"({"url": "example.com/x", "target": ["http://x/", true, null]})",
       "invalid args `target` for command `get_page_source`: invalid length 3"},
  };
  for (const Case& c : cases) {
    auto result = call(c.args);
    ASSERT_FALSE(result) << c.args;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.args << ": " << result.error();
  }
}

}  // namespace
}  // namespace veldcrawl::app
