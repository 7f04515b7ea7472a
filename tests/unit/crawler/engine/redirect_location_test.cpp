/*
 * Checks how a redirect's Location header becomes an address to crawl. read_location yields the
 * header's trimmed text, or nothing if it is unusable; resolve_location reports that same text,
 * resolves it against the requested URL and normalizes the result under the crawl's parameter
 * settings. One table varies the headers under default settings, the other varies the settings for
 * one fixed header.
 */
#include "crawler/redirect_location.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::crawler {
namespace {

using platform::HttpHeader;

// `location` is the text expected from the header and `normalized` the address made from it. A
// text without an address means that the header was readable but led to no http URL, as with
// mailto.
struct LocationCase {
  std::string_view what;
  std::vector<HttpHeader> headers;
  std::optional<std::string> location;
  std::optional<std::string> normalized;
};

// The URL requested: a redirect's Location resolves against it.
const base::Url& requested_url() {
  // Parsed once and kept for the whole run, so the returned reference stays valid. Against it,
  // "next" replaces "page" and the query goes, giving /dir/next.
  static const base::Url url = *base::Url::parse("https://site.example/dir/page?x=1");
  return url;
}

TEST(RedirectLocation, ReadResolvedAndNormalized) {
  // The first Location decides even when it is unusable: an empty one followed by "/later" gives
  // nothing. Normalizing also drops a default port, so site.example:80 under http becomes
  // site.example.
  const LocationCase cases[] = {
      {"relative path", {{"Location", "next"}}, "next", "https://site.example/dir/next"},
      {"the name in any case, padded with spaces and tabs",
       {{"lOcAtIoN", " \t/a b \t "}},
       "/a b",
       "https://site.example/a%20b"},
      {"scheme-relative",
       {{"location", "//other.example/x"}},
       "//other.example/x",
       "https://other.example/x"},
      {"query sorted, fragment and user info dropped",
       {{"Location", "http://u:p@site.example:80/q?b=2&a=1#f"}},
       "http://u:p@site.example:80/q?b=2&a=1#f",
       "http://site.example/q?a=1&b=2"},
      {"only the first Location counts",
       {{"Server", "x"}, {"Location", "/one"}, {"Location", "/two"}},
       "/one",
       "https://site.example/one"},
      {"a first Location with a byte past 0x7E hides a later one",
       {{"Location", "/caf\xC3\xA9"}, {"Location", "/b"}},
       std::nullopt,
       std::nullopt},
      {"a control byte", {{"Location", "/a\x01"}}, std::nullopt, std::nullopt},
      {"DEL", {{"Location", "/a\x7F"}}, std::nullopt, std::nullopt},
      {"a tab inside is kept, and dropped by the URL parser",
       {{"Location", "/a\tb"}},
       "/a\tb",
       "https://site.example/ab"},
      {"blank", {{"Location", " \t "}}, std::nullopt, std::nullopt},
      {"empty", {{"Location", ""}, {"Location", "/later"}}, std::nullopt, std::nullopt},
      {"none", {{"Content-Type", "text/html"}}, std::nullopt, std::nullopt},
      {"not http", {{"Location", "mailto:a@site.example"}}, "mailto:a@site.example", std::nullopt},
      {"does not resolve", {{"Location", "http://[::1/x"}}, "http://[::1/x", std::nullopt},
      {"the scheme alone is the URL requested",
       {{"Location", "https:"}},
       "https:",
       "https://site.example/dir/page?x=1"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_location(c.headers), c.location);
    const LocationTarget target = resolve_location(c.headers, requested_url(), UrlParameterSettings{});
    EXPECT_EQ(target.location, c.location);
    EXPECT_EQ(target.normalized, c.normalized);
    // Has to stop the test on a mismatch, because the next line dereferences `normalized` whenever
    // there is a target.
    ASSERT_EQ(target.target.has_value(), c.normalized.has_value());
    if (target.target) EXPECT_EQ(target.target->href(), *target.normalized);
  }
}

// Listed names match in any case, so "keep" and "KEEP" both hit Keep, and "A" hits a. The kept
// parameters come out sorted with capitals first, hence Keep before a.
TEST(RedirectLocation, TheCrawlsParameterSettingsApply) {
  const std::vector<HttpHeader> headers = {{"Location", "/p?utm_source=x&b=2&Keep=1&a=1"}};
  struct PolicyCase {
    UrlParameterSettings settings;
    std::string normalized;
  };
  const PolicyCase cases[] = {
      {{"keep_all", {}}, "https://site.example/p?Keep=1&a=1&b=2&utm_source=x"},
      {{"drop_tracking", {}}, "https://site.example/p?Keep=1&a=1&b=2"},
      {{"drop_all", {}}, "https://site.example/p"},
      {{"allow_list", {"keep", "A"}}, "https://site.example/p?Keep=1&a=1"},
      {{"block_list", {"KEEP"}}, "https://site.example/p?a=1&b=2&utm_source=x"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.settings.url_parameter_policy);
    const LocationTarget target = resolve_location(headers, requested_url(), c.settings);
    EXPECT_EQ(target.normalized, c.normalized);
    ASSERT_TRUE(target.target);
    EXPECT_EQ(target.target->href(), c.normalized);
  }
}

}  // namespace
}  // namespace veldcrawl::crawler
