/*
 * Decides by pure comparison whether a navigation may proceed and whether a key is withheld from
 * the browser engine. A host that receives X keysyms first maps them with virtual_key_for_keysym,
 * since the other two key functions compare Windows codes. No state is kept between calls.
 */
#include "app/lockdown.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/url.hpp"

namespace veldcrawl::app {
namespace {

bool one_of(std::uint32_t key, std::initializer_list<std::uint32_t> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

bool is_navigation_allowed(std::string_view uri, const AppOrigins& origins) {
  auto parsed = base::Url::parse(uri);
  if (!parsed) return false;
  const base::Url& url = *parsed;
  if (!url.username().empty() || !url.password().empty() || url.port().has_value()) return false;
  if (!url.has_host()) return false;
  const std::string_view scheme = url.scheme();
  if (scheme == origins.custom_scheme) return url.host() == "localhost";
  if (scheme == "http" || scheme == "https") return url.host() == origins.web_host;
  return false;
}

bool should_suppress_key(std::uint32_t key, KeyModifiers modifiers) {
  // F1, F3, F5, F6, F7, F10, F11, F12 and the browser keys, with or without modifiers.
  if (one_of(key, {0x70, 0x72, 0x74, 0x75, 0x76, 0x79, 0x7A, 0x7B})) return true;
  if (key >= 0xA6 && key <= 0xAC) return true;
  // Shift and Alt are not looked at here, so Ctrl+Shift+R is withheld just like Ctrl+R.
  if (modifiers.ctrl && one_of(key, {0x30, 0x44, 0x46, 0x48, 0x4A, 0x4B, 0x4C, 0x4E, 0x4F, 0x50, 0x52, 0x53,
                                     0x54, 0x55, 0x57, 0x6B, 0x6D, 0xBB, 0xBD})) {
    return true;
  }
  if (modifiers.ctrl && modifiers.shift && one_of(key, {0x43, 0x49})) return true;
  if (modifiers.alt && one_of(key, {0x24, 0x25, 0x27})) return true;
  return false;
}

// Ctrl+F5 is suppressed but does not count as a reload, and neither does the key-up.
bool is_reload_key(std::uint32_t key, KeyEventKind kind, KeyModifiers modifiers) {
  return key == 0x74 && kind == KeyEventKind::key_down && !modifiers.ctrl && !modifiers.shift && !modifiers.alt;
}

std::optional<std::uint32_t> virtual_key_for_keysym(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 0x41;
  if (keysym >= 'A' && keysym <= 'Z') return keysym;
  if (keysym >= '0' && keysym <= '9') return keysym;
  // F5 arrives as 0xFFC2, and 0xFFC2 - 0xFFBE + 0x70 gives 0x74.
  if (keysym >= 0xFFBE && keysym <= 0xFFC9) return keysym - 0xFFBE + 0x70;  // F1 .. F12
  switch (keysym) {
    case 0xFFAB: return 0x6B;  // KP_Add
    case 0xFFAD: return 0x6D;  // KP_Subtract
    case '=':
    case '+': return 0xBB;
    case '-':
    case '_': return 0xBD;
    case 0xFF50: return 0x24;  // Home
    case 0xFF51: return 0x25;  // Left
    case 0xFF53: return 0x27;  // Right
    // Refresh and Stop are in opposite order in the two code sets, so a fixed offset would swap
    // them.
    case 0x1008FF26: return 0xA6;  // XF86Back
    case 0x1008FF27: return 0xA7;  // XF86Forward
    case 0x1008FF29: return 0xA8;  // XF86Refresh
    case 0x1008FF28: return 0xA9;  // XF86Stop
    case 0x1008FF1B: return 0xAA;  // XF86Search
    case 0x1008FF30: return 0xAB;  // XF86Favorites
    case 0x1008FF18: return 0xAC;  // XF86HomePage
    default: return std::nullopt;
  }
}

}  // namespace veldcrawl::app
