// The text the reports people read show for a URL: the readable form of every case of the table
// the interface shares, so a document and the interface show one address alike.
#include "commands/reports/url_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/reports/html.hpp"
#include "formats/formats_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

TEST(UrlText, ReadsEveryCaseOfTheSharedTable) {
  const nlohmann::json table = nlohmann::json::parse(
      formats::testing::read_file(std::string(VELDCRAWL_FIXTURES) + "/readable_urls.json"));
  ASSERT_GT(table["cases"].size(), 0u);
  for (const auto& entry : table["cases"]) {
    EXPECT_EQ(url_text(entry["stored"].get<std::string>()), entry["readable"].get<std::string>())
        << entry["what"].get<std::string>();
  }
}

// A page draws each URL of the shared table's "drawn" cases with the segments it names isolated,
// HTML-escaped.
TEST(UrlHtml, DrawsEachSegmentOfTheSharedTableInABdi) {
  const nlohmann::json table = nlohmann::json::parse(
      formats::testing::read_file(std::string(VELDCRAWL_FIXTURES) + "/readable_urls.json"));
  std::size_t drawn_cases = 0;
  for (const auto& entry : table["cases"]) {
    if (!entry.contains("drawn")) continue;
    ++drawn_cases;
    // The table's notation: U+2068 opens an isolated segment, U+2069 closes it.
    std::string expected = "<span dir=\"ltr\">" + escape_html(entry["drawn"].get<std::string>());
    for (const auto& [mark, tag] : {std::pair{"\u2068", "<bdi>"}, std::pair{"\u2069", "</bdi>"}}) {
      for (std::size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at)) {
        expected.replace(at, std::string_view(mark).size(), tag);
      }
    }
    expected += "</span>";
    EXPECT_EQ(url_html(entry["stored"].get<std::string>()), expected) << entry["what"].get<std::string>();
  }
  EXPECT_GE(drawn_cases, 5u);
}

TEST(UrlHtml, EscapesWhatHtmlMustAndDrawsNothingForNoUrl) {
  EXPECT_EQ(url_html("https://a.test/%CE%B1?q=<b>&r='1'"),
            "<span "
            "dir=\"ltr\">https://<bdi>a</bdi>.<bdi>test</bdi>/<bdi>\xCE\xB1</bdi>?<bdi>q</"
            "bdi>=<bdi>&lt;b&gt;</bdi>&amp;"
            "<bdi>r</bdi>=<bdi>&#39;1&#39;</bdi></span>");
  EXPECT_EQ(url_html(""), "");
  EXPECT_EQ(url_html("not a url"), "<span dir=\"ltr\"><bdi>not a url</bdi></span>");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
