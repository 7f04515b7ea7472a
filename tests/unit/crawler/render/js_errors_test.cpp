// JavaScript error capture from DevTools messages and the rendered-page comparison.
#include "crawler/render/js_errors.hpp"

#include <gtest/gtest.h>

#include "codecs/json_reader.hpp"

namespace veldcrawl::crawler::render {
namespace {

// Starts from an empty list on each call, so the size checks below see only what this one message
// added. The text must be valid JSON, because the parse result is unwrapped without a check.
std::vector<JsConsoleError> captured(std::string_view message) {
  std::vector<JsConsoleError> errors;
  record_console_event(codecs::read_json(message).value(), errors);
  return errors;
}

// One message goes in and at most one entry comes out. An absent `entry` means that the message
// must leave the list untouched.
TEST(JsErrorCapture, EachKindOfMessage) {
  struct Case {
    std::string_view message;
    std::optional<std::string_view> entry;
  };
  // Argument texts are joined with one space, so "boom" and 42 give "boom 42", and a list with no
  // usable text falls back to the call's type. A description wins over a value even when it is not
  // a string: the argument with description 7 yields nothing, so "hidden" stays out. Types match
  // by exact case, hence "Error" is ignored. For exceptions the description wins over "Uncaught",
  // line breaks and indents shrink to single spaces, and the position is appended as given, 12 and
  // 7 becoming "at 12:7". Details of the wrong type still count as an error, while missing details
  // do not.
  const Case cases[] = {
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"error","args":[{"type":"string","value":"boom"},{"type":"number","value":42,"description":"42"}]}})",
       "console.error: boom 42"},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"assert"}})", "console.assert: assert"},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"error","args":[{"type":"string","value":""}]}})",
       "console.error: error"},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"error","args":[{"description":7,"value":"hidden"},5,{"value":"shown"}]}})",
       "console.error: shown"},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"warning","args":[{"value":"w"}]}})",
       std::nullopt},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"value":"l"}]}})",
       std::nullopt},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"Error"}})", std::nullopt},
      {R"x({"method":"Runtime.exceptionThrown","params":{"exceptionDetails":{"text":"Uncaught","exception":{"description":"TypeError: x is undefined\n    at f (a.js:1:2)\n    at g (a.js:3:4)"},"lineNumber":12,"columnNumber":7}}})x",
       "exception: TypeError: x is undefined at f (a.js:1:2) at g (a.js:3:4) at 12:7"},
      {R"({"method":"Runtime.exceptionThrown","params":{"exceptionDetails":{"text":"Uncaught"}}})",
       "exception: Uncaught"},
      {R"({"method":"Runtime.exceptionThrown","params":{"exceptionDetails":{}}})",
       "exception: JavaScript error"},
      {R"({"method":"Runtime.exceptionThrown","params":{"exceptionDetails":"text"}})",
       "exception: JavaScript error"},
      {R"({"method":"Runtime.exceptionThrown","params":{}})", std::nullopt},
      {R"({"method":"Log.entryAdded","params":{"entry":{"level":"error"}}})", "log.error: Log error"},
      {R"({"method":"Log.entryAdded","params":{"entry":{"level":"error","text":"Failed  to\nload"}}})",
       "log.error: Failed to load"},
      {R"({"method":"Log.entryAdded","params":{"entry":{"level":"warning","text":"w"}}})", std::nullopt},
      {R"({"id":3,"result":{}})", std::nullopt},
      {R"({"method":7})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto errors = captured(c.message);
    if (c.entry) {
      // A fatal check, because `errors[0]` on the next line needs an element; a failure here ends
      // the whole table.
      ASSERT_EQ(errors.size(), 1u) << c.message;
      EXPECT_EQ(errors[0], *c.entry);
    } else {
      EXPECT_TRUE(errors.empty()) << c.message;
    }
  }
}

