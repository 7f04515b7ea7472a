// The steps of start-up that both hosts share: the application folders, the application context
// built on its own thread, the web-view data folder, and the setup hook that opens the database.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "app/command_table.hpp"
#include "base/result.hpp"
#include "config/app_config.hpp"

namespace veldcrawl::app {

// Exit code of every fatal start-up error.
inline constexpr int kStartupFailureExitCode = 101;

inline constexpr std::string_view kResolveDirectoriesStep = "resolve application directories";
inline constexpr std::string_view kPrepareDirectoriesStep = "prepare writable application directories";
inline constexpr std::string_view kNoAccessText =
    "Нет доступа к папке данных Veldcrawl. Установите программу в папку с правом записи текущего "
    "пользователя.";
inline constexpr std::string_view kContextFailedText = "the generated application context failed during creation";

// The folders below the application root that start-up creates, in order.
[[nodiscard]] std::span<const std::string_view> app_directory_names();

// Creates the folders in order, each with its missing parents; stops at the first that cannot be
// created (earlier ones stay) with kNoAccessText.
Result<void> prepare_app_directories(const std::filesystem::path& root);

// Writes "<step>: <error>" to the error output and ends the process with exit code 101.
[[noreturn]] void fail_startup(std::string_view step, std::string_view error);

// Builds the application context on a one-shot thread with an 8 MiB stack and waits for it.
Result<config::AppContext> build_context_on_startup_thread(config::EmbeddedAssetTable assets);

// Points every window's web-view data folder at root/Cache/WebView.
void set_web_view_data_folders(config::AppContext& context, const std::filesystem::path& root);

// The common start of both hosts: resolve the root, create the folders, build the context and set
// the data folders. A failure ends the process as start-up failures do.
[[nodiscard]] config::AppContext start_up(config::EmbeddedAssetTable assets);

// The setup hook's database step: opens the database in root/Data/Database (schema, migrations,
// recovery) and registers the pool in `state`. The error is the database's text unchanged.
Result<void> setup_app(ManagedState& state);

// The last step of both hosts' shutdown, once their event loops have ended: closes the pool,
// waiting a moment for a connection a task still holds, and releases the instance lock, so that
// a copy started right after this one finds the database free while this process ends.
void shut_down_app(ManagedState& state);

}  // namespace veldcrawl::app
