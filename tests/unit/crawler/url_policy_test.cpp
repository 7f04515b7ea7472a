/*
 * Checks how URLs are rewritten to one address, which hosts lie in scope, which patterns a URL
 * matches and how skipped URLs are tallied. Many expectations go through parse and normalized,
 * which turn text into a base::Url, run normalize_url on it and return the href. The query rules
 * are tested from two sides: a table of written rows, and generated queries compared with
 * reference_query, a plain second implementation. Several tests also hold the result of
 * canonicalize_crawl_url beside the normalized one, because the two treat the query differently.
 * The tests share no mutable state, so they can run in any order.
 */
#include "crawler/url_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veldcrawl::crawler {
namespace {

// Text that does not parse marks the running test as failed but does not stop it, since an ASSERT
// cannot be used in a function that returns a value. The fixed URL returned instead keeps the
// caller going, so later mismatches in that test may show invalid.test.
base::Url parse(std::string_view text) {
  auto url = base::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? std::move(url).value() : *base::Url::parse("http://invalid.test/");
}

// An empty result means normalize_url refused the URL. A parse failure does not lead here: parse
// has then already recorded it and handed over its substitute URL, whose href comes back instead.
std::optional<std::string> normalized(std::string_view text, const UrlParameterSettings& settings = {}) {
  const auto url = normalize_url(parse(text), settings);
  if (!url) return std::nullopt;
  return url->href();
}

// One row of the query table. The texts hold no scheme or host, because the test puts two
// different origins in front of them. The name becomes part of the googletest name, so it must be
// unique in the table and made of letters, digits and underscores.
struct NormalizeCase {
  const char* name;
  UrlParameterSettings settings;
  std::string before;  // path and query
  std::string after;
};

class NormalizeTableTest : public ::testing::TestWithParam<NormalizeCase> {};

// Each row runs on an https origin with the default port and on an http subdomain with its own
// port, so a query rule that wrongly depended on scheme, host or port would fail one of the two.
TEST_P(NormalizeTableTest, RewritesTheQuery) {
  const NormalizeCase& c = GetParam();
  EXPECT_EQ(normalized("https://example.com" + c.before, c.settings), "https://example.com" + c.after);
  EXPECT_EQ(normalized("http://shop.example.com:8080" + c.before, c.settings), "http://shop.example.com:8080" + c.after);
}

// The braces fill the settings by position: policy text first, name list second. Leaving the names
// out gives an empty list, which under allow_list drops every parameter and under block_list drops
// none.
UrlParameterSettings policy(std::string text, std::vector<std::string> names = {}) {
  return UrlParameterSettings{std::move(text), std::move(names)};
}

// Rows follow from decoding each pair, filtering, sorting and encoding again. So "a%20b" and "a+b"
// both decode to "a b" and come out as "a+b", and "100%" has no valid escape, stays "100%" and is
// written "100%25". Filters see decoded names and ignore ASCII case: "utm%5Fsource" decodes to
// "utm_source" and is dropped. The prefix is "utm_" with its underscore, so "utm" stays. Policy
// texts are matched exactly, and an unknown one such as "Drop_All" keeps all pairs while still
// sorting them.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalizeTableTest,
    ::testing::Values(
        NormalizeCase{"sorted", policy("keep_all"), "/b?b=2&a=1", "/b?a=1&b=2"},
        NormalizeCase{"empty_query_dropped", policy("keep_all"), "/p?", "/p"},
        NormalizeCase{"empty_pieces_dropped", policy("keep_all"), "/p?&&", "/p"},
        NormalizeCase{"flag_gets_equals", policy("keep_all"), "/p?flag", "/p?flag="},
        NormalizeCase{"space_as_plus", policy("keep_all"), "/p?q=a%20b", "/p?q=a+b"},
        NormalizeCase{"plus_stays", policy("keep_all"), "/p?q=a+b", "/p?q=a+b"},
        NormalizeCase{"tilde_encoded", policy("keep_all"), "/p?q=~", "/p?q=%7E"},
        NormalizeCase{"escape_upper_cased", policy("keep_all"), "/p?q=%7e", "/p?q=%7E"},
        NormalizeCase{"equal_names_by_value", policy("keep_all"), "/p?a=2&a=1", "/p?a=1&a=2"},
        NormalizeCase{"upper_case_first", policy("keep_all"), "/p?b=1&B=1", "/p?B=1&b=1"},
        NormalizeCase{"lone_percent", policy("keep_all"), "/p?q=100%", "/p?q=100%25"},
        NormalizeCase{"drop_utm", policy("drop_tracking"), "/p?utm_source=x&id=5", "/p?id=5"},
        NormalizeCase{"drop_utm_any_case", policy("drop_tracking"), "/p?UTM_Source=x", "/p"},
        NormalizeCase{"utm_prefix_needs_underscore", policy("drop_tracking"), "/p?utm_=1&utm=2", "/p?utm=2"},
        NormalizeCase{"decoded_name_tested", policy("drop_tracking"), "/p?utm%5Fsource=x", "/p"},
        NormalizeCase{"fixed_tracking_names", policy("drop_tracking"), "/p?FBCLID=1&gclid=2&z=3", "/p?z=3"},
        NormalizeCase{"drop_all", policy("drop_all"), "/p?a=1", "/p"},
        NormalizeCase{"allow_list", policy("allow_list", {"ID"}), "/p?id=1&x=2", "/p?id=1"},
        NormalizeCase{"allow_list_empty", policy("allow_list"), "/p?id=1", "/p"},
        NormalizeCase{"block_list", policy("block_list", {"x"}), "/p?X=1&y=2", "/p?y=2"},
        NormalizeCase{"block_list_empty", policy("block_list"), "/p?b=1&a=1", "/p?a=1&b=1"},
        NormalizeCase{"other_policy_text", policy("Drop_All"), "/p?b=1&a=1", "/p?a=1&b=1"},
        NormalizeCase{"interface_spelling_is_not_stored_form", policy("dropAll"), "/p?a=1", "/p?a=1"},
        NormalizeCase{"tracking_list_not_extended", policy("drop_tracking", {"id"}), "/p?id=1&mc_cid=2", "/p?id=1"},
        NormalizeCase{"all_fixed_names",
                      policy("drop_tracking"),
                      "/p?gclid=1&yclid=1&_hsmi=1&_hsenc=1&mc_cid=1&mc_eid=1&igshid=1&msclkid=1&vero_id=1&fbclid=1&k=v",
                      "/p?k=v"},
        NormalizeCase{"names_compared_whole", policy("drop_tracking"), "/p?gclid2=1&xfbclid=1", "/p?gclid2=1&xfbclid=1"},
        NormalizeCase{"invalid_utf8_becomes_replacement", policy("keep_all"), "/p?q=%FF", "/p?q=%EF%BF%BD"},
        NormalizeCase{"utf8_encoded", policy("keep_all"), "/p?q=caf%C3%A9&a=%2F", "/p?a=%2F&q=caf%C3%A9"},
        NormalizeCase{"path_untouched", policy("keep_all"), "/A/B/?x=1", "/A/B/?x=1"},
        NormalizeCase{"allow_list_values_ignored", policy("allow_list", {"id"}), "/p?x=id&id=x", "/p?id=x"}),
    [](const ::testing::TestParamInfo<NormalizeCase>& param) { return std::string(param.param.name); });

