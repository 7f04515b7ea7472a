/*
 * Checks how a resource is sorted into a kind from its URL text or its content type, then how it
 * is named, scoped and joined to its page. The classifiers return an optional kind, and an empty
 * result means that the URL is treated as a page. Most tests are tables of input and expected
 * text, with `kind_text` turning the optional into a string that can be compared and printed. The
 * content type tests build on the extension rules, since a missing or HTML type falls back to the
 * URL.
 */
#include "crawler/resources.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veldcrawl::crawler {
namespace {

// The check is a non-fatal one because a fatal gtest assertion cannot be used in a function that
// returns a value. The substitute URL lets the test run on after the failure is recorded.
base::Url parse(std::string_view text) {
  auto url = base::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? std::move(url).value() : *base::Url::parse("http://invalid.test/");
}

// The angle brackets keep the marker for "no kind" apart from the real kind names.
std::string kind_text(std::optional<ResourceKind> kind) { return kind ? std::string(*kind) : std::string("<page>"); }

TEST(ClassifyUrlExtension, ByTheWholeFinalExtension) {
  struct Case {
    const char* text;
    const char* kind;
  };
  // Query and fragment are cut before the last "." is sought, so "/page#frag.css" is a page and
  // "/static/app.js?v=3#x" is a script. What follows that dot must match a known extension in
  // full: "/img.cdn/logo" gives "cdn/logo", and "/archive.tar.gz" gives "gz", neither of which is
  // known. ASCII case and outer white space do not matter.
  for (const Case& c : std::vector<Case>{
           {"/", "<page>"},
           {"/about", "<page>"},
           {"/file.", "<page>"},
           {"/IMG/Photo.JPG", "image"},
           {"/archive.tar.gz", "<page>"},
           {"/app.mjs", "js"},
           {"/bundle.7z", "other"},
           {"/font.woff2", "font"},
           {"/img.cdn/logo", "<page>"},
           {"/static/app.js?v=3#x", "js"},
           {"/page#frag.css", "<page>"},
           {"/a.css#x?y", "css"},
           {"  /report.PDF  ", "document"},
           {"https://e.com/data.json", "other"},
           {"https://e.com/sitemap.xml", "other"},
           {"https://e.com", "<page>"},  // the part after the last "." is "com"
           {"/x.jpeg", "image"},     {"/x.webp", "image"},   {"/x.avif", "image"}, {"/x.svg", "image"},
           {"/x.bmp", "image"},      {"/x.ico", "image"},    {"/x.gif", "image"},  {"/x.png", "image"},
           {"/x.doc", "document"},   {"/x.docx", "document"}, {"/x.xls", "document"}, {"/x.xlsx", "document"},
           {"/x.ppt", "document"},   {"/x.pptx", "document"}, {"/x.csv", "document"}, {"/x.rtf", "document"},
           {"/x.txt", "document"},   {"/x.woff", "font"},    {"/x.ttf", "font"},   {"/x.otf", "font"},
           {"/x.eot", "font"},       {"/x.mp4", "other"},    {"/x.webm", "other"}, {"/x.mov", "other"},
           {"/x.mp3", "other"},      {"/x.wav", "other"},    {"/x.ogg", "other"},  {"/x.zip", "other"},
           {"/x.rar", "other"},      {"/x.html", "<page>"},  {"/x.php", "<page>"}, {"/x.j s", "<page>"},
           {"/x.\xE2\x84\xAA" "s", "<page>"},  // KELVIN SIGN lower-cases to "k": "ks" is no extension
           {"/x.J\xE2\x84\xAA", "<page>"},
       }) {
    EXPECT_EQ(kind_text(classify_url_extension(c.text)), c.kind) << c.text;
  }
}

// For an absolute URL only the path counts, so the "a.js" in a query is ignored. Escapes stay
// undecoded: "a%2Ejs" contains no dot and therefore has no extension. A relative text is
// classified as it stands.
TEST(ClassifyParsedResource, PathOfAbsoluteUrlsElseRawText) {
  EXPECT_EQ(kind_text(classify_parsed_resource("/static/app.js?v=3#x")), "js");
  EXPECT_EQ(kind_text(classify_parsed_resource("https://e.com/app.js?v=3")), "js");
  EXPECT_EQ(kind_text(classify_parsed_resource("https://e.com/page?file=a.js")), "<page>");
  EXPECT_EQ(kind_text(classify_parsed_resource("https://e.com/a%2Ejs")), "<page>");
  EXPECT_EQ(kind_text(classify_parsed_resource("img/logo.PNG")), "image");
}

TEST(ClassifyContentType, TypeDecidesUnlessHtmlOrAbsent) {
  const base::Url pdf = parse("https://e.com/report.pdf");
  const base::Url about = parse("https://e.com/about");
  struct Case {
    // Points at one of the two URLs above, which outlive the table; one has a known extension and
    // the other has none.
    const base::Url* url;
    std::optional<std::string_view> type;
    const char* kind;
  };
  // The two URLs show when the extension matters: HTML and absent types give "document" for the
  // PDF but a page for "/about". An empty type is present, not absent, so it gives "other".
  // Parameters after ";" and letter case are ignored.
  for (const Case& c : std::vector<Case>{
           {&about, "Image/PNG", "image"},
           {&pdf, "text/html; charset=utf-8", "document"},
           {&about, "text/html; charset=utf-8", "<page>"},
           {&about, "application/xhtml+xml", "<page>"},
           {&pdf, "application/xhtml+xml", "document"},
           {&about, "application/javascript", "js"},
           {&about, "text/ecmascript", "js"},
           {&about, "font/woff2", "font"},
           {&about, "application/font-woff", "font"},
           {&about, "application/x-font-woff", "other"},
           {&about, "image/svg+xml", "image"},
           {&about, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "document"},
           {&about, "text/csv", "document"},
           {&about, "application/pdf", "document"},
           {&about, "application/msword", "document"},
           {&about, "text/css; charset=utf-8", "css"},
           {&about, "text/plain", "other"},
           {&about, "application/json", "other"},
           {&about, "application/octet-stream", "other"},
           {&about, "", "other"},
           {&about, std::nullopt, "<page>"},
           {&pdf, std::nullopt, "document"},
       }) {
    EXPECT_EQ(kind_text(classify_content_type(*c.url, c.type)), c.kind)
        << c.url->href() << " " << (c.type ? *c.type : "<none>");
  }
}

TEST(IsHtmlContentType, AbsentOrHtml) {
  EXPECT_TRUE(is_html_content_type(std::nullopt));
  EXPECT_TRUE(is_html_content_type("TEXT/HTML; charset=UTF-8"));
  EXPECT_TRUE(is_html_content_type("application/xhtml+xml"));
  // An empty value is a type that is not HTML, unlike a missing header.
  EXPECT_FALSE(is_html_content_type(""));
  EXPECT_FALSE(is_html_content_type("text/plain"));
}

// Input is matched exactly, in lower case. Even the output name "javascript" is not accepted as an
// input and ends up as "other", as fonts do.
TEST(ResourceTypeName, InventoryNames) {
  EXPECT_EQ(resource_type_name("js"), "javascript");
  EXPECT_EQ(resource_type_name("css"), "css");
  EXPECT_EQ(resource_type_name("image"), "image");
  EXPECT_EQ(resource_type_name("document"), "document");
  EXPECT_EQ(resource_type_name("font"), "other");
  EXPECT_EQ(resource_type_name("other"), "other");
  EXPECT_EQ(resource_type_name("javascript"), "other");
  EXPECT_EQ(resource_type_name("JS"), "other");
}

TEST(ClassifyUrlScope, InternalOnlyForParsedUrlsInScope) {
  // These four answers hold whatever the scope. Text that does not parse as an absolute URL is
  // external, even a relative path that would resolve to the same host.
  for (const auto scope : {CrawlScope::exact_host, CrawlScope::host_with_www, CrawlScope::include_subdomains}) {
    EXPECT_EQ(classify_url_scope("https://h.test/a.css", "h.test", scope), "internal");
    EXPECT_EQ(classify_url_scope("not a url", "h.test", scope), "external");
    EXPECT_EQ(classify_url_scope("/relative.css", "h.test", scope), "external");
    EXPECT_EQ(classify_url_scope("https://cdn.other.test/a.css", "h.test", scope), "external");
  }
  // A subdomain is where the scopes part: it is internal only if subdomains are included.
  EXPECT_EQ(classify_url_scope("https://cdn.h.test/a.css", "h.test", CrawlScope::include_subdomains), "internal");
  EXPECT_EQ(classify_url_scope("https://cdn.h.test/a.css", "h.test", CrawlScope::host_with_www), "external");
}

TEST(JoinPageUrl, KeepsTheValueAndAddsItsCrawlForm) {
  const base::Url page = parse("https://h.test/dir/page");
  const ParsedResource css = join_page_url(page, "  style.css#v ", "css");
  // The raw value keeps its spaces and fragment. The crawl form is trimmed, resolved against
  // "/dir/" and stripped of "#v".
  EXPECT_EQ(css, (ParsedResource{"  style.css#v ", "css", std::string("https://h.test/dir/style.css"), 0}));
  const ParsedResource mail = join_page_url(page, "mailto:a@h.test", "other");
  EXPECT_EQ(mail.resource_url, "mailto:a@h.test");
  // A mail address has no crawl form, yet the entry still carries its raw value.
  EXPECT_EQ(mail.normalized_resource_url, std::nullopt);
  // A bare "#" yields no crawl form either, rather than the address of the page itself.
  EXPECT_EQ(join_page_url(page, "#", "other").normalized_resource_url, std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::crawler
