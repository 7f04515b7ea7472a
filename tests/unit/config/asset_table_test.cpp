/*
 * Checks how files are served from a table of brotli-compressed assets: a request is looked up by
 * exact path, falls back to the index page, and is decoded on the way out. HTML also gets the
 * content security policy with the script hashes added. TestAssets builds the table in memory and
 * must stay alive while the table is used.
 */
#include "config/asset_table.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config_test_support.hpp"

namespace veldcrawl::config {
namespace {

using testing::TestAssets;

TEST(AssetTable, ServesFilesAndFallsBackToTheIndexPage) {
  TestAssets assets(testing::sample_interface());
  const std::string policy = production_content_security_policy();
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // Application routes such as "/projects/42/issues" match no file and get the index page, and so
  // does a bare directory.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/favicon.svg", "/favicon.svg"},
      // The icon without its extension is no file, and neither are its .html and /index.html forms.
      {"/favicon", "/index.html"},
      {"/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js"},
      {"/projects/42/issues", "/index.html"},
      // Keys are matched exactly, letter case included.
      {"/Index.html", "/index.html"},
      {"/FAVICON.SVG", "/index.html"},
      {"/assets", "/index.html"},
  };
  for (const Case& c : cases) {
    auto served = serve_embedded_file(assets.table(), c.request, policy);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
  }
}

TEST(AssetTable, DecodesEveryFileToItsOriginalBytes) {
  const auto files = testing::sample_interface();
  // The constructor takes its files by value, so the original list remains for the comparison
  // below.
  TestAssets assets(files);
  for (const auto& [path, content] : files) EXPECT_EQ(assets.table().get(path), content) << path;
  EXPECT_FALSE(assets.table().get("/missing.js"));
  auto served = serve_embedded_file(assets.table(), "/assets/index-Q1w2E3r4.css", "");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "body{margin:0}");
  EXPECT_EQ(served->content_type, "text/css; charset=utf-8");
  EXPECT_FALSE(served->content_security_policy) << "only HTML files carry the policy";
}

TEST(AssetTable, HtmlCarriesThePolicyWithTheScriptHashes) {
  TestAssets assets(testing::sample_interface());
  auto served = serve_embedded_file(assets.table(), "/?window=splashscreen", production_content_security_policy());
  // The query is not part of the path a host passes; "/?..." here is an unknown path.
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, "/index.html");
  ASSERT_TRUE(served->content_security_policy);
  const std::string& policy = *served->content_security_policy;
  // The hashes are computed here from the script text, independently of the table, and must be
  // over the decoded bytes rather than the compressed ones.
  const std::string main_hash = testing::sha256_source("console.log('main');");
  const std::string page_hash = testing::sha256_source("export const page = 1;");
  // The blank after 'self' shows that further sources follow it within script-src.
  EXPECT_NE(policy.find("script-src 'self' "), std::string::npos) << policy;
  EXPECT_NE(policy.find(main_hash), std::string::npos) << policy;
  EXPECT_NE(policy.find(page_hash), std::string::npos) << policy;
  // The opening quote and "sha256-" take 8 characters, the base64 of 32 bytes takes 44, and the
  // closing quote makes 53.
  EXPECT_EQ(main_hash.size(), 53u);
  // The hashes go into script-src only; every other directive is unchanged.
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; "), std::string::npos);
  // The first and last occurrence coincide, so the hash stands in the policy only once.
  EXPECT_EQ(policy.find(main_hash), policy.rfind(main_hash));
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
}

// The sample has two scripts, and the table's single page entry adds no hashes of its own. A page
// with an entry and one without therefore both get two.
TEST(AssetTable, PageHashesAreTheScriptHashesPlusThePagesOwn) {
  TestAssets assets(testing::sample_interface());
  EXPECT_EQ(assets.table().hashes_for_page("/index.html").size(), 2u);
  EXPECT_EQ(assets.table().hashes_for_page("/other.html").size(), 2u);
}

TEST(AssetTable, PolicyHashesAreAppendedToScriptSrcOnly) {
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(policy_with_script_hashes("default-src 'self'; script-src 'self'; style-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
  // A policy without script-src comes back unchanged; no directive is added to hold the hashes.
  EXPECT_EQ(policy_with_script_hashes("default-src 'self'", hashes), "default-src 'self'");
}

TEST(AssetTable, DamagedStreamsDoNotDecode) {
  EXPECT_FALSE(brotli_decode("not brotli at all"));
  // The intact stream has to decode first, otherwise the two refusals below would prove nothing
  // about the damage.
  const std::string good = testing::brotli_encode("hello hello hello");
  EXPECT_EQ(brotli_decode(good), "hello hello hello");
  EXPECT_FALSE(brotli_decode(good.substr(0, good.size() - 1))) << "a truncated stream is refused";
  EXPECT_FALSE(brotli_decode(good + "x")) << "trailing bytes are refused";
}

// The fallback needs an index page to fall back to. Without one an unknown path gives no result,
// while files that do exist are still served.
TEST(AssetTable, WithoutAnIndexPageNothingIsServed) {
  TestAssets assets(std::vector<std::pair<std::string, std::string>>{{"/favicon.svg", "<svg/>"}});
  EXPECT_FALSE(serve_embedded_file(assets.table(), "/nothing", ""));
  EXPECT_TRUE(serve_embedded_file(assets.table(), "/favicon.svg", ""));
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for_path("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for_path("/assets/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for_path("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for_path("/assets/font.woff2"), "font/woff2");
  // The extension is looked for in the last segment only. The ".js" here belongs to a directory,
  // so the file gets the general binary type.
  EXPECT_EQ(content_type_for_path("/assets.js/file"), "application/octet-stream");
}

}  // namespace
}  // namespace veldcrawl::config