// Only the port that is the default of the scheme disappears: 80 goes for http and 443 for https,
// while 8443 stays. Dot segments are resolved, so "/a/./../b" becomes "/b", and an empty path
// becomes "/".
TEST(NormalizeUrl, SchemeHostPortPathAndFragment) {
  EXPECT_EQ(normalized("HTTP://EXAMPLE.com:80/a/../b#f"), "http://example.com/b");
  EXPECT_EQ(normalized("HTTPS://Example.COM:443/a/./../b?z=1#frag"), "https://example.com/b?z=1");
  EXPECT_EQ(normalized("https://example.com:8443/x#y"), "https://example.com:8443/x");
  EXPECT_EQ(normalized("https://example.com"), "https://example.com/");
  EXPECT_EQ(normalized("https://example.com#"), "https://example.com/");
  // A question mark with nothing after it is removed together with the fragment, so this is the
  // same address as the bare host.
  EXPECT_EQ(normalized("https://example.com/?#x"), "https://example.com/");
  // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
  // and the "c" of "cher" is one. The two bytes are the UTF-8 form of "ü", which makes the host a
  // Punycode label.
  EXPECT_EQ(normalized("https://b\xC3\xBC" "cher.example/"), "https://xn--bcher-kva.example/");
}

// The query written out by its definition: decode, filter, sort, encode.
std::string reference_query(std::string_view query, const UrlParameterSettings& settings) {
  // Decoding comes first so that the filter compares real names: "%41" is already "A" when the
  // lists are consulted.
  auto pairs = base::parse_form_urlencoded(query);
  // The predicate returns true for a pair that is to be removed, so allow_list negates listed()
  // and block_list does not.
  std::erase_if(pairs, [&](const auto& pair) {
    std::string lower;
    // Only ASCII letters are folded ('A' is 65, plus 32 is 97, 'a'). Bytes of UTF-8 names pass
    // through unchanged, whatever the locale.
    for (const char c : pair.first) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    // The configured names are folded as well as the parameter's own name, so the entry "B"
    // matches both "b" and "B". With no names the loop never runs and the result is false.
    const auto listed = [&] {
      for (const auto& name : settings.url_parameter_names) {
        std::string entry;
        for (const char c : name) entry.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        if (entry == lower) return true;
      }
      return false;
    };
    const std::string& policy = settings.url_parameter_policy;
    // The tracking test is the same function the production header offers, given the name before
    // folding, so it has to ignore case itself. The names it recognises are pinned by the table
    // rows, not by this comparison.
    if (policy == "drop_tracking") return is_tracking_parameter(pair.first);
    if (policy == "drop_all") return true;
    if (policy == "allow_list") return !listed();
    if (policy == "block_list") return listed();
    // Reached for keep_all and for any text that is not one of the four above.
    return false;
  });
  // Pairs compare by name and then by value, as bytes and not as numbers: "B" comes before "a",
  // and a=10 before a=2. Pairs that compare equal are identical, so their order cannot show in the
  // result.
  std::stable_sort(pairs.begin(), pairs.end());
  return base::serialize_form_urlencoded(pairs);
}

