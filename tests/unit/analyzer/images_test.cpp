/*
 * Stores pages with image rows and checks which images the image rules report, in what order and
 * with what texts. An image without an alt attribute is one finding type; an image whose alt is
 * blank is another, and is reported unless its path suggests decoration. The SQL query narrows the
 * rows before the rules judge them, so one test guards the agreement of the two on white space.
 * Images must be attached after their page, because they need its id.
 */
#include "analyzer/images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

class ImageRules : public testing::AnalyzerDatabase {
 protected:
  void add_images(const std::string& page_id, const std::vector<storage::ImageRow>& images) {
    expect_ok(storage::replace_images(db(), {"s1", page_id}, images));
  }
  Findings findings() { return testing::run_step(run_image_rules, db()); }
};

TEST_F(ImageRules, MissingAltAndImportantEmptyAlt) {
  const std::string page = add_page(testing::html_page("https://site/a"));
  // The last value of a row goes with the alt: false where there is none, true where there is one,
  // even a blank one. Spacer.GIF is excused for its empty alt, but spacer.gif further down is
  // still reported, because a name does not excuse a missing attribute.
  add_images(page, {{"/img/Spacer.GIF", "", true},
                    {"/icons/arrow.png", "", true},
                    {"/img/logo.png", "", true},
                    {"/img/spacer.gif", std::nullopt, false},
                    {"/img/hero.jpg", "   ", true},
                    {"/assets/site-logo.svg", " ", true},
                    {"/img/ICÔNE.png", "", true},
                    {"/img/photo.jpg", "A photo", true},
                    {"/img/BLAN\u212A.gif", "", true}});
  const Findings found = findings();
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"important_image_empty_alt", "image_missing_alt",
                                      "important_image_empty_alt", "important_image_empty_alt"}));
  EXPECT_EQ(found[0].url_id, page);
  // The text is cut before the image id, which is not known in advance; the next test checks that
  // part.
  EXPECT_EQ(found[0].description.substr(0, found[0].description.find(" Image ID: ")),
            "This image has an empty alt attribute but appears likely to be meaningful content. Page: "
            "https://site/a "
            "Image: /img/logo.png");
  // Evidence says "missing" for an empty alt as well as for an absent one; the finding's type
  // tells them apart.
  EXPECT_EQ(
      found[0].evidence_json,
      R"({"alt":"missing","resourceType":"image","resourceUrl":"/img/logo.png","sourceUrl":"https://site/a"})");
  EXPECT_EQ(
      found[1].evidence_json,
      R"({"alt":"missing","resourceType":"image","resourceUrl":"/img/spacer.gif","sourceUrl":"https://site/a"})");
  EXPECT_EQ(found[1].severity, Severity::warning);
  // Full lower-casing: "ICÔNE" is not "icon"; "BLAN" with a Kelvin sign lowers to "blank" and is
  // left out.
  EXPECT_NE(found[3].description.find("Image: /img/ICÔNE.png"), std::string::npos);
}

TEST_F(ImageRules, TheImageIdClosesTheDescription) {
  const std::string page = add_page(testing::html_page("https://site/a"));
  add_images(page, {{"/img/a.png", std::nullopt, false}});
  // The page has a single image, so the one row of the table is the one the finding must name.
  const auto row = expect_ok(db().fetch_one("SELECT id FROM images", {}));
  const Findings found = findings();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description,
            "This image does not have an alt attribute. Page: https://site/a Image: /img/a.png "
            "Image ID: " +
                expect_ok(row.text("id")));
}

// The query leaves out images whose alt holds more than white space; every character that the
// rules' trimming removes must still count as blank there.
TEST_F(ImageRules, EveryUnicodeWhiteSpaceAltCountsAsBlank) {
  const std::string page = add_page(testing::html_page("https://site/a"));
  std::vector<storage::ImageRow> images;
  for (char32_t cp = 1; cp < 0x110000; ++cp) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    base::utf8_append(text, cp);
    // The character is doubled so that trimming must remove a run of it, not just one.
    if (base::trim_white_space(text).empty()) images.push_back({"/img/p.png", text + text, true});
  }
  // Unicode gives 25 characters the White_Space property. Asserting the count first shows that the
  // trimming helper itself found them all, so the last check cannot pass on a shortened list.
  ASSERT_EQ(images.size(), 25u);
  images.push_back({"/img/p.png", "\xE2\x80\x8B", true});  // a zero-width space is not white space
  add_images(page, images);
  // There are 26 rows; the zero-width space counts as alt text and raises nothing.
  EXPECT_EQ(findings().size(), 25u);
}

TEST_F(ImageRules, PagesOfAnyStatusInUrlThenDomOrder) {
  storage::UrlRecord gone = testing::html_page("https://site/b-gone");
  gone.status_code = 404;
  // Neither the 404 nor the page being non-indexable keeps its images out of the findings.
  gone.indexable = false;
  const std::string b = add_page(gone);
  const std::string a = add_page(testing::html_page("https://site/a"));
  add_images(b, {{"/b1.png", std::nullopt, false}, {"/b2.png", std::nullopt, false}});
  add_images(a, {{"/a1.png", std::nullopt, false}});
  const Findings found = findings();
  ASSERT_EQ(found.size(), 3u);
  // Page b was stored first, yet a leads: the URL decides between pages, and the order in the
  // document within one.
  EXPECT_EQ(found[0].url_id, a);
  EXPECT_NE(found[1].description.find("/b1.png"), std::string::npos);
  EXPECT_NE(found[2].description.find("/b2.png"), std::string::npos);
}

}  // namespace
}  // namespace veldcrawl::analyzer
