// The rules that lock a web view down to the embedded interface: which navigations are allowed and
// which keys never reach the browser engine. The desktop host applies them; they are plain
// functions so that they can be checked without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veldcrawl::app {

// The two origins the interface is served from: the desktop host's own custom scheme with the host
// "localhost", and the http(s) host name the interface has on platforms without custom schemes.
struct AppOrigins {
  std::string_view custom_scheme = "veldcrawl";
  std::string_view web_host = "veldcrawl.localhost";
};

// True when a top-level navigation to `uri` stays inside the application: the URI parses, has no
// user name, password or port, and is either custom_scheme://localhost/... or
// http(s)://web_host/.... Path, query and fragment do not matter.
[[nodiscard]] bool is_navigation_allowed(std::string_view uri, const AppOrigins& origins = {});

// Windows virtual-key codes: the key table is written in them, so that it reads the same on every
// platform.
enum class KeyEventKind { key_down, key_up, system_key_down, system_key_up };

struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// True when the key, with these modifiers held, must not reach the browser engine (its shortcut
// would print, search, open developer tools, navigate, zoom or reload). Applies to every event kind.
[[nodiscard]] bool should_suppress_key(std::uint32_t virtual_key, KeyModifiers modifiers);

// True when a suppressed key is the plain F5 key-down that reloads the interface.
[[nodiscard]] bool is_reload_key(std::uint32_t virtual_key, KeyEventKind kind, KeyModifiers modifiers);

// The virtual-key code of an X keysym (as GDK reports keys) taken from the key's Latin,
// unshifted level; nullopt for keys the table does not name.
[[nodiscard]] std::optional<std::uint32_t> virtual_key_for_keysym(std::uint32_t keysym);

}  // namespace veldcrawl::app
