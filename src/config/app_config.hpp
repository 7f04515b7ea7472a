// The application context: identity, the two windows, the content-security policies, the package
// information, the permission set and the embedded interface. Everything is a constant of the
// program; start-up changes only each window's web-view data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"
#include "config/capabilities.hpp"

namespace veldcrawl::config {

enum class WindowTheme { light, dark };

// How one window is created. Flags and sizes not listed keep the desktop host's plain behaviour.
struct WindowSettings {
  std::string label{};
  // A path inside the embedded files ("index.html", "/?window=splashscreen").
  std::string url{};
  std::string title{};
  int width = 800;
  int height = 600;
  std::optional<int> min_width{};
  std::optional<int> min_height{};
  std::optional<int> max_width{};
  std::optional<int> max_height{};
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool skip_taskbar = false;
  std::optional<WindowTheme> theme{};
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools{};
  // The folder of the web view's data; unset here, start-up sets it.
  std::optional<std::filesystem::path> data_directory{};
};

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

struct PackageInfo {
  std::string name{};
  SemanticVersion version{};
  std::string authors{};
  std::string description{};
  std::string package_name{};
};

struct AppConfig {
  std::string product_name{};
  std::string version{};
  std::string identifier{};
  // "main" first, then "splashscreen".
  std::vector<WindowSettings> windows{};
  // The production policy, served with every HTML file.
  std::string content_security_policy{};
  // The policy of a development run against the development server. Empty in a release build,
  // which has no development run.
  std::string development_content_security_policy{};
  std::string frontend_dist{};
  std::string development_url{};
  std::vector<std::string> package_icons{};
};

struct AppContext {
  AppConfig config{};
  EmbeddedAssetTable assets{};
  PackageInfo package_info{};
  CapabilitySet capabilities{};
};

// The product's identity.
inline constexpr std::string_view kProductName = "Veldcrawl";
inline constexpr std::string_view kProductVersion = "0.1.6";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kSplashWindowLabel = "splashscreen";

// The production content-security policy (without the script hashes the host appends).
[[nodiscard]] std::string production_content_security_policy();

// Builds the whole context around the embedded files.
[[nodiscard]] AppContext build_app_context(EmbeddedAssetTable assets);

// The window settings with `label`, or nullptr.
[[nodiscard]] const WindowSettings* find_window(const AppConfig& config, std::string_view label);

// Parses "MAJOR.MINOR.PATCH"; nullopt for anything else.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace veldcrawl::config