// The seed is fixed, so each run builds the same queries, and the query and policy printed on a
// mismatch are enough to repeat it. ASSERT ends the test at the first disagreement.
TEST(NormalizeUrl, AgreesWithTheDefinitionOnGeneratedQueries) {
  // The names mix the cases the filters must tell apart: upper and lower case, tracking names, an
  // empty name, characters that form encoding treats differently, and escapes. "%41" decodes to
  // "A", so the block list with "a" has to drop it, and "q+r" decodes to a name with a space.
  const char* const names[] = {"a", "B", "utm_x", "UTM_y", "id", "ID", "gclid", "", "n.m", "a*b", "x-y", "%41", "q+r", "caf%C3%A9"};
  // Only the first "=" of a piece separates name and value, so "a=b" stays one value and is
  // written "a%3Db". "+" and "%2B" look related but decode to a space and to a plus. No entry
  // holds "&" or "#", which would split the pair or end the query.
  const char* const values[] = {"", "1", "2", "=", "a=b", "%7e", "%", "+", "x y", "~", "%FF", "10", "z.z", "%2B"};
  const std::vector<UrlParameterSettings> settings = {
      policy("keep_all"), policy("drop_tracking"), policy("allow_list", {"id", "B"}), policy("block_list", {"a"})};
  std::uint64_t state = 12345;
  // A linear congruential generator; the unsigned multiplication wraps modulo 2^64 by definition.
  // The shift drops the low 33 bits, which repeat after short periods in such a generator. The
  // result lies in 0 to n - 1, so n must not be 0.
  const auto next = [&](std::size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string query;
    // Every hundredth round, starting with round 0, has 40 pairs; the others have 0 to 7. A count
    // of 0 leaves the query empty behind its question mark.
    const std::size_t count = round % 100 == 0 ? 40 : next(8);  // some lists beyond the short-list path
    for (std::size_t i = 0; i < count; ++i) {
      // About one separator in six is doubled, which makes an empty piece that must vanish from
      // the output.
      if (i != 0) query += next(6) == 0 ? "&&" : "&";
      query += names[next(std::size(names))];
      // About one name in five gets no "=" at all and must come out as if it had an empty value,
      // "id" as "id=".
      if (next(5) != 0) {
        query += '=';
        query += values[next(std::size(values))];
      }
    }
    for (const auto& setting : settings) {
      const auto url = normalize_url(parse("https://e.test/p?" + query), setting);
      ASSERT_TRUE(url);
      // The reference starts from the query as the URL parser returns it, so both sides see the
      // same escaping of raw spaces. The generated text always contains "?", which gives query() a
      // value to dereference, and the temporary URL lives until the call has finished.
      const std::string expected_query = reference_query(*parse("https://e.test/p?" + query).query(), setting);
      // When the filter leaves no pair, the question mark goes too, so a query of only dropped
      // names gives "/p".
      const std::string expected = "https://e.test/p" + (expected_query.empty() ? "" : "?" + expected_query);
      ASSERT_EQ(url->href(), expected) << query << " policy=" << setting.url_parameter_policy;
    }
  }
}

