// The page-source viewer: display rows, link location, the reply's form, and the fetch against
// the fixture site (redirects, status codes, content types, a body over the source cap).
#include "html_source/page_source.hpp"

#include <gtest/gtest.h>

#include "codecs/json_reader.hpp"
#include "legacy_text.hpp"
#include "site_server.hpp"
#include "utf8_sequences.hpp"

namespace veldcrawl::html_source {
namespace {

using fixtures::Page;
using fixtures::SiteServer;

// Builds a view without a network: status 200, a Content-Type with no charset and no answer from a
// helper, so the encoding comes from the body alone. The requested URL is fixed, while final_url
// can be changed because links resolve against it.
PageSourceView view_of(std::string_view body, std::string final_url = "https://site.localhost/b") {
  const auto url = base::Url::parse("https://site.localhost/b", nullptr).value();
  return build_page_source_view(url, std::move(final_url), 200, std::string("text/html"), body, body.size());
}

// The two fields of a display row that these tests compare. The defaulted equality lets whole
// vectors of rows be compared at once.
struct Row {
  std::string text;
  std::uint64_t line;
  friend bool operator==(const Row&, const Row&) = default;
};
std::vector<Row> rows_of(const PageSourceView& view) {
  std::vector<Row> rows;
  for (const auto& row : view.display_rows) rows.push_back({row.text, row.source_line});
  return rows;
}

TEST(PageSourceRows, TagsLinesAndWidthCutTheSource) {
  struct Case {
    std::string_view name;
    std::string source;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"line breaks", "a\r\nb\rc\nd", {{"a\r\n", 1}, {"b\r", 2}, {"c\n", 3}, {"d", 4}}},
      {"tags", "<p>Hi</p>", {{"<p>", 1}, {"Hi", 1}, {"</p>", 1}}},
      {"script text", "<script>a<b</script>", {{"<script>", 1}, {"a<b", 1}, {"</script>", 1}}},
      {"comment", "<!-- c -->x", {{"<!-- c -->x", 1}}},
      {"width",
       std::string(500, 'w'),
       {{std::string(240, 'w'), 1}, {std::string(240, 'w'), 1}, {std::string(20, 'w'), 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(view_of(c.source)), c.rows) << c.name;

  // Rows count characters, not bytes.
  std::string cyrillic;
  // 241 letters of two bytes each: the first row takes 240 of them, which is 480 bytes, and the
  // last letter gets a second row.
  for (int i = 0; i < 241; ++i) cyrillic += "ж";
  const auto rows = rows_of(view_of(cyrillic));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text.size(), 480u);
}

// White space between tags never makes a row of its own, which would show as an empty line: a
// line break ends the row before it and an indentation begins the row of the tag after it.
TEST(PageSourceRows, WhiteSpaceBetweenTagsJoinsTheRowsBesideIt) {
  struct Case {
    std::string_view name;
    std::string source;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"a line break after each tag",
       "<html>\n<body>\n<p>Hi</p>\n</body>\n</html>\n",
       {{"<html>\n", 1},
        {"<body>\n", 2},
        {"<p>", 3},
        {"Hi", 3},
        {"</p>\n", 3},
        {"</body>\n", 4},
        {"</html>\n", 5}}},
      {"CR LF, a blank line and trailing spaces",
       "<p>x</p>  \r\n\r\n<p>y</p>",
       {{"<p>", 1}, {"x", 1}, {"</p>  \r\n\r\n", 1}, {"<p>", 3}, {"y", 3}, {"</p>", 3}}},
      {"indentation",
       "<ul>\n  <li>a</li>\n\t<li>b</li>\n</ul>",
       {{"<ul>\n", 1},
        {"  <li>", 2},
        {"a", 2},
        {"</li>\n", 2},
        {"\t<li>", 3},
        {"b", 3},
        {"</li>\n", 3},
        {"</ul>", 4}}},
      {"spaces between two tags on one line", "<b>  </b>", {{"<b>", 1}, {"  </b>", 1}}},
      {"white space at the ends", "\n<p>\n  ", {{"\n", 1}, {"<p>\n", 2}, {"  ", 3}}},
      {"spaces after the last tag", "<p>x</p> ", {{"<p>", 1}, {"x", 1}, {"</p> ", 1}}},
      {"white space alone", "  \n ", {{"  \n", 1}, {" ", 2}}},
  };
  for (const Case& c : cases) {
    const PageSourceView view = view_of(c.source);
    EXPECT_EQ(rows_of(view), c.rows) << c.name;
    std::string whole;
    for (const auto& row : view.display_rows) whole += row.text;
    // The rows put together must give the source again, so joining white space to its neighbours
    // neither loses nor doubles a character.
    EXPECT_EQ(whole, c.source) << c.name;
  }

  // A link after an indentation is located on the row that holds its tag.
  PageSourceView view = view_of("<ul>\n  <li>\n    <a href=\"/c\">C</a>\n  </li>\n</ul>\n");
  // The fields of a target are, in order, the resolved URL, whether the link must lack an anchor
  // text, the raw href, and the position among the counted links. An absent value places no
  // condition on the link.
  locate_source_links(view, SourceTarget{"https://site.localhost/c", false, std::nullopt, std::nullopt});
  ASSERT_TRUE(view.target_row.has_value());
  EXPECT_EQ(view.display_rows[*view.target_row].text, "    <a href=\"/c\">");
  EXPECT_EQ(view.target_source_line, 3u);
}

TEST(PageSourceRows, TheCapAndUtf8Repair) {
  const std::string exact(kSourceCap, 'a');
  // A body of exactly the cap is kept whole; truncation starts with the first byte beyond it.
  auto view = view_of(exact);
  EXPECT_FALSE(view.truncated);
  EXPECT_EQ(view.byte_length, kSourceCap);

  std::string over(kSourceCap - 1, 'a');
  over += "\xd0\xb6";  // a two-byte character whose first byte is the last one kept
  view = view_of(over);
  EXPECT_TRUE(view.truncated);
  // The length is that of the whole body, not of the part that is kept.
  EXPECT_EQ(view.byte_length, kSourceCap + 1);
  EXPECT_TRUE(view.source.ends_with("\xef\xbf\xbd"));
  // The lone first byte of the cut character is replaced by the three bytes of U+FFFD. The shown
  // source is thus two bytes longer than the cap, which limits the bytes read and not the decoded
  // text.
  EXPECT_EQ(view.source.size(), kSourceCap - 1 + 3);

  // windows-1251 bytes that nothing names are read in the encoding detected from them.
  view = view_of("\xcc\xe8\xf0");
  EXPECT_EQ(view.source, "\xd0\x9c\xd0\xb8\xd1\x80");
  EXPECT_EQ(view.encoding, "windows-1251");
  EXPECT_EQ(view.encoding_source, "detected");
}

// The source is the page's text as the crawl decodes it, and its rows, lines and links are those
// of that text: a byte-order mark, the Content-Type's charset or a meta element in the first 1024
// bytes decides, and where none does, what the helper answers (the encoding detected from the
// bytes, or named by a meta element met later), or the detection here without an answer.
TEST(PageSourceRows, DecodesAsTheCrawlDoes) {
  const auto url = base::Url::parse("https://site.localhost/b", nullptr).value();
  // "Мир" in windows-1251, KOI8-R and UTF-8.
  const std::string w1251 = "\xcc\xe8\xf0";
  const std::string koi8 = "\xed\xc9\xd2";
  const std::string utf8 = "\xd0\x9c\xd0\xb8\xd1\x80";
  // Long enough to push the meta element after it past the first 1024 bytes, where it no longer
  // counts as an early declaration.
  const std::string script(1200, 'x');
  // Stands for a helper's answer that a later meta element named windows-1251.
  const platform::HtmlEncoding late_1251{"windows-1251", platform::EncodingSource::late_meta};
  const std::string question = "Как зарегистрироваться на форуме и подтвердить адрес электронной почты?";
  // Turns the UTF-8 sentence into windows-1251 bytes, so the expected source is simply the
  // sentence itself.
  const std::string question_1251 = legacy_text::encoded(question, "windows-1251");
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> content_type;
    // The helper's answer. Without a value there was none and the view detects for itself; a
    // default-constructed one means that the helper found nothing, which gives UTF-8 with the
    // source "default".
    std::optional<platform::HtmlEncoding> undeclared;
    std::string encoding;
    std::string source;
    std::string expected;
  };
  // The cases set the sources of the encoding against each other: the Content-Type wins over a
  // late meta element, and a byte-order mark wins over the Content-Type. The mark is taken off the
  // shown source, and a meta element stays in it as written, even though the text is now UTF-8.
  const Case cases[] = {
      {"meta", "<meta charset=windows-1251>\n<p>" + w1251 + "</p>\n<a href=/x>" + w1251 + "</a>", "text/html",
       std::nullopt, "windows-1251", "meta",
       "<meta charset=windows-1251>\n<p>" + utf8 + "</p>\n<a href=/x>" + utf8 + "</a>"},
      {"header", "<p>" + koi8 + "</p>\n\n<a href=/x>" + koi8 + "</a>", "text/html; charset=koi8-r",
       std::nullopt, "KOI8-R", "header", "<p>" + utf8 + "</p>\n\n<a href=/x>" + utf8 + "</a>"},
      {"header over a late meta", "<p>" + koi8 + "</p>\n<a href=/x>x</a>", "text/html; charset=koi8-r",
       late_1251, "KOI8-R", "header", "<p>" + utf8 + "</p>\n<a href=/x>x</a>"},
      {"byte-order mark", "\xef\xbb\xbf<p>" + utf8 + "</p>\n<a href=/x>x</a>", "text/html; charset=koi8-r",
       std::nullopt, "UTF-8", "byteOrderMark", "<p>" + utf8 + "</p>\n<a href=/x>x</a>"},
      {"late meta",
       "<script>" + script + "</script>\n<meta charset=windows-1251><p>" + w1251 + "</p>\n<a href=/x>x</a>",
       "text/html", late_1251, "windows-1251", "lateMeta",
       "<script>" + script + "</script>\n<meta charset=windows-1251><p>" + utf8 + "</p>\n<a href=/x>x</a>"},
      {"a late meta naming UTF-8", "<p>" + utf8 + "</p>\n<a href=/x>x</a>", std::nullopt,
       platform::HtmlEncoding{"UTF-8", platform::EncodingSource::late_meta}, "UTF-8", "lateMeta",
       "<p>" + utf8 + "</p>\n<a href=/x>x</a>"},
      {"UTF-8 that names nothing", "<p>" + utf8 + "</p>\n<a href=/x>x</a>", "text/html",
       platform::HtmlEncoding{}, "UTF-8", "default", "<p>" + utf8 + "</p>\n<a href=/x>x</a>"},
      {"detected by the helper", "<p>" + w1251 + "</p>\n<a href=/x>x</a>", "text/html",
       platform::HtmlEncoding{"windows-1251", platform::EncodingSource::detected}, "windows-1251", "detected",
       "<p>" + utf8 + "</p>\n<a href=/x>x</a>"},
      {"detected here without the helper's answer", "<p>" + question_1251 + "</p>\n<a href=/x>x</a>",
       "text/html", std::nullopt, "windows-1251", "detected", "<p>" + question + "</p>\n<a href=/x>x</a>"},
  };
  for (const Case& c : cases) {
    PageSourceView view = build_page_source_view(url, "https://site.localhost/b", 200, c.content_type, c.body,
                                                 c.body.size(), c.undeclared);
    EXPECT_EQ(view.source, c.expected) << c.name;
    EXPECT_EQ(view.encoding, c.encoding) << c.name;
    EXPECT_EQ(view.encoding_source, c.source) << c.name;
    // Counts the bytes as received, so a removed byte-order mark is included and the two-byte
    // letters of the decoded text are not.
    EXPECT_EQ(view.byte_length, c.body.size()) << c.name;
    locate_source_links(view, {"https://site.localhost/x", false, std::nullopt, std::nullopt});
    ASSERT_TRUE(view.target_row) << c.name;
    // "<a href=/x>" is 11 characters long, and the tag has to be a row of its own.
    EXPECT_EQ(view.display_rows[*view.target_row].text, view.source.substr(view.source.find("<a "), 11))
        << c.name;
    // In each case the link stands on the last line, so its line is the number of line feeds
    // before it plus one. A new case with a line break after the link would break this sum.
    EXPECT_EQ(view.target_source_line, std::count(c.expected.begin(), c.expected.end(), '\n') + 1u) << c.name;
  }
}

// Without a helper's answer the view detects the encoding itself, with the hints the crawl's parse
// has: the response's Content-Language and the final URL's host decide where the bytes of a short
// page say too little.
TEST(PageSourceView, DetectsWithTheHintsOfTheResponseWithoutAHelpersAnswer) {
  const base::Url url = *base::Url::parse("https://site.localhost/b", nullptr);
  // Apart from the three characters of the title the page is plain ASCII, which leaves the
  // detection very few bytes to judge by.
  const std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>ご予約</title>\n<link rel=\"stylesheet\" "
      "href=\"/assets/site.css\">\n</head>\n<body>\n<header><a "
      "href=\"/\"><img src=\"/assets/logo.png\" alt=\"\"></a></header>\n<main>\n<p><a "
      "href=\"/x\">&gt;&gt;</a></p>\n"
      "</main>\n<footer><a href=\"/privacy\">*</a> <a "
      "href=\"/sitemap.xml\">xml</a></footer>\n</body>\n</html>\n";
  const std::string body = legacy_text::encoded(page, "Shift_JIS");
  struct Case {
    const char* name;
    platform::EncodingHints hints;
  };
  // Each case sets a single hint, to show that either the language or the host is enough by
  // itself.
  for (const Case& c : {Case{"served as Japanese", {.content_language = "ja"}},
                        Case{"from a Japanese host", {.host = "shop.example.jp"}}}) {
    const PageSourceView view = build_page_source_view(url, "https://shop.example.jp/b", 200, "text/html",
                                                       body, body.size(), std::nullopt, c.hints);
    EXPECT_EQ(view.source, page) << c.name;
    EXPECT_EQ(view.encoding, "Shift_JIS") << c.name;
    EXPECT_EQ(view.encoding_source, "detected") << c.name;
  }
  // Without them the same bytes read otherwise.
  const PageSourceView bare =
      build_page_source_view(url, "https://site.localhost/b", 200, "text/html", body, body.size());
  // Which wrong encoding is picked does not matter here. The check proves that the hints made the
  // difference above, and that the page is not simply recognised from its bytes.
  EXPECT_NE(bare.source, page);
}

// A page served as UTF-8 is shown as the Encoding Standard's decoder reads it (only ill-formed
// bytes are U+FFFD), and a link whose href holds a control or a noncharacter is located by the href
// as the crawl's parse read it: the same characters.
TEST(PageSourceView, ShowsAndLocatesThePagesCharactersAsTheCrawlReadsThem) {
  const auto url = base::Url::parse("https://site.localhost/b", nullptr).value();
  // Puts the same sequence into a text, an href and a link text. Called with the raw bytes it
  // gives the body, and called with what they read as it gives the source expected from that body.
  const auto page = [](std::string_view x) {
    const std::string s(x);
    return "<p>a" + s + "b</p>\n<a href=\"/x/a" + s + "b\">a" + s + "b</a>\n<a href=\"/y\">y</a>";
  };
  for (const test::Utf8Sequence& sequence : test::kUtf8Sequences) {
    // Names the sequence in the output of a failure, since the loop runs the same checks for each
    // one.
    SCOPED_TRACE(sequence.what);
    const std::string body = page(sequence.bytes);
    PageSourceView view = build_page_source_view(url, "https://site.localhost/b", 200,
                                                 std::string("text/html; charset=utf-8"), body, body.size());
    EXPECT_EQ(view.source, page(sequence.reads));
    std::string rows;
    for (const auto& row : view.display_rows) rows += row.text;
    EXPECT_EQ(rows, view.source);
    // The URL is left empty and the link is looked up by its raw href, written with the decoded
    // characters. A match therefore needs the view and the target to agree on how each byte reads.
    const SourceTarget target{"", false, "/x/a" + std::string(sequence.reads) + "b", std::nullopt};
    locate_source_links(view, target);
    ASSERT_TRUE(view.target_row);
    EXPECT_TRUE(view.display_rows[*view.target_row].text.starts_with("<a href=\"/x/a"));
    // Holds as long as no sequence in the table contains a line break, which would push the link
    // further down.
    EXPECT_EQ(view.target_source_line, 2u);
    // A fresh view, because locating writes its result into the view and the row found above would
    // hide a helper that finds nothing.
    PageSourceView in_helper = build_page_source_view(
        url, "https://site.localhost/b", 200, std::string("text/html; charset=utf-8"), body, body.size());
    locate_source_links_in_helper(in_helper, target, parse_pool::HelperPool::shared());
    EXPECT_EQ(in_helper.target_row, view.target_row);
  }
}

TEST(PageSourceLinks, LocatesExactlyOneMatchingLink) {
  struct Case {
    std::string_view name;
    std::string source;
    SourceTarget target;
    // The expected index into display_rows, counted from zero; without a value the link must not
    // be located.
    std::optional<std::uint64_t> row;
    // The expected line of the source, counted from one, present exactly when the row is.
    std::optional<std::uint64_t> line;
  };
  // The same URL twice: without an index the choice would be a guess, so nothing is located, and
  // index 1 picks the second link.
  const std::string two_links = "<p>\n<a href=\"/a\">one</a>\n<a href=\"/a\">two</a>\n</p>";
  // The index counts from zero and skips the hrefs "#", "javascript:..." and "", so "/d" after
  // those three has index 0 and, with three rows for each link, row 9. The check for javascript is
  // case-sensitive: "JavaScript:x" counts and moves "/d" to index 1. Links in comments, scripts
  // and templates are not links of the page. With a base of "/" the href "#top" leads to another
  // page than /b, so it counts as well. A raw href is compared with its spaces, and an image
  // inside a link rules out a missing anchor.
  const Case cases[] = {
      {"resolved against the final URL, fragment dropped",
       "<a href=\"/a#top\">x</a>",
       {"https://site.localhost/a", false, std::nullopt, std::nullopt},
       0,
       1},
      {"two links without an index",
       two_links,
       {"https://site.localhost/a", false, std::nullopt, std::nullopt},
       std::nullopt,
       std::nullopt},
      {"two links, the second by index",
       two_links,
       {"https://site.localhost/a", false, std::nullopt, 1},
       4,  // "<p>\n", "<a href>", "one", "</a>\n", then the second "<a href>"
       3},
      {"raw href must match untrimmed",
       "<a href=\"  /x  \">x</a>",
       {"", false, "/x", std::nullopt},
       std::nullopt,
       std::nullopt},
      {"raw href with its spaces", "<a href=\"  /x  \">x</a>", {"", false, "  /x  ", std::nullopt}, 0, 1},
      {"uncounted hrefs before",
       "<a href=\"#\">a</a><a href=\"javascript:void(0)\">b</a><a href=\"\">c</a><a href=\"/d\">d</a>",
       {"https://site.localhost/d", false, std::nullopt, 0},
       9,
       1},
      {"mixed-case javascript is counted",
       "<a href=\"JavaScript:x\">a</a><a href=\"/d\">d</a>",
       {"https://site.localhost/d", false, std::nullopt, 1},
       3,
       1},
      {"inside a comment",
       "<!-- <a href=\"/a\">x</a> -->",
       {"https://site.localhost/a", false, std::nullopt, std::nullopt},
       std::nullopt,
       std::nullopt},
      {"inside a script",
       "<script>'<a href=\"/a\">x</a>'</script>",
       {"https://site.localhost/a", false, std::nullopt, std::nullopt},
       std::nullopt,
       std::nullopt},
      {"inside a template: not the page's link, not counted",
       "<template><a href=\"/a\">t</a></template>\n<a href=\"/a\">x</a>",
       {"https://site.localhost/a", false, std::nullopt, 0},
       5,
       2},
      {"resolved against the document's base URL",
       "<base href=\"/dir/sub/\">\n<a href=\"x\">x</a>",
       {"https://site.localhost/dir/sub/x", false, std::nullopt, std::nullopt},
       1,  // "<base href>\n", then "<a href>"
       2},
      {"under a base naming another page a fragment is a link to that page",
       "<base href=\"/\">\n<a href=\"#top\">t</a><a href=\"/d\">d</a>",
       {"https://site.localhost/", false, std::nullopt, 0},
       1,
       2},
      {"under a base naming another page a fragment link is counted",
       "<base href=\"/\">\n<a href=\"#top\">t</a><a href=\"/d\">d</a>",
       {"https://site.localhost/d", false, std::nullopt, 1},
       4,
       2},
      {"a base inside a template is not the document's",
       "<template><base href=\"/dir/sub/\"></template><a href=\"x\">x</a>",
       {"https://site.localhost/x", false, std::nullopt, std::nullopt},
       3,
       1},
      {"missing anchor: an image child never matches",
       "<a href=\"/a\"><img src=\"i.png\"></a>",
       {"https://site.localhost/a", true, std::nullopt, std::nullopt},
       std::nullopt,
       std::nullopt},
      {"missing anchor: only spaces",
       "<a href=\"/a\">   </a>",
       {"https://site.localhost/a", true, std::nullopt, std::nullopt},
       0,
       1},
  };
  for (const Case& c : cases) {
    auto view = view_of(c.source);
    locate_source_links(view, c.target);
    EXPECT_EQ(view.target_row, c.row) << c.name;
    EXPECT_EQ(view.target_source_line, c.line) << c.name;
    // The viewer locates the link in a helper process: the same row and line come back.
    auto in_helper = view_of(c.source);
    locate_source_links_in_helper(in_helper, c.target, parse_pool::HelperPool::shared());
    EXPECT_EQ(in_helper.target_row, c.row) << c.name;
    EXPECT_EQ(in_helper.target_source_line, c.line) << c.name;
  }
  // With a final URL that cannot be parsed there is nothing to resolve "/a" against, so the target
  // stays absent instead of failing the view.
  auto unparsable = view_of("<a href=\"/a\">x</a>", "not a url");
  locate_source_links(unparsable, {"https://site.localhost/a", false, std::nullopt, std::nullopt});
  EXPECT_EQ(unparsable.target_row, std::nullopt);
}

// A link followed by 100,000 nested elements: each link's fragment is read within the parser's
// bounds, so the link is located on its line, in process and in a helper under its CPU limit.
TEST(PageSourceLinks, ALinkBeforeDeeplyNestedElementsIsLocated) {
  // The link is left open, so the 100,000 elements added below all end up nested inside it.
  std::string source = "<p>intro</p>\n<a href=/x>x";
  // Each "<div>" adds 5 bytes; reserving the 500,000 at once avoids repeated copying as the string
  // grows.
  source.reserve(source.size() + 100000 * 5);
  for (int i = 0; i < 100000; ++i) source += "<div>";
  const SourceTarget target{"https://site.localhost/x", false, std::nullopt, std::nullopt};

  auto view = view_of(source);
  locate_source_links(view, target);
  ASSERT_TRUE(view.target_row.has_value());
  EXPECT_EQ(view.display_rows[*view.target_row].text, "<a href=/x>");
  EXPECT_EQ(view.target_source_line, 2u);

  // Built anew, so that the row compared below comes from the helper and not from the search in
  // process.
  auto in_helper = view_of(source);
  locate_source_links_in_helper(in_helper, target, parse_pool::HelperPool::shared());
  EXPECT_EQ(in_helper.target_row, view.target_row);
  EXPECT_EQ(in_helper.target_source_line, 2u);
}

TEST(PageSourceReply, KeysInTheirOrder) {
  auto view = view_of("<a href=\"/a\">x</a>");
  locate_source_links(view, {"https://site.localhost/a", false, std::nullopt, std::nullopt});
  const std::string reply = write_page_source_view(view);
  const auto json = codecs::read_json(reply).value();
  std::vector<std::string> keys;
  // Depends on read_json keeping the keys in the order of the text. A parser that sorted them
  // would put "byteLength" first and the comparison would fail.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "finalUrl", "statusCode", "contentType", "source",
                                            "targetRow", "targetSourceLine", "displayRows", "byteLength",
                                            "truncated", "encoding", "encodingSource"}));
  // Rows are numbered from zero, while the source lines below start at one.
  EXPECT_EQ(json["targetRow"], 0);
  EXPECT_EQ(json["displayRows"][0]["text"], "<a href=\"/a\">");
  EXPECT_EQ(json["displayRows"][0]["sourceLine"], 1);
  EXPECT_EQ(json["contentType"], "text/html");
  EXPECT_EQ(json["truncated"], false);
  EXPECT_EQ(json["encoding"], "UTF-8");
  // The body is plain ASCII and nothing names an encoding, so the reply reports the default and
  // not a detection.
  EXPECT_EQ(json["encodingSource"], "default");
}

