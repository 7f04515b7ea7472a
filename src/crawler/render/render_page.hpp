// Rendering one page in an installed Chromium-family browser: the candidate browsers, one fresh
// headless browser with its own temporary profile per attempt, the DevTools session, and the
// clean-up that always ends the browser (its whole process group) and deletes the profile.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crawler/render/cdp_session.hpp"

namespace veldcrawl::crawler::render {

struct RenderRequest {
  // Handed to the browser unchanged.
  std::string url{};
  // The crawl's user agent, given to the browser as its own.
  std::string user_agent{};
  // The headers the crawl's fetch sends, for the page's requests that the fetch's own rule lets
  // have them.
  ScopedHeaders headers{};
};

// The failure when no candidate browser exists at all.
inline constexpr std::string_view kNoBrowserFound =
    "No supported Chromium browser was found. Install Chrome, Chromium, or Microsoft Edge.";
// The prefix of the temporary profile folders.
inline constexpr std::string_view kProfilePrefix = "marrowfield-render-";

// What the candidate list is built from; the defaults read this process's environment.
struct BrowserEnvironment {
  // An environment variable's value, none when unset.
  std::function<std::optional<std::string>(std::string_view)> variable{};
  // A bare program name looked up in the absolute folders of PATH.
  std::function<std::optional<std::filesystem::path>(std::string_view)> find_program{};
  [[nodiscard]] static BrowserEnvironment process();
};

// The browsers to try, in order: the values of "MARROWFIELD_CHROME", "CHROME_PATH" and
// "EDGE_PATH" (as given, when set and not blank), then chromium, chromium-browser, google-chrome,
// google-chrome-stable and microsoft-edge where PATH has them.
[[nodiscard]] std::vector<std::filesystem::path> browser_candidates(const BrowserEnvironment& environment);

// The browser's command-line arguments; "--no-sandbox" only when running as root, where Chromium
// refuses to start with its sandbox.
[[nodiscard]] std::vector<std::string> browser_arguments(const std::filesystem::path& profile_folder,
                                                         std::string_view user_agent, bool running_as_root);

struct RenderOptions {
  BrowserEnvironment environment = BrowserEnvironment::process();
  CdpTimings timings{};
  // Where the profile folders go; the system's temporary folder when empty.
  std::filesystem::path temporary_folder{};
};

// Tries the candidates in order until one renders the page; fails with kNoBrowserFound when
// there is none, else with the last attempt's text ("<candidate>: <failure>"). Blocking.
[[nodiscard]] Result<RenderResult> render_page(const RenderRequest& request,
                                               const RenderOptions& options = {});

}  // namespace veldcrawl::crawler::render