// Being parseable is not enough: ws and file URLs have a host-style form the parser accepts, yet
// only http and https name pages. Both functions must refuse the same schemes, or a reference
// could be queued that has no normalized URL.
TEST(NormalizeUrl, NonWebSchemesGiveNone) {
  for (const char* text : {"ftp://example.com/a", "mailto:a@example.com", "data:text/plain,hi", "file:///etc/hosts",
                           "ws://example.com/", "javascript:alert(1)"}) {
    EXPECT_EQ(normalized(text), std::nullopt) << text;
    EXPECT_EQ(canonicalize_crawl_url(parse(text)), std::nullopt) << text;
  }
}

// This form takes no settings, so no parameter policy can apply: utm_x stays and b=2 remains
// before a=1, where normalize_url would sort them. The fragment and the default port are still
// removed.
TEST(CanonicalizeCrawlUrl, KeepsTheQueryAsWritten) {
  // Its pairs in their order; only an escape's hex digits are written in upper case.
  EXPECT_EQ(canonicalize_crawl_url(parse("https://example.com/p?b=2&a=1&utm_x=%7e#f"))->href(),
            "https://example.com/p?b=2&a=1&utm_x=%7E");
  EXPECT_EQ(canonicalize_crawl_url(parse("http://example.com:80/"))->href(), "http://example.com/");
}

// A user name or password is no part of the page a URL names: every form of it is one URL, so a
// page linked with them gets no second row and no request carries them.
TEST(NormalizeUrl, DropsTheUserInformation) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // An at sign marks user information only in the part before the path. In "/@user/p" it is an
  // ordinary path character and stays, while in a query value form encoding writes it as "%40".
  const Case cases[] = {
      {"user and password", "http://user:pw@site.test/page", "http://site.test/page"},
      {"user only", "https://user@site.test/page", "https://site.test/page"},
      {"empty user with password", "http://:pw@h/", "http://h/"},
      {"escaped at sign in the user", "http://a%40b:pw@site.test:8080/p?b=2&a=1#f", "http://site.test:8080/p?a=1&b=2"},
      {"at sign in the path stays", "http://site.test/@user/p", "http://site.test/@user/p"},
      {"at sign in the query stays", "http://site.test/p?to=a@b", "http://site.test/p?to=a%40b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized(c.input), c.expected);
    const auto canonical = canonicalize_crawl_url(parse(c.input));
    ASSERT_TRUE(canonical);
    EXPECT_FALSE(canonical->has_credentials());
    // The input with its user information serves as the canonical and the expected text as the
    // page's own URL. No result means the two count as one page.
    EXPECT_EQ(normalized_url_if_different(c.input, c.expected, {}), std::nullopt);
  }
  // A relative reference of a page reached with user information resolves against the page's own
  // URL in crawl form, so it inherits none.
  const auto page = canonicalize_crawl_url(parse("http://user:pw@site.test/dir/page"));
  ASSERT_TRUE(page);
  // "other" replaces the last path segment, "page". Under URL resolution such a reference also
  // takes over the base's user name and password, so the base has to be rid of them beforehand.
  const auto relative = resolve_page_url(*page, "other");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->href(), "http://site.test/dir/other");
  // Here the reference brings its own user information and the base has none, so cleaning the base
  // is not enough: the resolved URL must go through the same removal.
  const auto written = resolve_page_url(parse("http://site.test/"), "//u:p@site.test/x");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->href(), "http://site.test/x");
}