TEST(GetPageSource, RefusesWhatItCannotFetch) {
  struct Case {
    std::string_view url;
    std::string_view error;
  };
  // The first three do not parse, and the parser's message follows the prefix; 70000 is above the
  // highest port, 65535. The last two are valid URLs and are refused for their scheme, so a local
  // file cannot be opened through the viewer.
  const Case cases[] = {
      {"example.com/x", "Invalid URL: relative URL without a base"},
      {"http://", "Invalid URL: empty host"},
      {"http://site.localhost:70000/", "Invalid URL: invalid port number"},
      {"ftp://site.localhost/x", "Source code can be loaded only for HTTP or HTTPS URLs."},
      {"file:///etc/hostname", "Source code can be loaded only for HTTP or HTTPS URLs."},
  };
  for (const Case& c : cases) {
    auto result = get_page_source(c.url, std::nullopt);
    // Fatal, because the error is read on the next line and a successful result has none.
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), c.error) << c.url;
  }
}

// Each test gets its own running server, so the recorded requests of one do not show up in
// another.
class GetPageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("site.localhost", "/", Page::html("<p>home</p>"));
    server_.route("site.localhost", "/r1", Page::redirect(301, "/r2"));
    // The second hop ends at /dir/b, in another folder than the start. Its link "a" therefore
    // means /dir/a when resolved against the final URL, but would mean /a against /r1.
    server_.route("site.localhost", "/r2", Page::redirect(302, "/dir/b"));
    server_.route("site.localhost", "/dir/b", Page::html("<a href=\"a\">x</a>"));
    Page missing = Page::html("<h1>gone</h1>");
    missing.status = 404;
    server_.route("site.localhost", "/missing", missing);
    Page untyped;
    untyped.content_type = "";
    server_.route("site.localhost", "/untyped", untyped);
    Page odd = Page::html("x");
    // The charset holds bytes outside ASCII, which makes the header value unreadable as text.
    odd.content_type = "text/html; charset=\xc3\xa9";
    server_.route("site.localhost", "/odd-type", odd);
    // 6,000,000 bytes, more than kSourceCap; raising the cap above this would empty the test of
    // its meaning.
    server_.route("site.localhost", "/big", Page::text(std::string(6000000, 'b'), "text/html"));
    server_.route("site.localhost", "/loop", Page::redirect(302, "/loop"));
    ASSERT_TRUE(server_.start());
  }
  std::string url(std::string_view target) { return server_.url("site.localhost", target); }
  SiteServer server_;
};

