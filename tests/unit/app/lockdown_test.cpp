#include "app/lockdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldcrawl::app {
namespace {

TEST(NavigationCheck, AllowsOnlyTheApplicationsOwnOrigins) {
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  const Case cases[] = {
      {"veldcrawl://localhost/index.html", true},
      {"veldcrawl://localhost/?window=splashscreen", true},
      {"veldcrawl://localhost/assets/x.js#frag", true},
      {"https://veldcrawl.localhost/", true},
      {"http://veldcrawl.localhost/route?x=1", true},
      // The default port written out is dropped by the parser, so it is the same origin.
      {"https://veldcrawl.localhost:443/", true},
      {"http://veldcrawl.localhost:80/", true},
      {"HTTPS://VELDCRAWL.LOCALHOST/", true},
      {"https://veldcrawl.localhost:8443/", false},
      {"https://user@veldcrawl.localhost/", false},
      {"https://user:pw@veldcrawl.localhost/", false},
      {"veldcrawl://localhost:8080/", false},
      {"veldcrawl://user@localhost/", false},
      // The custom scheme keeps its host as written.
      {"veldcrawl://LOCALHOST/", false},
      {"veldcrawl://other/", false},
      {"https://example.com/", false},
      {"https://veldcrawl.localhost.example.com/", false},
      {"http://localhost/", false},
      {"ftp://veldcrawl.localhost/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,<p>hi</p>", false},
      {"javascript:alert(1)", false},
      {"https://[::1", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_navigation_allowed(c.uri), c.allowed) << c.uri;
}

TEST(KeyFilter, SuppressesBrowserShortcutsAndLeavesEditingKeys) {
  constexpr KeyModifiers none{};
  constexpr KeyModifiers ctrl{true, false, false};
  constexpr KeyModifiers shift{false, true, false};
  constexpr KeyModifiers alt{false, false, true};
  constexpr KeyModifiers ctrl_shift{true, true, false};
  struct Case {
    const char* what;
    std::uint32_t key;
    KeyModifiers modifiers;
    bool suppressed;
  };
  const Case cases[] = {
      {"F1", 0x70, none, true},          {"F3", 0x72, none, true},          {"F5", 0x74, none, true},
      {"Shift+F5", 0x74, shift, true},   {"F6", 0x75, none, true},          {"F7", 0x76, none, true},
      {"F10", 0x79, none, true},         {"F11", 0x7A, none, true},         {"F12", 0x7B, none, true},
      {"F2", 0x71, none, false},         {"F4", 0x73, none, false},         {"F8", 0x77, none, false},
      {"F9", 0x78, none, false},         {"browser back", 0xA6, none, true}, {"browser home", 0xAC, alt, true},
      {"Ctrl+P", 0x50, ctrl, true},      {"Ctrl+F", 0x46, ctrl, true},      {"Ctrl+R", 0x52, ctrl, true},
      {"Ctrl+0", 0x30, ctrl, true},      {"Ctrl+plus", 0xBB, ctrl, true},   {"Ctrl+minus", 0xBD, ctrl, true},
      {"Ctrl+numpad plus", 0x6B, ctrl, true}, {"Ctrl+W", 0x57, ctrl, true}, {"Ctrl+Shift+P", 0x50, ctrl_shift, true},
      {"P alone", 0x50, none, false},    {"Ctrl+C", 0x43, ctrl, false},     {"Ctrl+V", 0x56, ctrl, false},
      {"Ctrl+A", 0x41, ctrl, false},     {"Ctrl+Z", 0x5A, ctrl, false},     {"Ctrl+X", 0x58, ctrl, false},
      {"Ctrl+Shift+I", 0x49, ctrl_shift, true}, {"Ctrl+Shift+C", 0x43, ctrl_shift, true},
      {"Shift+I", 0x49, shift, false},   {"Shift+C", 0x43, shift, false},   {"Ctrl+I", 0x49, ctrl, false},
      {"Alt+Left", 0x25, alt, true},     {"Alt+Right", 0x27, alt, true},    {"Alt+Home", 0x24, alt, true},
      {"Left", 0x25, none, false},       {"Home", 0x24, none, false},       {"Alt+Up", 0x26, alt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_suppress_key(c.key, c.modifiers), c.suppressed) << c.what;
}

TEST(KeyFilter, OnlyPlainF5KeyDownReloads) {
  constexpr KeyModifiers none{};
  EXPECT_TRUE(is_reload_key(0x74, KeyEventKind::key_down, none));
  EXPECT_FALSE(is_reload_key(0x74, KeyEventKind::key_up, none));
  EXPECT_FALSE(is_reload_key(0x74, KeyEventKind::system_key_down, none));
  EXPECT_FALSE(is_reload_key(0x74, KeyEventKind::key_down, KeyModifiers{true, false, false}));
  EXPECT_FALSE(is_reload_key(0x74, KeyEventKind::key_down, KeyModifiers{false, true, false}));
  EXPECT_FALSE(is_reload_key(0x74, KeyEventKind::key_down, KeyModifiers{false, false, true}));
  EXPECT_FALSE(is_reload_key(0x52, KeyEventKind::key_down, KeyModifiers{true, false, false}));  // Ctrl+R
  EXPECT_FALSE(is_reload_key(0xA8, KeyEventKind::key_down, none));                              // browser refresh
}

TEST(KeyFilter, MapsLatinKeysymsToVirtualKeys) {
  struct Case {
    std::uint32_t keysym;
    std::optional<std::uint32_t> key;
  };
  const Case cases[] = {
      {'p', 0x50},        {'P', 0x50},        {'0', 0x30},        {'9', 0x39},        {0xFFBE, 0x70},
      {0xFFC2, 0x74},     {0xFFC9, 0x7B},     {'=', 0xBB},        {'+', 0xBB},        {'-', 0xBD},
      {0xFFAB, 0x6B},     {0xFFAD, 0x6D},     {0xFF51, 0x25},     {0xFF53, 0x27},     {0xFF50, 0x24},
      {0x1008FF26, 0xA6}, {0x1008FF18, 0xAC}, {0x6D7, std::nullopt} /* Cyrillic_ze */, {0xFF52, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(virtual_key_for_keysym(c.keysym), c.key) << std::hex << c.keysym;
}

}  // namespace
}  // namespace veldcrawl::app