// RFC 3986 6.2.2.1: an escape's hex digits in either case name one address, which every crawl form
// (the normalized URL, a page reference's crawl form, a canonical compared with the page) spells
// in upper case. Which bytes are escaped stays as the URL parser gives it.
TEST(NormalizeUrl, WritesTheHexDigitsOfEscapesInUpperCase) {
  // The two expected columns differ only where the query order does; for a URL without a query
  // both forms must agree.
  struct Case {
    const char* name;
    const char* input;
    const char* normalized;  // normalize_url, keep_all
    const char* crawl_form;  // canonicalize_crawl_url (the query keeps its order)
  };
  // An escape is a percent sign followed by two hex digits, and the scan moves past all three. In
  // "%25c5%c5%82" the first "c5" is therefore plain text after the escaped percent and stays in
  // lower case, while the second is an escape and becomes "%C5". "%zz" and a trailing "%a" are no
  // escapes and stay as they are. Nothing is decoded either: "%41" does not become "A", and "%2f"
  // does not become a path separator.
  const Case cases[] = {
      {"path in lower case", "https://gmina.test/aktualno%c5%9bci/%c5%82awka",
       "https://gmina.test/aktualno%C5%9Bci/%C5%82awka", "https://gmina.test/aktualno%C5%9Bci/%C5%82awka"},
      {"path in upper case stays", "https://gmina.test/%C5%82awka", "https://gmina.test/%C5%82awka",
       "https://gmina.test/%C5%82awka"},
      {"mixed case within one escape", "https://gmina.test/%c5%8A/%C5%8a", "https://gmina.test/%C5%8A/%C5%8A",
       "https://gmina.test/%C5%8A/%C5%8A"},
      {"letters as typed are escaped by the parser",
       "https://gmina.test/\xC5\x82"
       "awka",
       "https://gmina.test/%C5%82awka", "https://gmina.test/%C5%82awka"},
      {"an escaped slash keeps its escape", "https://gmina.test/a%2fb", "https://gmina.test/a%2Fb",
       "https://gmina.test/a%2Fb"},
      {"an escaped unreserved letter stays escaped", "https://gmina.test/%7euser/%41",
       "https://gmina.test/%7Euser/%41", "https://gmina.test/%7Euser/%41"},
      {"no escape, other letters kept", "https://gmina.test/Aktualnosci/abc",
       "https://gmina.test/Aktualnosci/abc", "https://gmina.test/Aktualnosci/abc"},
      {"a lone percent and a broken escape", "https://gmina.test/100%/%zz%a", "https://gmina.test/100%/%zz%a",
       "https://gmina.test/100%/%zz%a"},
      {"escape after an escaped percent", "https://gmina.test/%25c5%c5%82", "https://gmina.test/%25c5%C5%82",
       "https://gmina.test/%25c5%C5%82"},
      {"query in either case", "https://gmina.test/szukaj?q=%c5%82&a=%C5%82",
       "https://gmina.test/szukaj?a=%C5%82&q=%C5%82", "https://gmina.test/szukaj?q=%C5%82&a=%C5%82"},
      {"host and port untouched", "http://Gmina.TEST:8080/%e2%80%a4", "http://gmina.test:8080/%E2%80%A4",
       "http://gmina.test:8080/%E2%80%A4"},
      {"fragment dropped", "https://gmina.test/%c5%82#%c5%82", "https://gmina.test/%C5%82",
       "https://gmina.test/%C5%82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.input;
    EXPECT_EQ(normalized(input), c.normalized);
    const auto crawl = canonicalize_crawl_url(parse(input));
    ASSERT_TRUE(crawl);
    EXPECT_EQ(crawl->href(), c.crawl_form);
    // A page reference in crawl form, resolved against a page, agrees.
    const auto referenced = resolve_page_url(parse("https://gmina.test/"), input);
    ASSERT_TRUE(referenced);
    EXPECT_EQ(referenced->href(), c.crawl_form);
    // A canonical that differs from the page's normalized URL only in hex case names the page.
    EXPECT_EQ(normalized_url_if_different(input, c.normalized, {}), std::nullopt);
  }
  // The two spellings are one URL to every side.
  EXPECT_EQ(normalized("https://gmina.test/%c5%82awka"), normalized("https://gmina.test/%C5%82awka"));
  // Case is all that is folded: c5 82 and c5 83 are different bytes and must remain different
  // addresses.
  EXPECT_NE(normalized("https://gmina.test/%c5%82awka"), normalized("https://gmina.test/%c5%83awka"));
}

// No result covers several cases alike: no canonical given, one that is relative or unparseable,
// one of another scheme, and one that normalizes to the page itself. A caller that gets a URL can
// therefore treat it as a real other address.
TEST(NormalizedUrlIfDifferent, OnlyAUsableDifferentTarget) {
  const UrlParameterSettings keep;
  // Written in normalized form, with sorted pairs and no fragment, since it stands for the page's
  // normalized URL in the comparison.
  const std::string self = "https://example.com/p?a=1&b=2";
  EXPECT_EQ(normalized_url_if_different(std::nullopt, self, keep), std::nullopt);
  EXPECT_EQ(normalized_url_if_different("/p?a=1&b=2", self, keep), std::nullopt);  // relative
  EXPECT_EQ(normalized_url_if_different("not a url", self, keep), std::nullopt);
  EXPECT_EQ(normalized_url_if_different("mailto:x@example.com", self, keep), std::nullopt);
  EXPECT_EQ(normalized_url_if_different("https://example.com/p?b=2&a=1#top", self, keep), std::nullopt);
  EXPECT_EQ(normalized_url_if_different("HTTPS://EXAMPLE.COM:443/p?a=1&b=2", self, keep), std::nullopt);
  // The path differs, so a target comes back, and in normalized form: "b=2&a=1#top" has become
  // "a=1&b=2".
  const auto other = normalized_url_if_different("https://example.com/q?b=2&a=1#top", self, keep);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->href(), "https://example.com/q?a=1&b=2");
  // The policy applies before the comparison.
  EXPECT_EQ(normalized_url_if_different("https://example.com/p?a=1&b=2&utm_source=x", self, policy("drop_tracking")),
            std::nullopt);
}

