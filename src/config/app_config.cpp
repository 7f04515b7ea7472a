/*
 * Assembles the constant settings the application starts with and offers two small helpers, a
 * version parser and a window lookup. The context is built in one pass from the window builders,
 * the policy strings and the capability set, with the embedded files passed in by the caller.
 * Debug builds additionally fill in the development address and its policy.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <utility>

namespace veldcrawl::config {
namespace {

// The "; " separator is also what policy_with_script_hashes splits on when it adds hashes, so the
// two must stay the same.
std::string join_directives(std::initializer_list<std::string_view> directives) {
  std::string out;
  for (const std::string_view directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

WindowSettings main_window() {
  WindowSettings window;
  window.label = std::string(kMainWindowLabel);
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.width = 1280;
  window.height = 820;
  window.min_width = 1024;
  window.min_height = 720;
  window.center = false;
  // The window is created hidden and appears only once something shows it; the splash window keeps
  // the default and is visible from the start.
  window.visible = false;
  return window;
}

WindowSettings splash_window() {
  WindowSettings window;
  window.label = std::string(kSplashWindowLabel);
  window.url = "/?window=splashscreen";
  window.title = std::string(kProductName);
  window.width = 560;
  window.height = 360;
  window.center = true;
  window.resizable = false;
  window.decorations = false;
  window.skip_taskbar = true;
  window.theme = WindowTheme::dark;
  return window;
}

}  // namespace

// The invoke bridge answers on the page's own origin (the loopback host's "/ipc/" routes) or through
// a script message handler (the desktop host), so "'self'" admits it and no further origin is named.
std::string production_content_security_policy() {
  return join_directives({
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "font-src 'self' data:",
      "connect-src 'self' ipc:",
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
      "frame-src 'none'",
  });
}

// Reads three numbers with a dot before the second and third. "0.1.6" gives 0, 1 and 6; "1.02.3",
// "1.2" and "1.2.3-beta" give nullopt.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (cursor == end || *cursor != '.') return std::nullopt;
      ++cursor;
    }
    // Also stops empty text and a trailing dot, as in "1.2.", before the cursor is read past the
    // end.
    if (cursor == end || *cursor < '0' || *cursor > '9') return std::nullopt;
    // No leading zeros except "0" itself.
    if (*cursor == '0' && cursor + 1 != end && cursor[1] >= '0' && cursor[1] <= '9') return std::nullopt;
    const auto [next, error] = std::from_chars(cursor, end, *parts[i]);
    // A digit is certain here, so the error left is a number too large for 32 bits, such as
    // 4294967296.
    if (error != std::errc{}) return std::nullopt;
    cursor = next;
  }
  if (cursor != end) return std::nullopt;
  return version;
}

AppContext build_app_context(EmbeddedAssetTable assets) {
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kProductVersion);
  config.identifier = "com.kestro.veldcrawl";
  config.windows = {main_window(), splash_window()};
  config.content_security_policy = production_content_security_policy();
#ifndef NDEBUG
  // Differs from the production policy in two directives: scripts may be inline, and connections
  // may also go to the development server over http and ws. Those origins have to match the
  // development URL set below.
  config.development_content_security_policy = join_directives({
      "default-src 'self'",
      "script-src 'self' 'unsafe-inline'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "font-src 'self' data:",
      "connect-src 'self' ipc: http://127.0.0.1:1420 ws://127.0.0.1:1420",
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
      "frame-src 'none'",
  });
  config.development_url = "http://127.0.0.1:1420/";
#endif
  config.frontend_dist = "../dist";
  config.package_icons = {"icons/icon.ico"};

  context.package_info.name = std::string(kProductName);
  // A version constant that does not parse would be reported as 0.0.0 here, while config.version
  // keeps the text as written.
  context.package_info.version = parse_semantic_version(kProductVersion).value_or(SemanticVersion{});
  context.package_info.authors = "Veldcrawl developers";
  context.package_info.description = "Veldcrawl desktop SEO audit workspace";
  context.package_info.package_name = "veldcrawl";

  context.capabilities = build_capability_set();
  context.assets = assets;
  return context;
}

// The pointer refers into config.windows, so it is valid only while that vector is neither changed
// nor destroyed.
const WindowSettings* find_window(const AppConfig& config, std::string_view label) {
  for (const WindowSettings& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace veldcrawl::config
