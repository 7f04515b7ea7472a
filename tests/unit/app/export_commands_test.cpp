// open_export_file: only a regular export file inside the Reports tree reaches the opener.
#include "app/export_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/command_table.hpp"
#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::app {
namespace {

namespace fs = std::filesystem;

class OpenExportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("veldcrawl-open-export-" + base::new_uuid_v4());
    fs::create_directories(root_ / "Reports" / "Exports");
    write(root_ / "Reports" / "report.pdf", "%PDF");
    write(root_ / "Reports" / "Exports" / "noextension", "x");
    write(root_ / "secret.csv", "s");
    fs::create_symlink(root_ / "secret.csv", root_ / "Reports" / "Exports" / "link.csv");
    ASSERT_EQ(::mkfifo((root_ / "Reports" / "pipe.csv").c_str(), 0600), 0);
    // The stand-in opener records the argument it was given.
    opened_ = root_ / "opened.txt";
    const fs::path script = root_ / "opener.sh";
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened_.string() + ".tmp' && mv '" +
                      opened_.string() + ".tmp' '" + opened_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("VELDCRAWL_OPENER", script.c_str(), 1);
    base::set_app_root_override(root_);
  }
  void TearDown() override {
    base::set_app_root_override(std::nullopt);
    ::unsetenv("VELDCRAWL_OPENER");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  Result<codecs::Json> open(const std::string& path) {
    ManagedState state;
    codecs::Json args = codecs::Json::object();
    args["filePath"] = path;
    return open_export_file_command(CommandRequest("open_export_file", args, state));
  }

  fs::path root_;
  fs::path opened_;
};

TEST_F(OpenExportFileTest, IsAnInlineCommandOfTheTable) {
  const CommandEntry* entry = find_command("open_export_file");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->body, &open_export_file_command);
  EXPECT_EQ(entry->mode, CommandMode::inline_call);
}

TEST_F(OpenExportFileTest, RefusesEverythingOutsideTheRegularExportFilesCallingNoOpener) {
  const std::string outside = "export file must be inside the application exports directory";
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "secret.csv", outside},
      {root_ / "Reports" / "Exports" / "link.csv", outside},
      {root_ / "Reports" / "pipe.csv", outside},
      {root_ / "Reports", outside},
      {root_ / "Reports" / "Exports" / "noextension", outside},
      {root_ / "Reports" / "missing.pdf", "failed to resolve export file path: "},
  };
  for (const auto& [path, error] : cases) {
    auto result = open(path.string());
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_TRUE(result.error().starts_with(error)) << path << ": " << result.error();
  }
  EXPECT_FALSE(fs::exists(opened_));
  ManagedState state;
  auto missing_arg =
      open_export_file_command(CommandRequest("open_export_file", codecs::Json::object(), state));
  ASSERT_FALSE(missing_arg.ok());
  EXPECT_TRUE(missing_arg.error().starts_with("invalid args `filePath` for command `open_export_file`: "))
      << missing_arg.error();
}

TEST_F(OpenExportFileTest, HandsTheCanonicalPathToTheOpener) {
  auto result = open((root_ / "Reports" / "Exports" / ".." / "report.pdf").string());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->is_null());
  // The opener runs on its own; wait for its record without a tight limit.
  for (int i = 0; i < 300 && !fs::exists(opened_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(opened_);
  const std::string argument((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argument, fs::canonical(root_ / "Reports" / "report.pdf").string());
}

}  // namespace
}  // namespace veldcrawl::app
