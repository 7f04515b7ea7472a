/*
 * Renders a URL by trying installed browsers one after another until one gives a result.
 * render_page takes the list from browser_candidates and hands each entry to attempt, which
 * resolves the program, makes a fresh profile folder, starts the browser with browser_arguments
 * and runs the DevTools session on that folder. Once a browser has started, its process group is
 * ended and the folder deleted before the session's result is looked at, so success and failure
 * share one clean-up. Environment lookups go through the two functions of BrowserEnvironment,
 * which a caller can replace.
 */
#include "crawler/render/render_page.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/uuid.hpp"
#include "platform/process.hpp"

namespace veldcrawl::crawler::render {
namespace {

constexpr std::string_view kVariables[] = {"MARROWFIELD_CHROME", "CHROME_PATH", "EDGE_PATH"};
constexpr std::string_view kProgramNames[] = {"chromium", "chromium-browser", "google-chrome",
                                              "google-chrome-stable", "microsoft-edge"};

bool blank(std::string_view text) {
  // Empty text counts as blank too, since the search then finds nothing.
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// One attempt with one candidate: the failure text without the candidate in front, except where
// the text names no step of the browser's own (the profile folder).
Result<RenderResult> attempt(const std::filesystem::path& candidate, const RenderRequest& request,
                             const RenderOptions& options) {
  const std::string name = candidate.string();
  std::filesystem::path program = candidate;
  // "/opt/chromium" and "./chromium" have a parent path and are checked on disk; plain "chromium"
  // has none and goes through find_program.
  if (candidate.has_parent_path()) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) return fail("Browser candidate not found: " + name);
  } else {
    // A bare name from a variable is looked up like the names of the list.
    auto found = options.environment.find_program(name);
    if (!found) return fail(name + ": program not found");
    program = *found;
  }

  const std::filesystem::path temporary =
      options.temporary_folder.empty() ? std::filesystem::temp_directory_path() : options.temporary_folder;
  // A new UUID per attempt keeps attempts, and renders running side by side, out of each other's
  // profiles.
  const std::filesystem::path profile = temporary / (std::string(kProfilePrefix) + base::new_uuid_v4());
  std::error_code created;
  std::filesystem::create_directories(profile, created);
  if (created) return fail(created.message());
  const auto remove_profile = [&profile] {
    // A failed removal is dropped, so it cannot replace the render's own result.
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
  };

  auto child = platform::ChildProcess::start(
      program, browser_arguments(profile, request.user_agent, ::geteuid() == 0));
  // No process exists here, so only the folder has to go.
  if (!child) {
    remove_profile();
    return fail(name + ": " + child.error());
  }
  // Taken after the launch, so the lookup and the folder's creation do not count towards the
  // session's time.
  const auto started_at = Clock::now();
  auto session = run_cdp_session(profile, started_at, request.url, options.timings, request.headers);
  // The browser and everything it started end before the profile goes, so that no process
  // writes into the folder while it is deleted.
  child->kill_group();
  remove_profile();
  if (!session) return fail(name + ": " + session.error());
  return session;
}

}  // namespace

BrowserEnvironment BrowserEnvironment::process() {
  BrowserEnvironment environment;
  environment.variable = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminating null, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  environment.find_program = [](std::string_view name) { return platform::find_program(name); };
  return environment;
}

std::vector<std::filesystem::path> browser_candidates(const BrowserEnvironment& environment) {
  std::vector<std::filesystem::path> candidates;
  for (const std::string_view variable : kVariables) {
    const auto value = environment.variable(variable);
    // Existence is not checked here; a value that leads nowhere fails in attempt, and the next
    // candidate gets its turn.
    if (value && !blank(*value)) candidates.emplace_back(*value);
  }
  for (const std::string_view name : kProgramNames) {
    // The name is kept rather than the path found, so failures read "chromium: ..."; attempt looks
    // the path up again.
    if (environment.find_program(name)) candidates.emplace_back(std::string(name));
  }
  return candidates;
}

std::vector<std::string> browser_arguments(const std::filesystem::path& profile_folder,
                                           std::string_view user_agent, bool running_as_root) {
  std::vector<std::string> arguments = {"--headless=new",
                                        "--disable-gpu",
                                        "--disable-dev-shm-usage",
                                        "--disable-extensions",
                                        "--disable-background-networking",
                                        "--no-first-run",
                                        "--no-default-browser-check"};
  if (running_as_root) arguments.emplace_back("--no-sandbox");
  arguments.push_back("--user-data-dir=" + profile_folder.string());
  // With port 0 Chromium picks a free port and writes it into the profile folder, so browsers
  // running together do not collide.
  arguments.emplace_back("--remote-debugging-port=0");
  arguments.push_back("--user-agent=" + std::string(user_agent));
  // The browser opens on an empty page; the requested URL reaches it through the session.
  arguments.emplace_back("about:blank");
  return arguments;
}

Result<RenderResult> render_page(const RenderRequest& request, const RenderOptions& options) {
  const std::vector<std::filesystem::path> candidates = browser_candidates(options.environment);
  if (candidates.empty()) return fail(std::string(kNoBrowserFound));
  std::string last_failure;
  for (const std::filesystem::path& candidate : candidates) {
    auto rendered = attempt(candidate, request, options);
    if (rendered) return rendered;
    // Each failure overwrites the one before: if three candidates fail, only the third one's text
    // is returned.
    last_failure = rendered.error();
  }
  return fail(std::move(last_failure));
}

}  // namespace veldcrawl::crawler::render
