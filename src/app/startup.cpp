#include "app/startup.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "app/crawl_commands.hpp"
#include "base/app_root.hpp"
#include "base/runtime.hpp"
#include "commands/projects/maintenance.hpp"
#include "storage/database.hpp"

namespace veldcrawl::app {
namespace {

constexpr std::string_view kDirectories[] = {"Data/Database", "Reports", "Reports/Exports",
                                             "Reports/Backups", "Cache", "Logs"};
constexpr std::size_t kContextThreadStack = 0x800000;
// How long shutdown waits for a connection a crawl or export task still holds (a write of one
// group of pages) before it leaves the lock to the end of the process.
constexpr std::chrono::milliseconds kShutdownConnectionWait{2000};

}  // namespace

std::span<const std::string_view> app_directory_names() {
  return kDirectories;
}

Result<void> prepare_app_directories(const std::filesystem::path& root) {
  for (const std::string_view name : kDirectories) {
    const std::filesystem::path folder = root / std::filesystem::path(name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories reports no error for an existing folder; an existing file of that name
    // fails here or on the check below.
    if (error || !std::filesystem::is_directory(folder, error)) return fail(std::string(kNoAccessText));
  }
  return base::ok();
}

void fail_startup(std::string_view step, std::string_view error) {
  std::cerr << step << ": " << error << std::endl;
  std::_Exit(kStartupFailureExitCode);
}

Result<config::AppContext> build_context_on_startup_thread(config::EmbeddedAssetTable assets) {
  return base::run_on_thread_with_stack("app-context", kContextThreadStack,
                                        [assets] { return config::build_app_context(assets); });
}

void set_web_view_data_folders(config::AppContext& context, const std::filesystem::path& root) {
  for (config::WindowSettings& window : context.config.windows) {
    window.data_directory = root / "Cache" / "WebView";
  }
}

config::AppContext start_up(config::EmbeddedAssetTable assets) {
  auto root = base::app_root_dir();
  if (!root) fail_startup(kResolveDirectoriesStep, root.error());
  if (auto prepared = prepare_app_directories(*root); !prepared) {
    fail_startup(kPrepareDirectoriesStep, prepared.error());
  }
  auto context = build_context_on_startup_thread(assets);
  if (!context) {
    if (context.error().starts_with("unable to create thread")) {
      std::cerr << context.error() << std::endl;
      std::_Exit(kStartupFailureExitCode);
    }
    std::cerr << kContextFailedText << std::endl;
    std::_Exit(kStartupFailureExitCode);
  }
  set_web_view_data_folders(*context, *root);
  return std::move(context).value();
}

Result<void> setup_app(ManagedState& state) {
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  // A copy started again right after the last one closed may find it still exiting.
  storage::PoolOptions options;
  options.lock_wait = std::chrono::seconds(5);
  auto pool = storage::open_database(*root / "Data/Database", options);
  if (!pool) return pool.take_error();
  // URL lists stored before user information in them was refused give it up before any command
  // can answer, back up or crawl them.
  if (auto cleared = commands::projects::clear_stored_url_list_credentials(*pool); !cleared)
    return cleared.take_error();
  state.pool = std::move(pool).value();
  // A selected-URL recrawl whose merge the last exit cut off is merged again, beside the commands.
  finish_unmerged_recrawls(*state.pool);
  return base::ok();
}

void shut_down_app(ManagedState& state) {
  // The handle stays: a task still running gets "The database is closed." from it.
  if (state.pool) (void)state.pool->close(kShutdownConnectionWait);
}

}  // namespace veldcrawl::app
