/*
 * Checks how structured data and alternate-language links are read out of a page's HTML. Table
 * rows of small HTML strings go through helpers that parse the text, build a page context around a
 * constant URL and hand back the extractor's result as one comparable value. The tests further
 * down call the token splitter, the type walker, the block parser and the single-element functions
 * directly, without a page context. Expected type lists are in byte-wise order, whatever order the
 * input names them in.
 */
#include "parser/structured_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "codecs/json_reader.hpp"
#include "parser/html_document.hpp"
#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"
#include "parser/selector.hpp"

namespace veldcrawl::parser {
namespace {

const std::optional<std::string> kNone = std::nullopt;

// The eight structured-data fields of a page, compared as one value.
struct Summary {
  // Broken and blank blocks are counted here too, so the next two numbers are parts of this one. A
  // single blank script gives 1 block, 1 parse error and 1 empty block.
  std::uint64_t jsonld_count = 0;
  std::uint64_t jsonld_parse_errors = 0;
  std::uint64_t jsonld_empty_blocks = 0;
  // Absent, not an empty string, when no type was found; otherwise the names joined with ", ".
  std::optional<std::string> jsonld_types{};
  // An element counts once if it has itemscope, itemtype or both, so this can exceed the number of
  // types listed.
  std::uint64_t microdata_count = 0;
  std::optional<std::string> microdata_types{};
  // Counted by element, not by attribute: one with both property and typeof adds 1.
  std::uint64_t rdfa_count = 0;
  std::optional<std::string> rdfa_types{};

