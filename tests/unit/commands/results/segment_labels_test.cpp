#include "commands/results/segment_labels.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::commands::results {
namespace {

TEST(UrlSegmentLabel, FirstUsablePathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://site.localhost", "Homepage"},
      {"https://site.localhost/", "Homepage"},
      {"https://site.localhost/?page=2", "Homepage"},
      {"https://site.localhost/#top", "Homepage"},
      {"https://site.localhost//", "Homepage"},
      {"https://site.localhost/blog", "/blog/"},
      {"https://site.localhost/blog/", "/blog/"},
      {"https://site.localhost/blog/post-1?ref=x", "/blog/"},
      {"https://site.localhost//blog/a", "/blog/"},
      {"https://site.localhost/Blog/a", "/Blog/"},
      {"https://site.localhost/contact", "/contact/"},
      {"https://site.localhost/index.html", "/index.html/"},
      {"https://site.localhost/a b/c", "/a%20b/"},
      {"https://site.localhost/%20/c", "/%20/"},
      {"https://site.localhost/./blog/../shop/x", "/shop/"},
      {"https://other.localhost:8080/cart", "/cart/"},
      {"https://site.localhost/\xe3\x80\x80/x", "/%E3%80%80/"},  // escaped by the parser, so not blank
      {"", "Other"},
      {"/blog/a", "Other"},
      {"plain words", "Other"},
      {"https://exa mple.localhost/", "Other"},
      {"data:text/plain,x", "Homepage"},
  };
  for (const auto& [url, label] : cases) EXPECT_EQ(url_segment_label(url), label) << url;
}

TEST(SegmentFilterValue, NoneForTheTwoNamedLabels) {
  EXPECT_EQ(segment_filter_value("Homepage"), std::nullopt);
  EXPECT_EQ(segment_filter_value("Other"), std::nullopt);
  EXPECT_EQ(segment_filter_value("homepage"), "homepage");
  EXPECT_EQ(segment_filter_value("/blog/"), "/blog/");
}

}  // namespace
}  // namespace veldcrawl::commands::results