// Surrounding white space is ignored. A reference that is blank or only a fragment would resolve
// to the page itself, so it must give nothing and not a link from the page to itself.
TEST(ResolvePageUrl, ResolvesAndCanonicalises) {
  // The page has a query of its own to show that it is not inherited: "other.html" replaces
  // "page.html" and "?x=1" goes with it.
  const base::Url page = parse("https://example.com/dir/page.html?x=1");
  const auto resolved = [&](std::string_view value) -> std::optional<std::string> {
    const auto url = resolve_page_url(page, value);
    if (!url) return std::nullopt;
    return url->href();
  };
  EXPECT_EQ(resolved("  other.html#frag "), "https://example.com/dir/other.html");
  EXPECT_EQ(resolved("/root?b=2&a=1"), "https://example.com/root?b=2&a=1");  // query unchanged
  // A reference starting with two slashes brings its host but takes the scheme from the page, here
  // https.
  EXPECT_EQ(resolved("//cdn.example.net/a.js"), "https://cdn.example.net/a.js");
  EXPECT_EQ(resolved("http://Example.com:80/"), "http://example.com/");
  EXPECT_EQ(resolved(""), std::nullopt);
  EXPECT_EQ(resolved("   "), std::nullopt);
  EXPECT_EQ(resolved("#top"), std::nullopt);
  EXPECT_EQ(resolved("mailto:a@example.com"), std::nullopt);
  EXPECT_EQ(resolved("tel:+123"), std::nullopt);
  EXPECT_EQ(resolved("javascript:void(0)"), std::nullopt);
  EXPECT_EQ(resolved("ftp://example.com/file"), std::nullopt);
  EXPECT_EQ(resolved("https://exa mple.com/"), std::nullopt);  // does not resolve
  EXPECT_EQ(resolved("data:image/png;base64,AA"), std::nullopt);
}

// With no base to resolve against, "/relative" cannot become a URL and gives none, the same as an
// absent text. url_or_fallback then supplies the second URL only where the first is missing.
TEST(ParseOptionalUrl, AbsoluteOnly) {
  EXPECT_EQ(parse_optional_url(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_optional_url("/relative"), std::nullopt);
  EXPECT_EQ(parse_optional_url("https://example.com/a")->href(), "https://example.com/a");
  const base::Url fallback = parse("https://example.com/fallback");
  EXPECT_EQ(url_or_fallback(std::nullopt, fallback).href(), "https://example.com/fallback");
  EXPECT_EQ(url_or_fallback(parse("https://example.com/given"), fallback).href(), "https://example.com/given");
}

// Each scope has two accepted spellings, compared exactly. Anything else, including an empty text
// or other letter case, reads as host_with_www, so an unknown stored value never causes an error
// here.
TEST(CrawlScopeFromStored, ExactTexts) {
  EXPECT_EQ(crawl_scope_from_stored("exact_host"), CrawlScope::exact_host);
  EXPECT_EQ(crawl_scope_from_stored("exactHost"), CrawlScope::exact_host);
  EXPECT_EQ(crawl_scope_from_stored("include_subdomains"), CrawlScope::include_subdomains);
  EXPECT_EQ(crawl_scope_from_stored("includeSubdomains"), CrawlScope::include_subdomains);
  EXPECT_EQ(crawl_scope_from_stored("host_with_www"), CrawlScope::host_with_www);
  EXPECT_EQ(crawl_scope_from_stored("hostWithWww"), CrawlScope::host_with_www);
  EXPECT_EQ(crawl_scope_from_stored("Exact_Host"), CrawlScope::host_with_www);
  EXPECT_EQ(crawl_scope_from_stored(""), CrawlScope::host_with_www);
  // Whatever text is written for a scope must read back as that scope; a writer and reader out of
  // step would silently turn the others into host_with_www.
  for (const auto scope : {CrawlScope::exact_host, CrawlScope::host_with_www, CrawlScope::include_subdomains}) {
    EXPECT_EQ(crawl_scope_from_stored(crawl_scope_stored_text(scope)), scope);
  }
}

// The start host is a bare host in lower case, without scheme or port.
struct ScopeCase {
  const char* url;
  const char* start_host;
  CrawlScope scope;
  bool in_scope;
};

class ScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, Decides) {
  const ScopeCase& c = GetParam();
  EXPECT_EQ(is_in_crawl_scope(parse(c.url), c.start_host, c.scope), c.in_scope)
      << c.url << " start=" << c.start_host << " scope=" << crawl_scope_stored_text(c.scope);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ScopeTest,
    ::testing::Values(
        ScopeCase{"https://h.test/", "h.test", CrawlScope::host_with_www, true},
        ScopeCase{"https://www.h.test/", "h.test", CrawlScope::host_with_www, true},
        ScopeCase{"https://h.test/", "www.h.test", CrawlScope::host_with_www, true},
        ScopeCase{"https://shop.h.test/", "h.test", CrawlScope::host_with_www, false},
        ScopeCase{"https://www.www.h.test/", "h.test", CrawlScope::host_with_www, false},
        ScopeCase{"https://wwwh.test/", "h.test", CrawlScope::host_with_www, false},
        ScopeCase{"https://h.test/", "www.h.test", CrawlScope::exact_host, false},
        ScopeCase{"https://WWW.H.TEST/", "www.h.test", CrawlScope::exact_host, true},
        ScopeCase{"https://a.b.h.test/", "h.test", CrawlScope::include_subdomains, true},
        ScopeCase{"https://www.h.test/", "h.test", CrawlScope::include_subdomains, true},
        ScopeCase{"https://shop.h.test/", "h.test", CrawlScope::include_subdomains, true},
        ScopeCase{"https://evilh.test/", "h.test", CrawlScope::include_subdomains, false},
        ScopeCase{"https://h.test.evil/", "h.test", CrawlScope::include_subdomains, false},
        ScopeCase{"https://shop.h.test/", "www.h.test", CrawlScope::include_subdomains, true},
        ScopeCase{"http://h.test:8080/", "h.test", CrawlScope::exact_host, true},
        ScopeCase{"ftp://h.test/", "h.test", CrawlScope::exact_host, true},
        ScopeCase{"mailto:x@h.test", "h.test", CrawlScope::include_subdomains, false},
        ScopeCase{"https://other.test/", "h.test", CrawlScope::include_subdomains, false}));

