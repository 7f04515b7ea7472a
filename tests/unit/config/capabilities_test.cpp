/*
 * Checks which commands a window may call and which addresses may be opened. A call is judged by
 * its command name first and then by its source, meaning the window label and whether the content
 * is local. The names of permissions and the pattern matcher are tested on their own.
 */
#include "config/capabilities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldcrawl::config {
namespace {

TEST(Capabilities, AdmitsApplicationAndOpenerCommandsForMainAndLocalContentOnly) {
  const CapabilitySet set = build_capability_set();
  // The 101 workspace commands, counted again further down, plus two opener commands.
  EXPECT_EQ(set.admitted_commands().size(), 103u);
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local;
    Admission expected;
  };
  // The two refusals differ: a known command from the wrong window or from remote content is
  // refused for its source, while a name outside the set is unknown even from the main window.
  // Names match exactly, so capitals or a trailing blank make a command unknown.
  const Case cases[] = {
      {"list_projects", "main", true, Admission::admitted},
      {"export_internal_linking_pages_with_options", "main", true, Admission::admitted},
      {"plugin:opener|open_url", "main", true, Admission::admitted},
      {"plugin:opener|reveal_item_in_dir", "main", true, Admission::admitted},
      {"list_projects", "splashscreen", true, Admission::refused_source},
      {"list_projects", "main", false, Admission::refused_source},
      {"plugin:opener|open_url", "splashscreen", true, Admission::refused_source},
      // Opening a file path through the opener is not admitted at all, nor are the shell's own commands.
      {"plugin:opener|open_path", "main", true, Admission::unknown_command},
      {"plugin:event|listen", "main", true, Admission::unknown_command},
      {"plugin:window|inner_size", "main", true, Admission::unknown_command},
      {"STOP_CRAWL", "main", true, Admission::unknown_command},
      {"stop_crawl ", "main", true, Admission::unknown_command},
      {"", "main", true, Admission::unknown_command},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.check(c.command, CallSource{c.window, c.local}), c.expected) << c.command << " from " << c.window;
  }
}

TEST(Capabilities, OpenerScopeAdmitsWebMailAndTelephoneAddressesOnly) {
  const CapabilitySet set = build_capability_set();
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/page", true}, {"http://example.com", true}, {"mailto:someone@example.com", true},
      {"tel:+123456", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.com", false},       {"HTTPS://example.com", false}, {"https:/example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.opener_url_allowed(c.url), c.allowed) << c.url;
}

// Underscores become hyphens behind an "allow-" or "deny-" prefix.
TEST(Capabilities, PermissionNamesFollowTheCommandName) {
  EXPECT_EQ(allow_permission_name("list_projects"), "allow-list-projects");
  EXPECT_EQ(deny_permission_name("list_projects"), "deny-list-projects");
  EXPECT_EQ(allow_permission_name("export_internal_linking_pages_with_options"),
            "allow-export-internal-linking-pages-with-options");
  EXPECT_EQ(main_workspace_commands().size(), 101u);
  // The first and last names fix the ends of the list, so a command added at either end shows up
  // here as well as in the count.
  EXPECT_EQ(main_workspace_commands().front(), "create_project");
  EXPECT_EQ(main_workspace_commands().back(), "reveal_export_file");
}

TEST(Capabilities, GlobMatching) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool match;
  };
  // A star stands for any run of characters, even an empty one, and the pattern must cover the
  // whole text. For "a*b*c" on "aXbYbZc" the stars take "X" and "YbZ"; on "acb" no "c" is left
  // after the "b", so it fails.
  const Case cases[] = {
      {"main", "main", true},       {"main", "mainx", false}, {"*", "", true},          {"a*", "a", true},
      {"a*c", "abbbc", true},       {"a*c", "abbbd", false},  {"*b*", "abc", true},     {"http://*", "http://", true},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "acb", false},  {"", "", true},           {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace veldcrawl::config
