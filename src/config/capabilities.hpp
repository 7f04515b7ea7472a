// The permission set: which named commands a page may send, from which window and content. Every
// application command and two link-opener commands are admitted for the window "main" and the
// program's own embedded pages only; nothing else is admitted anywhere.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::config {

inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";
inline constexpr std::string_view kRevealItemCommand = "plugin:opener|reveal_item_in_dir";

// Where a call comes from, as far as the set decides.
struct CallSource {
  std::string_view window_label;
  // True when the calling page was served from the embedded files under the application's origin.
  bool local_content = false;
};

enum class Admission {
  admitted,
  // The name is not in the set.
  unknown_command,
  // The name is in the set but not for this window or content.
  refused_source,
};

// One grant: the window-label patterns (always exactly "main"), and local content only.
struct Grant {
  std::vector<std::string> windows{};
  bool local_content_only = true;
};

class CapabilitySet {
 public:
  CapabilitySet() = default;
  CapabilitySet(std::vector<std::string> commands, Grant grant, std::vector<std::string> opener_url_patterns);

  // Decides one call.
  [[nodiscard]] Admission check(std::string_view command, const CallSource& source) const;

  // The admitted command keys, sorted.
  [[nodiscard]] std::span<const std::string> admitted_commands() const { return commands_; }
  // The link opener's URL patterns ("*" stands for any run of characters).
  [[nodiscard]] std::span<const std::string> opener_url_patterns() const { return opener_url_patterns_; }
  // True when `url` matches one of the opener's patterns.
  [[nodiscard]] bool opener_url_allowed(std::string_view url) const;

 private:
  std::vector<std::string> commands_;
  Grant grant_;
  std::vector<std::string> opener_url_patterns_;
};

// The `main-workspace` permission's commands, in its own order.
[[nodiscard]] std::span<const std::string_view> main_workspace_commands();

// The permission names of an application command: "allow-list-projects", "deny-list-projects".
[[nodiscard]] std::string allow_permission_name(std::string_view command);
[[nodiscard]] std::string deny_permission_name(std::string_view command);

// The resolved set of the program: `main-workspace` plus the link opener's default set.
[[nodiscard]] CapabilitySet build_capability_set();

// Matches `text` against a pattern whose "*" stands for any run of characters (byte-wise).
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace veldcrawl::config