TEST(UrlHostStr, LowerCasedOrNone) {
  EXPECT_EQ(url_host_str(parse("https://Example.COM:8080/x")), "example.com");
  // A non-special URL keeps its opaque host's letter case; the host text is lower-cased here.
  EXPECT_EQ(url_host_str(parse("foo://AB.Example/x")), "ab.example");
  // Scope looks at the host alone, so even a foo URL can be inside it. Refusing such schemes is
  // left to the normalizing and resolving functions.
  EXPECT_TRUE(is_in_crawl_scope(parse("foo://WWW.AB.Example/x"), "ab.example", CrawlScope::host_with_www));
  EXPECT_EQ(url_host_str(parse("mailto:a@b.c")), std::nullopt);
}

// A pattern without a star matches anywhere in the target. With a star it must cover the whole
// target, from the first character to the last, and each star stands for any run of characters,
// also an empty one. All other characters, such as "?", "." and "$", are literal.
TEST(PatternMatches, StarsAndSubstrings) {
  struct Case {
    const char* target;
    const char* pattern;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"/blog/post", "/blog/", true},
           {"/x/blog", "/blog/", false},
           {"/blog/post", "/blog/*", true},
           {"https://e.com/blog/post", "/blog/*", false},
           {"/a.pdf", "*.pdf", true},
           {"/a.pdf?v=2", "*.pdf", false},
           {"/a.pdf?v=2", "*.pdf*", true},
           {"anything", "*", true},
           {"", "*", true},
           {"anything", "**", true},
           {"aba", "a*a", true},
           {"a", "a*a", false},
           {"abcabc", "a*c", true},
           {"xabc", "a*c", false},
           {"abcx", "a*c", false},
           {"/p?x=1&y=2", "/p?x=1", true},
           {"/a/b/c", "/a/*/c", true},
           {"/a/c", "/a/*/c", false},
           {"abab", "*ab", true},
           {"/a$", "/a$", true},
           {"/ab", "/a.", false},
       }) {
    EXPECT_EQ(pattern_matches(c.target, c.pattern), c.matches) << c.target << " ~ " << c.pattern;
  }
}

