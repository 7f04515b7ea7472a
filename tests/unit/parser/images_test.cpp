#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/html_document.hpp"
#include "parser/links.hpp"
#include "parser/page_context.hpp"

namespace veldcrawl::parser {
namespace {

const base::Url& page_url() {
  static const base::Url url = *base::Url::parse("https://site.example/dir/page");
  return url;
}

std::vector<ParsedImage> images_of(const std::string& html, DataLayers layers = DataLayers::all()) {
  const HtmlDocument doc = HtmlDocument::parse(html);
  const PageContext ctx(doc, html, page_url(), "site.example", CrawlScope::host_with_www, layers);
  return extract_images(ctx);
}

std::uint32_t first_img(const HtmlDocument& doc) {
  for (const std::uint32_t e : doc.creation_order()) {
    if (doc.name(e) == "img") return e;
  }
  ADD_FAILURE() << "no img element";
  return 0;
}

struct SourceCase {
  std::string_view what;
  std::string attributes;
  std::string src;
};

TEST(ExtractPageImage, ChoosesAndResolvesTheSource) {
  const SourceCase cases[] = {
      {"relative src", R"(src="img/a.png")", "https://site.example/dir/img/a.png"},
      {"root-relative src", R"(src="/a.png")", "https://site.example/a.png"},
      {"absolute src keeps its fragment", R"(src="https://cdn.example/a.svg#icon")", "https://cdn.example/a.svg#icon"},
      {"scheme and host case and default port as the URL parser writes them", R"(src="HTTP://CDN.example:80/a.png")",
       "http://cdn.example/a.png"},
      {"spaces around the value are dropped by the URL parser", R"(src="  /s.png  ")",
       "https://site.example/s.png"},
      {"character references decoded", R"(src="/i?w=1&amp;h=2")", "https://site.example/i?w=1&h=2"},
      {"data-src alone", R"(data-src="/lazy.png")", "https://site.example/lazy.png"},
      {"data-lazy-src before data-original", R"(data-original="/orig.png" data-lazy-src="/lazy.png")",
       "https://site.example/lazy.png"},
      {"data-original alone", R"(data-original="/orig.png")", "https://site.example/orig.png"},
      {"src before data-src", R"(data-src="/lazy.png" src="/real.png")", "https://site.example/real.png"},
      {"empty src wins over data-src and resolves to the page", R"(src="" data-src="/lazy.png")",
       "https://site.example/dir/page"},
      {"data URL", R"(src="data:image/gif;base64,R0lGOD")", "data:image/gif;base64,R0lGOD"},
      {"any scheme accepted", R"(src="blob:https://site.example/1")", "blob:https://site.example/1"},
      {"rejected by the URL parser: used as written", R"(src="http://[::1/a.png")", "http://[::1/a.png"},
      {"bad port: used as written, untrimmed", R"(src=" http://cdn.example:70000/a.png")",
       " http://cdn.example:70000/a.png"},
  };
  for (const SourceCase& c : cases) {
    const std::string html = "<img " + c.attributes + ">";
    const HtmlDocument doc = HtmlDocument::parse(html);
    const auto image = extract_page_image(doc, first_img(doc), page_url());
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->src, c.src) << c.what;
  }
}

TEST(ExtractPageImage, EmptySourceResolvesToThePageWithoutItsFragment) {
  const base::Url with_fragment = *base::Url::parse("https://site.example/dir/page?x=1#section");
  const HtmlDocument doc = HtmlDocument::parse(R"(<img src="">)");
  const auto image = extract_page_image(doc, first_img(doc), with_fragment);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->src, "https://site.example/dir/page?x=1");
  EXPECT_EQ(resolve_image_src(with_fragment, "#other"), "https://site.example/dir/page?x=1#other");
}

TEST(ExtractPageImage, SourceIsKeptWithoutUserInformation) {
  const HtmlDocument doc = HtmlDocument::parse(R"(<img src="http://ann:pw@cdn.example/a@2x.png#f">)");
  const auto image = extract_page_image(doc, first_img(doc), page_url());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->src, "http://cdn.example/a@2x.png#f");
  EXPECT_EQ(resolve_image_src(*base::Url::parse("https://u:p@site.example/dir/"), "b.png"),
            "https://site.example/dir/b.png");
}

TEST(ExtractPageImage, NoImageWithoutASourceAttribute) {
  for (const std::string_view html : {R"(<img srcset="/a.png 1x">)", R"(<img alt="x">)", "<img>"}) {
    const HtmlDocument doc = HtmlDocument::parse(html);
    EXPECT_FALSE(extract_page_image(doc, first_img(doc), page_url())) << html;
  }
}

struct AltCase {
  std::string_view what;
  std::string attributes;
  std::optional<std::string> alt;
  bool alt_present;
};

TEST(ExtractPageImage, ReadsAltText) {
  const AltCase cases[] = {
      {"collapsed alt", "alt=\"  A\n  red\tcar \"", "A red car", true},
      {"empty alt", R"(alt="")", std::nullopt, true},
      {"alt of spaces only", R"(alt="   ")", std::nullopt, true},
      {"bare alt attribute", "alt", std::nullopt, true},
      {"no alt", "", std::nullopt, false},
      {"alt in capitals", R"(ALT="Logo")", "Logo", true},
  };
  for (const AltCase& c : cases) {
    const std::string html = "<img src=\"/a.png\" " + c.attributes + ">";
    const HtmlDocument doc = HtmlDocument::parse(html);
    const auto image = extract_page_image(doc, first_img(doc), page_url());
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->alt, c.alt) << c.what;
    EXPECT_EQ(image->alt_present, c.alt_present) << c.what;
  }
}

TEST(ExtractImages, ListsEveryImageWithASourceInDocumentOrder) {
  const std::string html =
      "<p><img src=\"/1.png\" alt=\"one\"></p>"
      "<img srcset=\"/skip.png 2x\">"
      "<img data-src=\"/2.png\">"
      "<img src=\"/1.png\" alt=\"one\">"  // repeated: listed again
      "<picture><source srcset=\"/s.webp\"><img data-original=\"/3.png\"></picture>"
      "<input type=\"image\" src=\"/button.png\">"
      "<svg><image href=\"/vector.png\"></image></svg>"
      "<iframe src=\"/frame\"></iframe>";
  const std::vector<ParsedImage> expected{
      {"https://site.example/1.png", "one", true},
      {"https://site.example/2.png", std::nullopt, false},
      {"https://site.example/1.png", "one", true},
      {"https://site.example/3.png", std::nullopt, false},
  };
  EXPECT_EQ(images_of(html), expected);
}

TEST(ExtractImages, FollowsStartTagOrderForMovedImages) {
  // The second image sits directly in the table, so the parser moves it before the table: it
  // comes first in the tree, yet its start tag follows the one in the cell.
  const std::string html =
      "<table><tr><td><img src=\"/in-cell.png\"></td></tr><img src=\"/moved.png\"></table>";
  const auto images = images_of(html);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].src, "https://site.example/in-cell.png");
  EXPECT_EQ(images[1].src, "https://site.example/moved.png");
}

TEST(ExtractImages, EmptyWhenTheImagesLayerIsOff) {
  const std::string html = R"(<img src="/a.png" alt="a"><img data-src="/b.png">)";
  DataLayers layers = DataLayers::all();
  layers.images = false;
  EXPECT_TRUE(images_of(html, layers).empty());
  DataLayers only_images = DataLayers::none();
  only_images.images = true;
  EXPECT_EQ(images_of(html, only_images).size(), 2u);
}

}  // namespace
}  // namespace veldcrawl::parser