TEST_F(GetPageSourceTest, FetchesWithItsOwnClient) {
  auto home =
      get_page_source("  HTTP://SITE.LOCALHOST:" + std::to_string(server_.port()) + "  ", std::nullopt);
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->url, url("/"));
  EXPECT_EQ(home->source, "<p>home</p>");
  EXPECT_EQ(home->status_code, 200);
  EXPECT_EQ(home->content_type, "text/html; charset=utf-8");
  // Looks at the latest request the server recorded for this path, to show that the viewer
  // announces itself by its own name.
  EXPECT_EQ(server_.requests_to("site.localhost", "/").back().header("User-Agent"),
            "Veldcrawl Source Viewer");

  auto missing = get_page_source(url("/missing"), std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  // A status of 404 is a result and not an error: the page that came with it is shown like any
  // other.
  EXPECT_EQ(missing->status_code, 404);
  EXPECT_EQ(missing->source, "<h1>gone</h1>");

  // An empty Content-Type and an unreadable one both count as absent, and neither stops the view.
  EXPECT_EQ(get_page_source(url("/untyped"), std::nullopt).value().content_type, std::nullopt);
  EXPECT_EQ(get_page_source(url("/odd-type"), std::nullopt).value().content_type, std::nullopt);
}

TEST_F(GetPageSourceTest, RedirectsAreFollowedAndTargetsResolveAgainstTheFinalUrl) {
  auto result = get_page_source(url("/r1"), SourceTarget{url("/dir/a"), false, std::nullopt, std::nullopt});
  ASSERT_TRUE(result) << result.error();
  // The address asked for and the one reached are reported separately; links are resolved against
  // the second.
  EXPECT_EQ(result->url, url("/r1"));
  EXPECT_EQ(result->final_url, url("/dir/b"));
  EXPECT_EQ(result->target_row, 0u);
  EXPECT_EQ(result->target_source_line, 1u);

  auto loop = get_page_source(url("/loop"), std::nullopt);
  ASSERT_FALSE(loop);
  // Just the beginning is compared, since the URL that follows contains the server's port.
  EXPECT_TRUE(loop.error().starts_with("error following redirect for url (")) << loop.error();
}

