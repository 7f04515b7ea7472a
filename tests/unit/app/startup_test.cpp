#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/app_root.hpp"
#include "storage/database.hpp"

namespace veldcrawl::app {
namespace {

namespace fs = std::filesystem;

class ScratchRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldcrawl-startup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  std::set<std::string> folders() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) out.insert(fs::relative(entry.path(), root_).generic_string());
    }
    return out;
  }
  fs::path root_;
};

TEST_F(ScratchRoot, CreatesTheSixFoldersWithTheirParents) {
  ASSERT_TRUE(prepare_app_directories(root_).ok());
  EXPECT_EQ(folders(), (std::set<std::string>{"Data", "Data/Database", "Reports", "Reports/Exports",
                                              "Reports/Backups", "Cache", "Logs"}));
  // A second start finds everything in place and creates nothing.
  ASSERT_TRUE(prepare_app_directories(root_).ok());
  EXPECT_EQ(folders().size(), 7u);
}

TEST_F(ScratchRoot, AFileInPlaceOfAFolderStopsAtThatFolder) {
  std::ofstream(root_ / "Reports") << "not a folder";
  auto prepared = prepare_app_directories(root_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), kNoAccessText);
  // The folder before it stays; none after it was attempted.
  EXPECT_EQ(folders(), (std::set<std::string>{"Data", "Data/Database"}));
}

TEST_F(ScratchRoot, AFileNamedLikeTheLastFolderKeepsAllEarlierOnes) {
  std::ofstream(root_ / "Logs") << "";
  ASSERT_FALSE(prepare_app_directories(root_).ok());
  EXPECT_EQ(folders(), (std::set<std::string>{"Data", "Data/Database", "Reports", "Reports/Exports",
                                              "Reports/Backups", "Cache"}));
}

TEST_F(ScratchRoot, AFolderTheUserCannotWriteGivesTheNoAccessText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  auto prepared = prepare_app_directories(root_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), kNoAccessText);
}

TEST_F(ScratchRoot, WebViewDataOfEveryWindowPointsIntoTheCache) {
  auto context = build_context_on_startup_thread(config::EmbeddedAssetTable{});
  ASSERT_TRUE(context.ok()) << context.error();
  ASSERT_EQ(context->config.windows.size(), 2u);
  for (const config::WindowSettings& window : context->config.windows) EXPECT_FALSE(window.data_directory);
  context->config.windows[0].data_directory = "/somewhere/else";
  set_web_view_data_folders(*context, root_);
  for (const config::WindowSettings& window : context->config.windows) {
    EXPECT_EQ(window.data_directory, root_ / "Cache" / "WebView") << window.label;
  }
}

// A host's shutdown ends with the database free, though the managed state (and its pool handle)
// lives on to the end of the process: a copy started right after it opens without waiting.
TEST_F(ScratchRoot, ShutdownLeavesTheDatabaseFreeForTheNextStart) {
  base::set_app_root_override(root_);
  ManagedState state;
  ASSERT_TRUE(setup_app(state).ok());
  EXPECT_FALSE(storage::open_database(root_ / "Data/Database").ok());  // held while it runs
  shut_down_app(state);
  auto next = storage::open_database(root_ / "Data/Database");
  base::set_app_root_override(std::nullopt);
  EXPECT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE(state.pool.has_value());
  EXPECT_EQ(state.pool->execute("SELECT 1").error(), storage::kPoolClosed);
}

}  // namespace
}  // namespace veldcrawl::app
