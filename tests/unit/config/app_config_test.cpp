/*
 * Pins down the configuration that the application is built with: its two windows, its identity
 * and its content security policy, along with the version parser. The context is built from an
 * empty asset table, since none of the checked values come from assets. Most expectations are
 * literal, so a deliberate change to a setting has to be repeated here.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::config {
namespace {

// The main window starts hidden while the splash screen is visible. Positions in the list count
// too: the main window is first.
TEST(AppConfig, DescribesTheTwoWindows) {
  const AppContext context = build_app_context(EmbeddedAssetTable{});
  ASSERT_EQ(context.config.windows.size(), 2u);
  // Both references point into the context's window list, so the context must outlive them.
  const WindowSettings& main = context.config.windows[0];
  const WindowSettings& splash = context.config.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Veldcrawl");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 820);
  EXPECT_EQ(main.min_width, 1024);
  EXPECT_EQ(main.min_height, 720);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  // The theme is optional: unset here, fixed to dark for the splash screen.
  EXPECT_FALSE(main.theme);

  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.url, "/?window=splashscreen");
  EXPECT_EQ(splash.title, "Veldcrawl");
  EXPECT_EQ(splash.width, 560);
  EXPECT_EQ(splash.height, 360);
  EXPECT_FALSE(splash.min_width);
  EXPECT_TRUE(splash.center);
  EXPECT_TRUE(splash.visible);
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.skip_taskbar);
  EXPECT_EQ(splash.theme, WindowTheme::dark);
  for (const WindowSettings& window : context.config.windows) {
    EXPECT_TRUE(window.create);
    EXPECT_TRUE(window.focus);
    EXPECT_FALSE(window.data_directory) << "start-up sets it";
  }
  // The result is a pointer to the configured entry itself, not to a copy. Labels match by exact
  // letter case, so "Main" gives null.
  EXPECT_EQ(find_window(context.config, "splashscreen"), &splash);
  EXPECT_EQ(find_window(context.config, "Main"), nullptr);
}

// The version appears as text in the configuration and as numbers in the package information;
// 0.1.6 must give 0, 1 and 6.
TEST(AppConfig, IdentityAndPackage) {
  const AppContext context = build_app_context(EmbeddedAssetTable{});
  EXPECT_EQ(context.config.product_name, "Veldcrawl");
  EXPECT_EQ(context.config.version, "0.1.6");
  EXPECT_EQ(context.config.identifier, "com.kestro.veldcrawl");
  EXPECT_EQ(context.package_info.description, "Veldcrawl desktop SEO audit workspace");
  EXPECT_EQ(context.package_info.package_name, "veldcrawl");
  EXPECT_EQ(context.package_info.version.major, 0u);
  EXPECT_EQ(context.package_info.version.minor, 1u);
  EXPECT_EQ(context.package_info.version.patch, 6u);
}

TEST(AppConfig, ProductionPolicyHasTheTenDirectivesInOrder) {
  // Compares the whole text, so the order of directives and the spacing between them matter as
  // well as the sources.
  EXPECT_EQ(production_content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ipc:; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-src 'none'");
  const AppContext context = build_app_context(EmbeddedAssetTable{});
  EXPECT_EQ(context.config.content_security_policy, production_content_security_policy());
#ifdef NDEBUG
  EXPECT_TRUE(context.config.development_content_security_policy.empty());
#else
  // Tying the source to the start of style-src shows that it closes the directive before it.
  // Searching for the source alone would also match the one style-src has in the production
  // policy.
  EXPECT_NE(context.config.development_content_security_policy.find("'unsafe-inline'; style-src"), std::string::npos);
#endif
}

// A version is exactly three decimal numbers without leading zeros or a suffix; a single 0 is
// fine. 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned number can hold, and
// must be refused rather than wrap to 0.
TEST(AppConfig, SemanticVersions) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {{"0.1.6", true}, {"10.20.30", true}, {"1.2", false},  {"1.2.3.4", false},
                        {"01.2.3", false}, {"1.2.x", false},  {"", false},    {"1..3", false},
                        {"1.2.3-beta", false}, {"4294967296.0.0", false}};
  for (const Case& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  const auto version = parse_semantic_version("10.20.30");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->minor, 20u);
}

}  // namespace
}  // namespace veldcrawl::config