TEST_F(GetPageSourceTest, ABodyOverTheCapIsCountedWhole) {
  auto result = get_page_source(url("/big"), std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->byte_length, 6000000u);
  EXPECT_TRUE(result->truncated);
  // The body is made of one-byte letters, so the cut cannot split a character and the source is
  // exactly as long as the cap.
  EXPECT_EQ(result->source.size(), kSourceCap);
}

// The page's HTML is read in a helper under its CPU limit: a page that makes the helper spin gives
// its view without the target once the limit ends the helper, and the next view locates again.
TEST_F(GetPageSourceTest, AHelperPastItsLimitLeavesTheTargetAbsent) {
  // Routes can be added while the server runs. The comment in the page is the signal that makes
  // the helper spin.
  server_.route("site.localhost", "/spin", Page::html("<a href=\"/a\">x</a><!-- fake-helper:spin -->"));
  parse_pool::HelperPoolOptions helper_options;
  // One helper in a pool of the test's own: the count of started helpers stays predictable, and
  // the short limit does not touch the shared pool.
  helper_options.max_helpers = 1;
  helper_options.limits.cpu = std::chrono::milliseconds(500);
  parse_pool::HelperPool helpers(helper_options);
  PageSourceOptions options;
  // The options hold a pointer, so the pool has to outlive both fetches below.
  options.helpers = &helpers;
  const SourceTarget target{url("/a"), false, std::nullopt, std::nullopt};

  auto spun = get_page_source(url("/spin"), target, options);
  // Losing the helper costs the target alone; the fetch succeeds and the source is complete.
  ASSERT_TRUE(spun) << spun.error();
  EXPECT_EQ(spun->target_row, std::nullopt);
  EXPECT_EQ(spun->target_source_line, std::nullopt);
  EXPECT_EQ(spun->source, "<a href=\"/a\">x</a><!-- fake-helper:spin -->");
  // The ended helper must be gone from the pool, or it would occupy the single place the next view
  // needs.
  EXPECT_TRUE(helpers.helper_pids().empty());

  auto located =
      get_page_source(url("/dir/b"), SourceTarget{url("/dir/a"), false, std::nullopt, std::nullopt}, options);
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(located->target_row, 0u);
  // The first helper was ended at its limit and the second replaced it. A count of 1 would mean
  // that the spinning one had been used again.
  EXPECT_EQ(helpers.helpers_started(), 2u);
}

TEST(GetPageSourceTimeout, AServerThatNeverAnswers) {
  SiteServer server;
  Page hang;
  // The server takes the request and sends nothing back, so the client's own time limit has to end
  // the wait.
  hang.never_answers = true;
  server.route("site.localhost", "/", hang);
  ASSERT_TRUE(server.start());
  // The first field of the options is the time limit, set to half a second to keep the test short.
  auto result = get_page_source(server.url("site.localhost", "/"), std::nullopt,
                                PageSourceOptions{std::chrono::milliseconds(500)});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("error sending request for url (")) << result.error();
}

}  // namespace
}  // namespace veldcrawl::html_source