  // A field added to the struct joins the comparison by itself, but the printer below and the
  // return statement of summarize() have to be extended by hand.
  friend bool operator==(const Summary&, const Summary&) = default;
  // GoogleTest finds this operator by argument-dependent lookup and prints both sides of a failed
  // comparison with it.
  friend std::ostream& operator<<(std::ostream& out, const Summary& s) {
    // The quotes keep a present but empty text ("") apart from an absent one (none).
    const auto text = [](const std::optional<std::string>& v) {
      return v ? "\"" + *v + "\"" : std::string("none");
    };
    // The three JSON-LD numbers are blocks, parse errors and empty blocks. One good block of type
    // A prints as {jsonld 1/0/0 "A", microdata 0 none, rdfa 0 none}.
    return out << "{jsonld " << s.jsonld_count << "/" << s.jsonld_parse_errors << "/" << s.jsonld_empty_blocks
               << " " << text(s.jsonld_types) << ", microdata " << s.microdata_count << " "
               << text(s.microdata_types) << ", rdfa " << s.rdfa_count << " " << text(s.rdfa_types) << "}";
  }
};

Summary summarize(std::string_view html, const DataLayers& layers = DataLayers::all()) {
  const HtmlDocument doc = HtmlDocument::parse(html);
  const base::Url url = *base::Url::parse("https://site.example/dir/page");
  // The context is built from the document and the URL, so both are declared before it and are
  // destroyed after it.
  const PageContext ctx(doc, html, url, "site.example", CrawlScope::host_with_www, layers);
  ParsedPage page;
  summarize_structured_data(ctx, page);
  // These values are matched to the members of Summary by position. Several neighbours have the
  // same type, so a swapped pair would still compile and give misleading results.
  return {page.jsonld_count,    page.jsonld_parse_errors, page.jsonld_empty_blocks, page.jsonld_types,
          page.microdata_count, page.microdata_types,     page.rdfa_count,          page.rdfa_types};
}

std::vector<ParsedHreflang> hreflang_links(std::string_view html,
                                           const DataLayers& layers = DataLayers::all()) {
  const HtmlDocument doc = HtmlDocument::parse(html);
  const base::Url url = *base::Url::parse("https://site.example/dir/page");
  const PageContext ctx(doc, html, url, "site.example", CrawlScope::host_with_www, layers);
  return extract_hreflang_links(ctx);
}

// The body goes in unescaped, so a closing script tag inside it would end the block early.
std::string ld(std::string_view body) {
  return "<script type=\"application/ld+json\">" + std::string(body) + "</script>";
}

// A depth of 2 gives [[]]. This is valid JSON from depth 1 up, so the nesting limit is the one
// reason left for a deeper text to be refused.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// --- JSON-LD counts and types ---------------------------------------------------------------------

struct SummaryCase {
  std::string_view what;
  // Owns its text because ld() returns temporaries, which a view would outlive. The description
  // above can be a view, since the rows give it string literals.
  std::string html;
  // Rows name just the fields that differ from the defaults, so each row also asserts that the
  // remaining counts are 0 and the remaining type texts are absent.
  Summary expected;
};

// Types from all the blocks of a page merge into one set. A in the first block with A and B in the
// second gives "A, B", and a block that fails to parse still raises the count but adds no types.
TEST(StructuredDataSummary, JsonLdBlocksAreCountedJudgedAndTyped) {
  const SummaryCase cases[] = {
      {"top-level type and @graph with a nested member type",
       ld(R"({"@type":"A"})") +
           ld(R"({"@context":"https://schema.org","@graph":[{"@type":"B","author":{"@type":"C"}}]})"),
       {.jsonld_count = 2, .jsonld_types = "A, B, C"}},
      {"a type named twice across blocks is listed once",
       ld(R"({"@type":"A"})") + ld(R"([{"@type":"A"},{"@type":"B"}])"),
       {.jsonld_count = 2, .jsonld_types = "A, B"}},
      {"array of types, one padded",
       ld(R"({"@type":["  Product ","Offer"]})"),
       {.jsonld_count = 1, .jsonld_types = "Offer, Product"}},
      {"nested arrays of type texts",
       ld(R"({"@type":[["X",["Y"]],"  "]})"),
       {.jsonld_count = 1, .jsonld_types = "X, Y"}},
      {"numbers, booleans and null add nothing", ld(R"({"@type":[1,true,null,""]})"), {.jsonld_count = 1}},
      {"an object as @type adds nothing itself, but its own @type is found as a member",
       ld(R"({"@type":{"name":"N","@type":"Inner"}})"),
       {.jsonld_count = 1, .jsonld_types = "Inner"}},
      {"prefixed, bare and full URL names are different",
       ld(R"([{"@type":"Person"},{"@type":"schema:Person"},{"@type":"https://schema.org/Person"}])"),
       {.jsonld_count = 1, .jsonld_types = "Person, https://schema.org/Person, schema:Person"}},
      {"byte-wise order puts capitals first",
       ld(R"({"@type":["zeta","Alpha","beta","Zulu"]})"),
       {.jsonld_count = 1, .jsonld_types = "Alpha, Zulu, beta, zeta"}},
      {"a scalar @graph adds nothing", ld(R"({"@graph":"B"})"), {.jsonld_count = 1}},
      {"a duplicate key keeps its last value",
       ld(R"({"@type":"First","@type":"Last"})"),
       {.jsonld_count = 1, .jsonld_types = "Last"}},
      {"trailing comma", ld(R"({"@type":"A",})"), {.jsonld_count = 1, .jsonld_parse_errors = 1}},
      {"two values one after the other",
       ld(R"({"@type":"A"} {"@type":"B"})"),
       {.jsonld_count = 1, .jsonld_parse_errors = 1}},
      {"white space around the value is allowed",
       ld("\n\t {\"@type\":\"A\"} \r\n"),
       {.jsonld_count = 1, .jsonld_types = "A"}},
      {"blank block is an error and an empty block",
       ld(" \n\t "),
       {.jsonld_count = 1, .jsonld_parse_errors = 1, .jsonld_empty_blocks = 1}},
      {"script with no text is blank",
       ld(""),
       {.jsonld_count = 1, .jsonld_parse_errors = 1, .jsonld_empty_blocks = 1}},
      {"types of a broken block are not kept",
       ld(R"({"@type":"Lost")") + ld(R"({"@type":"Kept"})"),
       {.jsonld_count = 2, .jsonld_parse_errors = 1, .jsonld_types = "Kept"}},
      {"type value in capitals still matches",
       "<script type=\"Application/LD+JSON\">{\"@type\":\"A\"}</script>",
       {.jsonld_count = 1, .jsonld_types = "A"}},
      {"padded type value does not match here",
       "<script type=\" application/ld+json \">{\"@type\":\"A\"}</script>",
       {}},
      {"other scripts are not JSON-LD",
       "<script>{\"@type\":\"A\"}</script><script type=\"application/json\">{}</script>",
       {}},
      {"127 nested levels parse", ld(nested_arrays(127)), {.jsonld_count = 1}},
      {"128 nested levels are refused",
       ld(nested_arrays(128)),
       {.jsonld_count = 1, .jsonld_parse_errors = 1}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the description
  // tells which row it was.
  for (const SummaryCase& c : cases) EXPECT_EQ(summarize(c.html), c.expected) << c.what;
}

TEST(StructuredDataSummary, ElementTestAgreesWithTheJsonLdSelector) {
  const std::string html =
      R"(<script type="application/ld+json"></script><script type="APPLICATION/ld+JSON"></script>)"
      R"(<script type=" application/ld+json"></script><script type="application/ld+json;x"></script>)"
      R"(<script></script><div type="application/ld+json"></div><svg><script type="application/ld+json"></script></svg>)";
  const HtmlDocument doc = HtmlDocument::parse(html);
  // Written in lower case without a case flag, yet expected to match APPLICATION/ld+JSON as well,
  // since selectors compare the type attribute of HTML elements without regard to case.
  const std::optional<Selector> selector = Selector::parse(R"(script[type="application/ld+json"])");
  ASSERT_TRUE(selector);
  std::vector<bool> by_test;
  std::vector<bool> by_selector;
  for (std::uint32_t i = 0; i < doc.size(); ++i) {
    // The div stays in, to show that the right type on another element is rejected. Other nodes
    // are skipped, so both lists hold seven answers in document order.
    if (doc.name(i) != "script" && doc.name(i) != "div") continue;
    by_test.push_back(is_jsonld_script_for_selector(doc, i));
    by_selector.push_back(selector->matches(doc, i));
  }
  // In order: plain, capitals, padded, with a parameter, no type, div, and the script inside svg,
  // which counts as well.
  EXPECT_EQ(by_test, (std::vector<bool>{true, true, false, false, false, false, true}));
  // Agreement alone would also hold if both were wrong in the same way, hence the literal list
  // above.
  EXPECT_EQ(by_test, by_selector);
}

// --- microdata and RDFa ---------------------------------------------------------------------------

TEST(StructuredDataSummary, MicrodataAndRdfaAreCountedWithTheirTypeTokens) {
  // In the first row the itemtype splits into two tokens, the slash after Product is dropped, and
  // Offer sorts first; the bare itemscope brings the count to 2. The row with 4 RDFa elements has
  // one each for the dc:title meta, vocab, typeof and the span's property. A social meta is
  // skipped as a whole, so its typeof adds neither a count nor a type.
  const SummaryCase cases[] = {
      {"two itemtype URLs, the first with a trailing slash; itemscope alone counts without a type",
       R"(<div itemscope itemtype="https://schema.org/Product/ https://schema.org/Offer"></div><div itemscope></div>)",
       {.microdata_count = 2, .microdata_types = "https://schema.org/Offer, https://schema.org/Product"}},
      {"the same URL with and without its slashes is one type",
       R"(<div itemtype="https://schema.org/Thing//"></div><span itemtype="https://schema.org/Thing"></span>)",
       {.microdata_count = 2, .microdata_types = "https://schema.org/Thing"}},
      {"blank itemtype counts and adds nothing", R"(<div itemtype=" / "></div>)", {.microdata_count = 1}},
      {"social meta properties are not RDFa, whatever their case and padding",
       R"(<meta property="og:title" content="x"><meta property="  Twitter:card" content="x">)"
       R"(<meta property="article:author" content="x"><meta property="product:price" content="x">)",
       {}},
      {"other vocabularies, vocab and typeof count",
       R"(<meta property="dc:title" content="x"><div vocab="https://schema.org/"></div>)"
       R"(<div typeof="Person schema:Agent/"><span property="name">N</span></div>)",
       {.rdfa_count = 4, .rdfa_types = "Person, schema:Agent"}},
      {"a social property on a non-meta element is RDFa",
       R"(<span property="og:title">x</span>)",
       {.rdfa_count = 1}},
      {"a meta with a blank property and typeof counts",
       R"(<meta property=" " typeof="T">)",
       {.rdfa_count = 1, .rdfa_types = "T"}},
      {"a social meta is passed over even with typeof", R"(<meta property="og:type" typeof="Hidden">)", {}},
      {"no annotations: every type text absent", "<p>plain</p>", {}},
  };
  for (const SummaryCase& c : cases) EXPECT_EQ(summarize(c.html), c.expected) << c.what;
}

TEST(StructuredDataSummary, LayerOffLeavesEveryFieldAtItsDefault) {
  DataLayers layers = DataLayers::all();
  layers.structured_data = false;
  const std::string html = ld(R"({"@type":"A"})") + ld(" ") +
                           R"(<div itemscope itemtype="https://schema.org/X"></div><div typeof="T"></div>)";
  // With the layer off even the counts stay 0, though the page has two JSON-LD blocks.
  EXPECT_EQ(summarize(html, layers), Summary{});
  // The same page with the layer on fills all eight fields, which shows that the empty result
  // above comes from the switch and not from the page.
  EXPECT_EQ(summarize(html), (Summary{.jsonld_count = 2,
                                      .jsonld_parse_errors = 1,
                                      .jsonld_empty_blocks = 1,
                                      .jsonld_types = "A",
                                      .microdata_count = 1,
                                      .microdata_types = "https://schema.org/X",
                                      .rdfa_count = 1,
                                      .rdfa_types = "T"}));
}

// --- the type helpers -----------------------------------------------------------------------------

TEST(TypeTokens, SplitAtAsciiSpaceTrimAndDropTrailingSlashes) {
  struct Case {
    std::string_view text;
    // Given in the set's iteration order, not the order of the text: B, A, C is expected as A, B,
    // C.
    std::vector<std::string> expected;
  };
  // Tokens left empty once their slashes are gone are dropped: "a/// / //" splits into "a///", "/"
  // and "//", and just "a" remains.
  const Case cases[] = {
      {"", {}},
      {"  \t\r\n\f ", {}},
      {"A", {"A"}},
      {"B\tA\nC\fD\rE F", {"A", "B", "C", "D", "E", "F"}},
      {"https://x.example/T/ https://x.example/T", {"https://x.example/T"}},
      {"a/// / //", {"a"}},
      // NO-BREAK SPACE is not a separator, but it is trimmed from each token.
      {"\xC2\xA0Q\xC2\xA0 R", {"Q", "R"}},
      {"P\xC2\xA0Q", {"P\xC2\xA0Q"}},
      // Slashes go after the trim: a space before the slash stays inside.
      {"Z\xC2\xA0/", {"Z\xC2\xA0"}},
  };
  for (const Case& c : cases) {
    // add_type_tokens() adds to the set it is given, so each case needs a new one.
    TypeSet types;
    add_type_tokens(c.text, types);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.end()), c.expected) << c.text;
  }
}

TEST(TypeTokens, JoinSortsByteWiseAndGivesNothingForAnEmptySet) {
  // An empty set gives no value at all, which is how a page without types ends up with an absent
  // field.
  EXPECT_EQ(join_sorted_type_set({}), kNone);
  EXPECT_EQ(join_sorted_type_set({"only"}), "only");
  // "\xC3\xA9" (é) sorts after every ASCII letter when bytes are compared unsigned.
  EXPECT_EQ(join_sorted_type_set({"\xC3\xA9t\xC3\xA9", "b", "B", "a", "_x", "1"}),
            "1, B, _x, a, b, \xC3\xA9t\xC3\xA9");
  TypeSet many;
  // Inserted from T29 down to T0, so insertion order can't pass for sorted order. Byte-wise, T10
  // comes before T2, which is why the text starts with T0, T1, T10, T11 and ends with T8, T9.
  for (int i = 29; i >= 0; --i) many.insert("T" + std::to_string(i));
  const std::optional<std::string> joined = join_sorted_type_set(many);
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->starts_with("T0, T1, T10, T11, ")) << *joined;
  EXPECT_TRUE(joined->ends_with(", T8, T9")) << *joined;
}

TEST(JsonLdTypes, DeeplyNestedValuesAreWalkedWithoutLosingTypes) {
  // 127 levels, the deepest the reader accepts (outer object, 62 object-array pairs, the innermost
  // object and its "@type" array), with a type at the bottom and one at the top.
  std::string text;
  // The levels add up to 1 + 2 * 62 + 2 = 127. One more pair here would pass the limit, and the
  // parse would fail before the walk is tested.
  for (int i = 0; i < 62; ++i) text += R"({"x":[)";
  text += R"({"@type":["Deep"]})";
  for (int i = 0; i < 62; ++i) text += "]}";
  // Adds the outermost object, with its own type beside the nested value, so the walk has to go on
  // into members after finding a type.
  const std::optional<codecs::Json> value = parse_jsonld_block(R"({"@type":"Top","m":)" + text + "}");
  ASSERT_TRUE(value);
  TypeSet types;
  collect_jsonld_types(*value, types);
  EXPECT_EQ(types, (TypeSet{"Deep", "Top"}));

  TypeSet untouched;
  // A bare string equal to the key name is still a scalar; a type is taken from an object's
  // member.
  collect_jsonld_types(codecs::Json("@type"), untouched);
  collect_jsonld_types(codecs::Json(42), untouched);
  EXPECT_TRUE(untouched.empty());
}

// --- parse errors ---------------------------------------------------------------------------------

TEST(JsonLdParse, ErrorsNameTheLineAndTheByteColumnOnce) {
  struct Case {
    std::string_view what;
    std::string text;
    // Lines and columns both start at 1, and the column counts bytes from the start of its line.
    std::uint64_t line;
    std::uint64_t column;
  };
  const Case cases[] = {
      {"open object", "{", 1, 2},
      {"empty text", "", 1, 1},
      {"trailing comma on the third line", "{\n  \"a\": 1,\n}", 3, 1},
      // "Café" holds a two-byte letter: the reader's character column is 18, the byte column 19.
      {"after a two-byte letter", "{\"name\": \"Caf\xC3\xA9\", x}", 1, 19},
      // A four-byte emoji on the second line before the error.
      {"after a four-byte character on line 2", "[\n\"\xF0\x9F\x98\x80\" 1]", 2, 8},
      {"second value", "{} {}", 1, 4},
      {"invalid UTF-8 inside a string", "[\"a\xFF\"]", 1, 4},
      {"stray byte where a value belongs", "[\x80]", 1, 2},
  };
  for (const Case& c : cases) {
    JsonLdParseError error;
    EXPECT_FALSE(parse_jsonld_block(c.text, &error)) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what;
    EXPECT_EQ(error.column, c.column) << c.what;
    const std::string suffix = " at line " + std::to_string(c.line) + " column " + std::to_string(c.column);
    EXPECT_TRUE(error.message.ends_with(suffix)) << c.what << ": " << error.message;
    // The first " at line " must be the one in the suffix, so a message that names a position
    // earlier in its text as well would fail here.
    EXPECT_EQ(error.message.find(" at line "), error.message.size() - suffix.size())
        << c.what << ": " << error.message;
    // Some description has to stand before the position.
    EXPECT_GT(error.message.size(), suffix.size()) << c.what;
  }
}

TEST(JsonLdParse, ValidBlocksNeedNoErrorRecord) {
  const std::optional<codecs::Json> value = parse_jsonld_block(" {\"@type\":\"A\"}\n");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["@type"], "A");
  // The error record is optional: without one, a failed parse is known by the empty result alone.
  EXPECT_FALSE(parse_jsonld_block("nope"));
}

// --- alternate-language links ---------------------------------------------------------------------

TEST(HreflangLinks, AlternateLinksAreListedInDocumentOrder) {
  // Four of these eight links are passed over: the canonical one, and those lacking hreflang, href
  // or rel. A blank hreflang is not a missing one, so the mailto link stays, with an empty
  // language.
  const std::string html =
      R"(<link rel="Alternate  Stylesheet" hreflang=" de  CH " href=" /de/ ">)"
      R"(<link rel="canonical" hreflang="en" href="/en/">)"
      R"(<link rel="alternate" hreflang="fr" href="http://[broken/">)"
      R"(<link rel="alternate" hreflang="  " href="mailto:a@site.example">)"
      R"(<link rel="alternate" href="/no-hreflang/">)"
      R"(<link rel="alternate" hreflang="x-default">)"
      R"(<link hreflang="it" href="/it/">)"
      R"(<body><link rel="ALTERNATE" hreflang="es" href="https://other.example/es#top"></body>)";
  // Each entry holds the language with its white space trimmed and collapsed, the href exactly as
  // written, and the resolved URL without its fragment. The broken address and the mailto link are
  // kept, with no resolved URL.
  const std::vector<ParsedHreflang> expected = {
      {"de CH", " /de/ ", "https://site.example/de/"},
      {"fr", "http://[broken/", std::nullopt},
      {"", "mailto:a@site.example", std::nullopt},
      {"es", "https://other.example/es#top", "https://other.example/es"},
  };
  EXPECT_EQ(hreflang_links(html), expected);

  DataLayers layers = DataLayers::all();
  // These links depend on the international layer, not on structured_data.
  layers.international = false;
  EXPECT_TRUE(hreflang_links(html, layers).empty());
}

TEST(HreflangLinks, OneElementIsJudgedByItsRelTokens) {
  const std::string html =
      R"(<link rel="alternate" hreflang="en" href="/en"><link rel="alternates" hreflang="en" href="/x">)";
  const HtmlDocument doc = HtmlDocument::parse(html);
  const base::Url url = *base::Url::parse("https://site.example/dir/page");
  std::vector<std::optional<ParsedHreflang>> found;
  for (std::uint32_t i = 0; i < doc.size(); ++i) {
    // Empty results are stored too, so the positions in the list match the order of the link
    // elements.
    if (doc.name(i) == "link") found.push_back(extract_hreflang_link(doc, i, url));
  }
  // ASSERT stops the test here if the count is wrong, before the list is indexed.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (ParsedHreflang{"en", "/en", "https://site.example/en"}));
  // "alternates" contains "alternate" but is a different token, so a substring search in rel would
  // wrongly accept it.
  EXPECT_EQ(found[1], std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::parser
