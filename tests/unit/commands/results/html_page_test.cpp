#include "commands/results/html_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "results_test_support.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;
using storage::testing::expect_ok;

class HtmlPageRule : public testing::ResultsDatabase {
 protected:
  // Both forms of the rule on one row, given as SQL values.
  std::pair<bool, bool> both(const Value& content_type, const Value& normalized_url, const Value& url) {
    const storage::Row row = expect_ok(
        db().fetch_one("SELECT " + html_page_predicate_sql() + " AS spelled, " + html_page_call_sql() +
                           " AS called FROM (SELECT ? AS content_type, ? AS normalized_url, ? AS url)",
                       {content_type, normalized_url, url}));
    return {expect_ok(row.i64("spelled")) == 1, expect_ok(row.i64("called")) == 1};
  }
};

TEST_F(HtmlPageRule, ContentTypesAndAddressesAsATable) {
  struct Case {
    Value content_type;
    std::string address;
    bool html;
  };
  const std::string site = "https://site.localhost";
  const Case cases[] = {
      {"text/html; charset=UTF-8", site + "/a", true},
      {"TEXT/HTML", site + "/a", true},
      {"application/xhtml+xml", site + "/a", true},
      {Value(), site + "/a", true},
      {"text/html-ish", site + "/a", true},
      {"", site + "/a", false},
      {"application/pdf", site + "/a", false},
      {"application/xml", site + "/a", false},
      {"text/plain", site + "/a", false},
      {"text/html", site + "/logo.PNG", false},
      {"text/html", site + "/app.js?v=3", false},
      {"text/html", site + "/guide.pdf#page=2", false},
      {"text/html", site + "/data.json", true},
      {"text/html", site + "/archive.tar.gz", true},
      {"text/html", site + "/photo.jpg/", true},
      {"text/html", site + "/page?file=x.pdf?y", false},
      {"text/html", site + "/page?file=x.pdf", false},
      {"text/html", site + "/page?file=x.7z#k", false},
      {"text/html", site + "/x.jsp", true},
      {"text/html", site + "/x.woff2", false},
  };
  for (const Case& c : cases) {
    const auto [spelled, called] = both(c.content_type, Value(c.address), Value(c.address));
    EXPECT_EQ(spelled, c.html) << c.address;
    EXPECT_EQ(called, c.html) << c.address;
  }
}

TEST_F(HtmlPageRule, TheFetchedAddressStandsInForAMissingNormalizedOne) {
  EXPECT_EQ(both("text/html", Value(), "https://site.localhost/a.css"), std::pair(false, false));
  EXPECT_EQ(both("text/html", "https://site.localhost/a", "https://site.localhost/a.css"),
            std::pair(true, true));
  EXPECT_EQ(both(Value(), Value(), Value()), std::pair(true, true));
}

TEST_F(HtmlPageRule, BothFormsAgreeOnGeneratedRows) {
  // Addresses built from pieces around every extension, in mixed case, with the characters that
  // matter after them; content types of every kind.
  const std::string pieces[] = {".",  "?",   "#", "/",    "x",   "PDF", "pdf", "Js", "mjs", "jpeg",
                                "7Z", "doc", "X", "docx", "?q=", ".j",  "s",   "#f", "..",  "txt"};
  const Value types[] = {Value(),     "",          "text/html", "Text/HTML;q=1", "application/XHTML+xml",
                         "image/png", " text/html"};
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  int disagreements = 0, html = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string address = "https://site.localhost/p";
    const std::size_t parts = 1 + next() % 5;
    for (std::size_t k = 0; k < parts; ++k) address += pieces[next() % std::size(pieces)];
    const Value& type = types[next() % std::size(types)];
    const bool fetched_only = next() % 5 == 0;
    const auto [spelled, called] = both(type, fetched_only ? Value() : Value(address), Value(address));
    if (spelled != called) {
      ++disagreements;
      ADD_FAILURE() << address;
    }
    html += spelled ? 1 : 0;
  }
  EXPECT_EQ(disagreements, 0);
  EXPECT_GT(html, 300);  // the generated rows hold both kinds
  EXPECT_LT(html, 2700);
}

TEST(HtmlPagePredicate, AnAliasQualifiesEveryColumn) {
  const std::string bare = html_page_predicate_sql();
  const std::string aliased = html_page_predicate_sql("u");
  EXPECT_EQ(bare.find("u.content_type"), std::string::npos);
  const auto occurrences = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const char* column : {"content_type", "normalized_url"}) {
    EXPECT_EQ(occurrences(aliased, column), occurrences(aliased, std::string("u.") + column)) << column;
  }
  EXPECT_NE(aliased.find("u.content_type IS NULL"), std::string::npos);
  EXPECT_NE(aliased.find("LOWER(COALESCE(u.normalized_url, u.url, ''))"), std::string::npos);
  EXPECT_EQ(html_page_call_sql("u"), "is_html_page(u.content_type, u.normalized_url, u.url)");
  // 36 extensions, three LIKE tests each, and two for the content type.
  std::size_t likes = 0;
  for (std::size_t at = bare.find(" LIKE "); at != std::string::npos; at = bare.find(" LIKE ", at + 1))
    ++likes;
  EXPECT_EQ(likes, 36u * 3u + 2u);
}

}  // namespace
}  // namespace veldcrawl::commands::results