// Two separate limits: the length of one entry and the number of entries in the list.
TEST(JsErrorCapture, EntriesAreCutAndTheListStopsAtTwenty) {
  const std::string long_text(400, 'e');
  auto errors = captured(R"({"method":"Log.entryAdded","params":{"entry":{"level":"error","text":")" +
                         long_text + R"("}}})");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].size(), 300u);
  // The limit includes the prefix: "log.error: " takes 11 characters, which leaves 289 of the 400
  // for the text.
  EXPECT_EQ(errors[0], "log.error: " + std::string(289, 'e'));

  const auto message =
      codecs::read_json(R"({"method":"Runtime.exceptionThrown","params":{"exceptionDetails":{}}})").value();
  std::vector<JsConsoleError> many;
  // One call more than the list holds. The same message is used each time, so this also shows that
  // equal entries are kept and not merged.
  for (int i = 0; i < 21; ++i) record_console_event(message, many);
  EXPECT_EQ(many.size(), 20u);
}

// Pages built with the defaults differ in their title alone. The links are default-constructed, so
// only their number means anything.
parser::ParsedPage page(std::optional<std::string> title, std::uint64_t words = 10, std::size_t links = 1) {
  parser::ParsedPage out;
  out.title = std::move(title);
  out.word_count = words;
  out.links.resize(links);
  return out;
}

// Each pair differs in one respect, so a wrong flag points at the value named by the case.
TEST(RenderedPageUpdate, ComparesTheSixValues) {
  struct Case {
    std::string_view name;
    parser::ParsedPage raw;
    parser::ParsedPage rendered;
    bool changed;
  };
  parser::ParsedPage with_h1 = page("Home");
  with_h1.h1 = "Heading";
  parser::ParsedPage with_description = page("Home");
  with_description.meta_description = "About";
  parser::ParsedPage blank_description = page("Home");
  blank_description.meta_description = "   ";
  // Titles are compared after trimming and collapsing white space: "A  title" and " A title " both
  // become "A title". Letter case still counts. A description of three spaces equals an absent
  // one.
  const Case cases[] = {
      {"same", page("Home"), page("Home"), false},
      {"white space only", page("A  title"), page(" A title "), false},
      {"letter case", page("Home"), page("home"), true},
      {"h1 only after rendering", page("Home"), with_h1, true},
      {"description appears", page("Home"), with_description, true},
      {"blank counts as absent", page("Home"), blank_description, false},
      {"one more link", page("Home", 10, 1), page("Home", 10, 2), true},
      {"word count", page("Home", 10), page("Home", 11), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_js_errors(c.raw, c.rendered, 0, {}).rendered_dom_changed, c.changed) << c.name;
  }
}

TEST(RenderedPageUpdate, CopiesTheRenderedValuesAndSummarisesTheErrors) {
  parser::ParsedPage rendered = page("Rendered", 42, 3);
  rendered.h1 = "H";
  rendered.canonical = "https://site.localhost/";
  // The raw page has another title, 10 words and 1 link, so the values expected below can come
  // only from the rendered page.
  auto update = summarize_js_errors(page("Raw"), rendered, 1234, {"a", "b", "c"});
  EXPECT_EQ(update.rendered_title, "Rendered");
  EXPECT_EQ(update.rendered_h1, "H");
  EXPECT_EQ(update.rendered_canonical, "https://site.localhost/");
  EXPECT_EQ(update.rendered_meta_description, std::nullopt);
  EXPECT_EQ(update.rendered_word_count, 42);
  EXPECT_EQ(update.rendered_link_count, 3);
  EXPECT_EQ(update.js_error_count, 3);
  EXPECT_EQ(update.js_error_summary, "a | b | c");
  EXPECT_EQ(update.render_time_ms, 1234);

  auto none = summarize_js_errors(page("Raw"), page("Raw"), 0, {});
  // Without errors the count is zero but the summary is absent, not an empty string.
  EXPECT_EQ(none.js_error_count, 0);
  EXPECT_EQ(none.js_error_summary, std::nullopt);

  // Joined in full, 20 entries of 300 characters and 19 separators of 3 would make 6057
  // characters; the summary is cut to 2000.
  std::vector<JsConsoleError> long_errors(20, std::string(300, 'x'));
  auto cut = summarize_js_errors(page("Raw"), page("Raw"), 0, long_errors);
  EXPECT_EQ(cut.js_error_summary->size(), 2000u);
}

}  // namespace
}  // namespace veldcrawl::crawler::render