TEST(UrlMatchesPattern, FullUrlThenPathAndQuery) {
  const base::Url post = parse("https://example.com/Blog/Post-1");
  EXPECT_TRUE(url_matches_pattern(post, "/blog/"));
  EXPECT_TRUE(url_matches_pattern(post, "/Blog/"));
  EXPECT_TRUE(url_matches_pattern(post, "/blog/*"));
  EXPECT_TRUE(url_matches_pattern(post, "  /blog/*\t"));
  EXPECT_TRUE(url_matches_pattern(post, "https://example.com/*"));
  EXPECT_FALSE(url_matches_pattern(parse("https://example.com/blog"), "/blog/*"));
  EXPECT_FALSE(url_matches_pattern(parse("https://example.com/news/blog-x"), "/blog/*"));

  EXPECT_TRUE(url_matches_pattern(parse("https://example.com/files/a.PDF"), "*.pdf"));
  EXPECT_FALSE(url_matches_pattern(parse("https://example.com/files/a.pdf?v=2"), "*.pdf"));
  EXPECT_TRUE(url_matches_pattern(parse("https://example.com/files/a.pdf?v=2"), "*.pdf*"));
  // An empty query still adds "?" to the second target.
  EXPECT_TRUE(url_matches_pattern(parse("https://example.com/p?"), "/p?"));
  // Without a star, "/p?x=1" is found inside "/shop/p?x=1". The starred pattern on the next line
  // has to begin where the path begins.
  EXPECT_TRUE(url_matches_pattern(parse("https://example.com/shop/p?x=1"), "/p?x=1"));
  EXPECT_TRUE(url_matches_pattern(parse("https://example.com/p?x=1"), "/p?x=*"));

  for (const char* any : {"*", "**"}) EXPECT_TRUE(url_matches_pattern(post, any));
  // An empty text is a substring of every URL, so a blank pattern needs its own refusal; otherwise
  // one empty entry in a list would match the whole site.
  for (const char* none : {"", "   ", "\t\n"}) EXPECT_FALSE(url_matches_pattern(post, none));
}

TEST(UrlMatchesAnyPattern, AnyOfTheList) {
  const base::Url url = parse("https://example.com/Blog/a.pdf?v=2");
  EXPECT_FALSE(url_matches_any_pattern(url, {}));
  EXPECT_FALSE(url_matches_any_pattern(url, std::vector<std::string>{"  ", "*.pdf", "/shop/"}));
  EXPECT_TRUE(url_matches_any_pattern(url, std::vector<std::string>{"/shop/", "*.PDF*"}));
  EXPECT_TRUE(url_matches_any_pattern(url, std::vector<std::string>{"", "/blog/*"}));
}

// The count and the samples are separate: the sixth external URL raises the count to 6 but is not
// kept, a repeated URL counts twice and is listed once, and an empty URL is counted without
// leaving a sample.
TEST(RecordSkipReason, CountsAndKeepsFiveDistinctSamples) {
  SkipReasonTally tally;
  for (int i = 1; i <= 6; ++i) record_skip_reason(tally, "external_host", "https://x.test/" + std::to_string(i));
  record_skip_reason(tally, "duplicate", "https://e.test/a");
  record_skip_reason(tally, "duplicate", "https://e.test/a");
  record_skip_reason(tally, "non_http_scheme", "");
  record_skip_reason(tally, "non_http_scheme", "");

  ASSERT_EQ(tally.size(), 3u);
  EXPECT_EQ(tally["external_host"].count, 6u);
  EXPECT_EQ(tally["external_host"].samples,
            (std::vector<std::string>{"https://x.test/1", "https://x.test/2", "https://x.test/3", "https://x.test/4",
                                      "https://x.test/5"}));
  EXPECT_EQ(tally["duplicate"], (SkipReasonEntry{2, {"https://e.test/a"}}));
  EXPECT_EQ(tally["non_http_scheme"], (SkipReasonEntry{2, {}}));
}

// The distinct variant counts a URL only when it is new for its reason: three calls with the first
// address count 1, and the second address makes it 2. With record_skip_reason the same calls would
// have counted 4.
TEST(SkipReasonTally, ADistinctFactIsCountedOnceAcrossRuns) {
  SkipReasonTally tally;
  // Each run of a scan meets the closed origin of its start URL again.
  for (int run = 0; run < 3; ++run) record_distinct_skip_reason(tally, "robots_txt_unavailable", "http://a/robots.txt");
  record_distinct_skip_reason(tally, "robots_txt_unavailable", "http://b/robots.txt");
  EXPECT_EQ(tally.at("robots_txt_unavailable"),
            (SkipReasonEntry{2, {"http://a/robots.txt", "http://b/robots.txt"}}));
  // An ordinary reason counts every time.
  record_skip_reason(tally, "duplicate", "http://a/x");
  record_skip_reason(tally, "duplicate", "http://a/x");
  EXPECT_EQ(tally.at("duplicate").count, 2u);
}

}  // namespace
}  // namespace veldcrawl::crawler
